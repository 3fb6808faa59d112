// Research-use acknowledgments on a real database: which tick counts, the
// wordings seen, approving over stored EZFormz orders, the order page's
// question and the one-time adoption of the business's own wordings.
#include <gtest/gtest.h>

#include "core/json.h"
#include "exchange/ezforms/ezforms.h"
#include "exchange/jotform/jotform.h"
#include "support/fixture.h"

namespace kr::jotform {
namespace {

namespace t = kr::testing;

// The version of a tick as submissions carry it: a source prefix and the fingerprint. The prefix
// is 8 characters long, which is why substr(8) elsewhere in these tests yields the bare
// fingerprint.
std::string ver(const std::string& text) { return "ezformz:" + ezforms::wording_version(text); }

// A stored EZFormz order's data with the questions answered.
std::string order_data(const std::vector<std::pair<std::string, std::string>>& answers) {
  // Ordered objects keep the questions in the order given, which the tests of tick order depend
  // on.
  nlohmann::ordered_json fields = nlohmann::ordered_json::object(), labels = nlohmann::ordered_json::object();
  int i = 0;
  for (const auto& [label, answer] : answers) {
    // Answers and labels sit in two objects joined by a generated key, q1, q2 and so on, so two
    // questions may share a label without overwriting each other.
    const std::string key = "q" + std::to_string(++i);
    fields[key] = answer;
    labels[key] = label;
  }
  nlohmann::ordered_json items{{"custom_fields", fields}, {"custom_field_labels", labels}};
  // order_items is itself JSON text inside the outer JSON, so a reader has to parse twice.
  return json::dumps(nlohmann::ordered_json{{"order_items", json::dumps(items)}});
}

// Shared helpers over a fresh database: a stored EZFormz order needs a row in orders, which gives
// the customer and the date, and one in ezformz_orders, which holds the answers. Both are tied by
// the order id.
class Agreements : public t::FreshDb {
 protected:
  void stored_order(const std::string& ez, const std::string& oid, const std::string& cid, const std::string& date,
                    const std::string& data) {
    add("orders", {{"order_id", oid}, {"customer_id", cid}, {"order_date", date}});
    add("ezformz_orders", {{"ez_id", ez}, {"order_id", oid}, {"data", data}});
  }
  std::string seen() { return db::get_meta(*conn, _SEEN_META).text_or_empty(); }
  int64_t agreements(const std::string& cid) {
    return one("SELECT COUNT(*) FROM ruo_agreements WHERE customer_id = ?", {Value(cid)}).as_int();
  }
};

TEST(Wordings, FingerprintsAndTicksOfAStoredOrder) {
  // Case and runs of white space do not affect a fingerprint, so a reflowed wording keeps its
  // approval.
  EXPECT_EQ(ezforms::wording_version("  I agree \n to  THE terms "), ezforms::wording_version("i agree to the terms"));
  EXPECT_EQ(ezforms::wording_version("x").size(), 10u);
  // "Yes" and " 1 " count as ticks once trimmed and compared without case. "no" does not, and a
  // question with a blank label is dropped although it was answered yes. Two of the four remain.
  const Value data = ezforms::_json(
      Value(order_data({{"Research  only ", "Yes"}, {"Newsletter", "no"}, {" ", "yes"}, {"B", " 1 "}})), Value());
  auto ticks = ezforms::ticked_in_order(data);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].text, "Research only");
  EXPECT_EQ(ticks[0].version, ver("Research only"));
  EXPECT_EQ(ticks[1].text, "B");
  // Data of the wrong shape gives no ticks and must not throw, since stored orders are read in
  // bulk.
  EXPECT_TRUE(ezforms::ticked_in_order(ezforms::_json(Value(R"({"order_items": "not json"})"), Value())).empty());
  EXPECT_TRUE(ezforms::ticked_in_order(ezforms::_json(Value("[1]"), Value())).empty());
}

TEST_F(Agreements, TheFirstApprovedTickCountsAndUnapprovedOnesAreSeenOnce) {
  forms::Submission s;
  s.sid = "ez:77";
  s.ticked = std::vector<forms::Tick>{};
  EXPECT_EQ(agreement_of(*conn, s), std::nullopt);
  EXPECT_EQ(seen(), "") << "nothing ticked, nothing written";

  // Valid JSON that is not a list is treated as no approvals, and the next approval replaces it
  // with a proper list.
  meta(_APPROVED_META, "{\"not\": \"a list\"}");
  // The part before the colon is stripped whatever the source, so a bare fingerprint is stored.
  // The result is 0 because no stored order ticked this wording.
  EXPECT_EQ(approve_wording(*conn, "other:" + ver("Approved A").substr(8)), 0);
  EXPECT_EQ(db::get_meta(*conn, _APPROVED_META).str(), "[\"" + ver("Approved A").substr(8) + "\"]");
  approve_wording(*conn, ver("Approved B"));

  const std::string long_text(4500, 'w');
  // The unapproved wording stands first on purpose: it has to be passed over, and of the two
  // approved ones the earlier in the form's order wins.
  s.ticked = std::vector<forms::Tick>{
      {long_text, ver(long_text)}, {"Approved A", ver("Approved A")}, {"Approved B", ver("Approved B")}};
  auto a = agreement_of(*conn, s);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, "Approved A");
  auto map = json::loads(seen());
  // Approved wordings are not put in the seen map, so just the long one is there, cut from 4500 to
  // 4000 characters. Its key is still the fingerprint of the full text.
  ASSERT_TRUE(map && map->size() == 1);
  EXPECT_EQ((*map)[ver(long_text)].get<std::string>().size(), 4000u);

  // The version stays the same while the text changes, so this tests that an entry already in the
  // map is not overwritten.
  s.ticked->at(0).text = "changed";
  agreement_of(*conn, s);
  EXPECT_EQ(json::loads(seen())->at(ver(long_text)).get<std::string>().size(), 4000u) << "the first text stays";

  add("customers", {{"customer_id", "C-001"}, {"name", "Ann"}});
  EXPECT_TRUE(_record_agreement(*conn, "C-001", "", s.sid, *a));
  // A customer has one agreement of this kind: the second call returns false even though its date
  // and order differ.
  EXPECT_FALSE(_record_agreement(*conn, "C-001", "2026-01-01", "ez:78", *a));
  auto r = rows("SELECT accepted_date, method, reference, notes FROM ruo_agreements").at(0);
  EXPECT_EQ(r["accepted_date"], Value(clock::today()));
  EXPECT_EQ(r["method"], Value("Order form (e.g. JotForm)"));
  // The ez: prefix of the submission id is turned into readable words for the reference.
  EXPECT_EQ(r["reference"], Value("EZFormz order 77"));
}

TEST_F(Agreements, TheSeenMapStopsAt200) {
  nlohmann::ordered_json full = nlohmann::ordered_json::object();
  // The map is filled to its limit with v0 to v199. A further wording is neither added nor allowed
  // to push an old one out, so the stored text must be identical afterwards.
  for (int i = 0; i < 200; ++i) full["v" + std::to_string(i)] = "t";
  meta(_SEEN_META, json::dumps(full));
  forms::Submission s;
  s.ticked = std::vector<forms::Tick>{{"New", ver("New")}};
  agreement_of(*conn, s);
  EXPECT_EQ(seen(), json::dumps(full));
}

TEST_F(Agreements, ApprovingRecordsFirstOrdersOnlyAndUnapprovingKeepsThem) {
  const std::string w = "Research use only";
  add("customers", {{"customer_id", "C-001"}, {"name", "Ann"}});
  add("customers", {{"customer_id", "C-002"}, {"name", "Bo"}});
  add("customers", {{"customer_id", "C-003"}, {"name", "Gone"}, {"removed_at", "2026-01-01T00:00:00"}});
  add("customers", {{"customer_id", "C-004"}, {"name", "Cy"}});
  stored_order("1", "ORD-0001", "C-001", "2026-01-02", order_data({{w, "yes"}}));
  stored_order("2", "ORD-0002", "C-001", "2026-01-05", order_data({{w, "yes"}}));
  // A plain order without EZFormz data, dated before ORD-0004. It is C-002's first order, so the
  // tick on the later one does not count as given at the first.
  add("orders", {{"order_id", "ORD-0003"}, {"customer_id", "C-002"}, {"order_date", "2026-01-01"}});
  stored_order("4", "ORD-0004", "C-002", "2026-01-03", order_data({{w, "yes"}}));
  stored_order("5", "ORD-0005", "C-003", "2026-01-03", order_data({{w, "yes"}}));
  stored_order("6", "ORD-0006", "C-004", "2026-01-03", "not json");

  EXPECT_TRUE(unapproved_tick(*conn, Value("C-001")));
  EXPECT_FALSE(unapproved_tick(*conn, Value("C-004"))) << "data that isn't JSON";
  auto listed = agreement_wordings(*conn);
  ASSERT_EQ(listed.size(), 1u);
  // Orders 1, 2, 4 and 5. This count takes both of C-001's orders and the removed customer's,
  // while approving below is narrower and records one agreement.
  EXPECT_EQ(listed[0].orders, 4) << "every stored order whose data is JSON";
  EXPECT_FALSE(listed[0].approved);

  EXPECT_EQ(approve_wording(*conn, ver(w)), 1) << "C-001's first order only; C-002's first is another; C-003 removed";
  EXPECT_EQ(agreements("C-001"), 1);
  EXPECT_EQ(rows("SELECT reference, accepted_date FROM ruo_agreements").at(0)["reference"], Value("EZFormz order 1"));
  EXPECT_FALSE(unapproved_tick(*conn, Value("C-001")));

  // Removing the row shows that approving a wording already on the list still goes through the
  // stored orders, and that the list gains no duplicate.
  conn->execute("DELETE FROM ruo_agreements");
  EXPECT_EQ(approve_wording(*conn, ver(w)), 1) << "approving again adds what is missing";
  EXPECT_EQ(db::get_meta(*conn, _APPROVED_META).str(), "[\"" + ver(w).substr(8) + "\"]");
  unapprove_wording(*conn, ver(w));
  EXPECT_EQ(db::get_meta(*conn, _APPROVED_META).str(), "[]");
  EXPECT_EQ(agreements("C-001"), 1);
  // The question goes by the list of approved wordings and not by the recorded agreements: it
  // comes back after the withdrawal although C-001's agreement is still there.
  EXPECT_TRUE(unapproved_tick(*conn, Value("C-001")));
}

TEST_F(Agreements, WordingsListedUnapprovedFirstThenMostTickedThenByText) {
  add("customers", {{"customer_id", "C-001"}, {"name", "Ann"}});
  // B is ticked on both orders, A and Z on one each. Z is approved and so goes last, and B with 2
  // comes ahead of A with 1.
  stored_order("1", "ORD-0001", "C-001", "2026-01-02", order_data({{"B", "yes"}, {"A", "yes"}, {"Z", "yes"}}));
  stored_order("2", "ORD-0002", "C-001", "2026-01-03", order_data({{"B", "yes"}}));
  approve_wording(*conn, ver("Z"));
  std::vector<std::string> order;
  for (const auto& w : agreement_wordings(*conn)) order.push_back(w.text);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "A", "Z"}));
}

TEST_F(Agreements, TheOwnWordingsAreAdoptedOnceUnderItsConditions) {
  // The adoption is settled once this meta entry holds any text; the test clears the entry to let
  // it run again.
  auto settled = [&] { return !db::get_meta(*conn, "own_wordings_checked").text_or_empty().empty(); };
  // No orders at all: settles, approving nothing.
  adopt_own_wordings(*conn);
  EXPECT_TRUE(settled());
  EXPECT_EQ(db::get_meta(*conn, _APPROVED_META).text_or_empty(), "");

  // Orders but no stored EZFormz data: stays unsettled.
  meta("own_wordings_checked", "");
  add("customers", {{"customer_id", "C-001"}, {"name", "Ann"}});
  // This order has no row in ezformz_orders, so there is no evidence yet which wordings the
  // business uses, and the question has to stay open for a later run.
  add("orders", {{"order_id", "ORD-0001"}, {"customer_id", "C-001"}});
  adopt_own_wordings(*conn);
  EXPECT_FALSE(settled());

  // A stored order that ticked an own wording: approved and settled.
  stored_order("2", "ORD-0002", "C-001", "2026-01-03", "{}");
  conn->execute("UPDATE ezformz_orders SET data = ?", {Value(order_data({{"zzz", "yes"}}))});
  // The fingerprint passed in matches nothing that was ticked, so nothing can be adopted from it.
  _adopt_wordings(*conn, {"0000000000"});
  EXPECT_TRUE(settled()) << "stored EZFormz data settles it even without an own wording";
  meta("own_wordings_checked", "");
  // An approval made earlier must be kept when the adopted one is added.
  meta(_APPROVED_META, "[\"zz\"]");
  const std::string mine = "I confirm these products are for research use only and not for human consumption.";
  conn->execute("UPDATE ezformz_orders SET data = ?", {Value(order_data({{mine, "yes"}}))});
  const std::string fingerprint = ezforms::wording_version(mine);
  _adopt_wordings(*conn, {fingerprint});
  EXPECT_TRUE(settled());
  // A set sorts its members, and the stored list is expected in that same order, without
  // duplicates.
  std::set<std::string> want{ezforms::wording_version(mine), "zz"};
  EXPECT_EQ(db::get_meta(*conn, _APPROVED_META).str(),
            json::dumps(nlohmann::ordered_json(std::vector<std::string>(want.begin(), want.end()))));
  EXPECT_TRUE(wording_approved(*conn, "ezformz:" + ezforms::wording_version(mine)));
}

}  // namespace
}  // namespace kr::jotform
