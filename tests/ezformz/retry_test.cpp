// Waiting EZFormz orders tried again over a real database and a fake
// EZFormz on loopback: one order from its kept copy or a fresh read, every
// waiting order in turn, the owner's choices under Needs a look, saved
// option matches and the Orders page counts.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/forms/lines.h"
#include "orders_db.h"

namespace {

namespace ez = kr::ezformz;
using kr::Value;
using Json = nlohmann::ordered_json;
using ez::Col;
using kr::testing::EzReply;

class Waiting : public kr::testing::EzOrders {
 protected:
  void SetUp() override {
    EzOrders::SetUp();
    fake.start();
    base = std::make_unique<kr::testing::EnvVar>("KR_EZFORMZ_BASE", fake.base());
    ez::reset_base_for_tests();
    add("products", {{"sku", "ALPHA"}, {"product_name", "Alpha"}});
    add("products", {{"sku", "BETA"}, {"product_name", "Beta"}});
    add("lots", {{"lot_id", "L1"}, {"sku", "ALPHA"}, {"vials_received", 50}, {"status", "Released"}});
    add("ezformz_forms", {{"form_id", "F1"}, {"title", "Spring"}, {"kind", "shelf"}});
    add("ezformz_option_map", {{"option_id", "11"}, {"form_id", "F1"}, {"label_seen", "Alpha"}});
    add("ezformz_option_map", {{"option_id", "21"}, {"form_id", "F1"}, {"label_seen", "Beta 10 Pack"}});
  }
  void TearDown() override { ez::reset_base_for_tests(); }
  // Order `id` waiting with `o` as its kept copy.
  void waiting(const Json& o, const std::string& problem = "choose a product") {
    keep(o, {{Col::state, Value("waiting")}, {Col::problem, Value(problem)}});
    conn->commit();
  }
  void match_alpha() { add("jotform_product_map", {{"name_key", "ez-option:11"}, {"sku", "ALPHA"}, {"kit", 0}}); }
  void key_saved() { store(keyed()); }
  static Json two_lines(const std::string& id) {
    return order(id, R"({"order_items": {"items": [
      {"productName": "Alpha", "option_id": 11, "quantity": 1, "price": "20"},
      {"productName": "Shipping", "quantity": 1, "price": "9"},
      {"productName": "Custom COA testing", "quantity": 1, "price": "40"},
      {"productName": "Beta", "option_id": 21, "quantity": 1, "price": "20"},
      {"productName": "Alpha", "option_id": 11, "quantity": 3, "price": "20"}]}})");
  }
  std::string state(const std::string& id) { return col(id, "state").text_or_empty(); }
  size_t order_reads() {
    size_t n = 0;
    for (const auto& r : fake.requests())
      if (r.target.starts_with("orders/")) ++n;
    return n;
  }
  std::vector<std::string> keys(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& [key, label, why] : ez::problems(*conn, row(id))) out.push_back(key + "=" + label);
    return out;
  }
  kr::testing::FakeEzformz fake;
  std::unique_ptr<kr::testing::EnvVar> base;
};

TEST_F(Waiting, RetryAnswersNoneForRowsNotWaitingAndAsksNothing) {
  key_saved();
  keep(order("2"), {{Col::state, Value("imported")}});
  keep(order("3"), {{Col::state, Value("skipped")}});
  for (const std::string id : {"1", "2", "3"}) EXPECT_FALSE(ez::retry(*conn, id, nullptr, true)) << id;
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(Waiting, FreshWithoutAKeyTriesTheKeptCopyWithoutARequestOrCommit) {
  match_alpha();
  waiting(order("5"));
  conn->execute("UPDATE meta SET v = v WHERE 0");
  add("customers", {{"customer_id", "C-X"}, {"name", "Uncommitted"}});
  const auto r = ez::retry(*conn, "5", nullptr, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, "imported") << r->why.value_or("");
  EXPECT_EQ(fake.requests().size(), 0u);
  conn->rollback();
  EXPECT_EQ(state("5"), "waiting") << "nothing was committed";
}

TEST_F(Waiting, RetryBringsInAnOrderDatedInsideClosedBooksAndLocksThemAgain) {
  match_alpha();
  meta("books_closed_through", "2025-12-31");
  waiting(order("5"));
  EXPECT_EQ(ez::retry(*conn, "5")->state, "imported");
  EXPECT_ANY_THROW(add("orders", {{"order_id", "O-OLD"}, {"customer_id", "C-X"}, {"order_date", "2024-01-02"}}));
}

TEST_F(Waiting, FreshReadsReplaceTheKeptCopyOnlyWithAFullObject) {
  key_saved();
  match_alpha();
  const Json unmatched = order("5", R"({"order_items": {"items": [{"productName": "Gamma", "option_id": 31,
    "quantity": 1, "price": "5"}]}})");
  struct Case {
    std::string name;
    EzReply reply;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"a list", {200, "[]"}, "waiting"},
      {"an empty object", {200, "{}"}, "waiting"},
      {"a refusal", {500, R"({"message": "no"})"}, "waiting"},
      {"the full order under another id", {200, kr::json::dumps(order("999"))}, "imported"},
  };
  waiting(unmatched);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.forget_requests();
    fake.on("GET", "orders/5", c.reply);
    const auto r = ez::retry(*conn, "5", nullptr, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, c.state) << r->why.value_or("");
    EXPECT_EQ(order_reads(), 1u);
    conn->commit();
    if (c.state == "waiting") waiting(unmatched);
  }
  EXPECT_EQ(state("5"), "imported") << "tried under the row's id";
  EXPECT_FALSE(ez::_row(*conn, "999"));

  // EZFormz unreachable: the kept copy is tried.
  waiting(order("6"));
  fake.stop();
  const auto r = ez::retry(*conn, "6", nullptr, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, "imported");
}

TEST_F(Waiting, AnOrderWithoutDetailsWaitsUntilAFreshReadBringsThem) {
  key_saved();
  match_alpha();
  const std::string problem = std::string(ez::DETAIL_FAILED) + " (timed out)";
  Json summary = order("5");
  summary.erase("order_items");
  waiting(summary, problem);
  const auto plain = ez::retry(*conn, "5");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (ez::TryResult{"waiting", std::nullopt, problem}));
  EXPECT_EQ(col("5", "problem").str(), problem);
  fake.on("GET", "orders/5", {200, kr::json::dumps(order("5"))});
  EXPECT_EQ(ez::retry(*conn, "5", nullptr, true)->state, "imported");
}

TEST_F(Waiting, RetryWaitingTriesOldestFirstAndKeepsTheCallersWork) {
  match_alpha();
  waiting(order("3", R"({"created_at": 1714564900})"));
  waiting(order("2", R"({"created_at": 1714564800})"));
  waiting(order("4", R"({"created_at": 1714564700})"));
  waiting(order("5", R"({"created_at": 1714564600, "form_id": "ez:OFF"})"));
  conn->execute("UPDATE ezformz_orders SET data = NULL WHERE ez_id = '2'");
  store(js(R"({"forms_off": ["OFF"]})"));
  conn->commit();
  add("customers", {{"customer_id", "C-KEEP"}, {"name", "Left uncommitted"}});
  const auto got = ez::retry_waiting(*conn, nullptr, {"4"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "3");
  EXPECT_EQ(got[0].second, col("3", "order_id").str());
  const std::string note = col("2", "problem").str();
  EXPECT_TRUE(note.starts_with("Couldn't be brought in: ")) << note;
  EXPECT_LE(kr::text::length(note), 300u);
  EXPECT_EQ(state("4"), "waiting");
  EXPECT_EQ(state("5"), "waiting") << "a form left out of the checks";
  conn->rollback();
  EXPECT_EQ(one("SELECT COUNT(*) FROM customers WHERE customer_id = 'C-KEEP'").as_int(), 1);
  EXPECT_TRUE(ez::retry_waiting(*conn, nullptr, {"4"}).empty()) << "the order without a copy fails again";
}

TEST_F(Waiting, ProblemsListEachUnmatchedKeyOnceAtItsFirstLine) {
  waiting(two_lines("5"));
  EXPECT_EQ(keys("5"), (std::vector<std::string>{"ez-option:11=Alpha", "ez-option:21=Beta 10 Pack"}));
  add("jotform_product_map", {{"name_key", "ez-option:11"}, {"sku", "alpha"}, {"kit", 0}});
  add("jotform_product_map", {{"name_key", "ez-option:21"}, {"sku", "GONE"}, {"kit", 0}});
  EXPECT_EQ(keys("5"), std::vector<std::string>{"ez-option:21=Beta 10 Pack"})
      << "another letter case matches; a removed SKU doesn't";
  ez::_set_picks(*conn, "5", js(R"({"ez-option:21": ["BETA", 1], "ez-option:11": ["NOPE", 0]})"));
  EXPECT_EQ(keys("5"), std::vector<std::string>{"ez-option:11=Alpha"}) << "this order's picks win";
  conn->execute("UPDATE ezformz_orders SET data = 'not json' WHERE ez_id = '5'");
  EXPECT_TRUE(keys("5").empty());
}

TEST_F(Waiting, ResolveStoresKitFlagsAndSavedMatchesOnlyWhenAlways) {
  key_saved();
  fake.on("GET", "orders/5", {500, "{}"});
  waiting(two_lines("5"));
  ez::_set_picks(*conn, "5", js(R"({"ez-option:99": ["BETA", 1]})"));
  const auto once = ez::resolve(*conn, "5", {{"ez-option:11", "ALPHA"}}, {{"ez-option:11", "kit"}}, false);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->state, "waiting") << "Beta still has no product";
  EXPECT_EQ(order_reads(), 1u);
  EXPECT_EQ(ez::_picks(*conn)["5"], js(R"({"ez-option:99": ["BETA", 1], "ez-option:11": ["ALPHA", 1]})"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM jotform_product_map").as_int(), 0);

  // Decision: an earlier one-off pick naming a removed SKU gives way to the saved match.
  ez::_set_picks(*conn, "5", js(R"({"ez-option:11": ["GONE", 0]})"));
  const auto always =
      ez::resolve(*conn, "5", {{"ez-option:11", "ALPHA"}, {"ez-option:21", "BETA"}}, {{"ez-option:11", "vial"}}, true);
  ASSERT_TRUE(always);
  EXPECT_EQ(always->state, "imported") << always->why.value_or("");
  EXPECT_EQ(one("SELECT kit FROM jotform_product_map WHERE name_key = 'ez-option:11'").as_int(), 0);
  EXPECT_EQ(one("SELECT kit FROM jotform_product_map WHERE name_key = 'ez-option:21'").as_int(), 1)
      << "no unit: the label names a 10 pack";
  EXPECT_FALSE(ez::_picks(*conn).contains("5"));
  conn->commit();
  EXPECT_FALSE(ez::resolve(*conn, "5", {{"ez-option:11", "BETA"}}, {}, true)) << "it came in meanwhile";
  EXPECT_EQ(one("SELECT sku FROM jotform_product_map WHERE name_key = 'ez-option:11'").str(), "ALPHA");
}

TEST_F(Waiting, NotThemLetsThatOrderInWhileAnotherOfTheBuyerStillWaits) {
  match_alpha();
  add("customers", {{"customer_id", "C-B"},
                    {"name", "Ann Buyer"},
                    {"email", "blocked@example.test"},
                    {"address_line1", "1 Main St"},
                    {"postal_code", "75201"},
                    {"city", "Dallas"},
                    {"status", "Blocked"}});
  const Json mine = order("5", R"({"customer_email": "new@example.test"})");
  const ez::TryResult first = [&] {
    kr::db::_write_lock(*conn);
    const ez::Forms forms = ez::_forms_here(*conn);
    return ez::_try(*conn, mine, &forms);
  }();
  ASSERT_TRUE(first.why.value_or("").starts_with(ez::LOOKALIKE)) << first.why.value_or("");
  conn->commit();
  // The approval is this order's: another order of the same buyer, tried
  // after it was given, still looks like the blocked customer.
  waiting(order("6", R"({"customer_email": "new@example.test"})"), *first.why);
  kr::db::set_meta(*conn, "ezformz_lookalike_ok", Value(R"(["5"])"));
  const auto other = ez::retry(*conn, "6");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->why.value_or("").starts_with(ez::LOOKALIKE)) << other->why.value_or("");
  conn->commit();
  const auto r = ez::not_them(*conn, "5");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, "imported") << r->why.value_or("");
}

TEST_F(Waiting, ChoicesAreCommittedBeforeEzformzIsAsked) {
  key_saved();
  waiting(two_lines("5"));
  fake.on("GET", "orders/5", {200, kr::json::dumps(two_lines("5"))});
  ASSERT_TRUE(ez::resolve(*conn, "5", {{"ez-option:11", "ALPHA"}}, {}, false));
  EXPECT_EQ(order_reads(), 1u);
  // Whatever the try then did is the caller's to roll back; the choice stays.
  conn->rollback();
  EXPECT_TRUE(ez::_picks(*conn).contains("5"));
  EXPECT_EQ(state("5"), "waiting");
}

TEST_F(Waiting, NotThemSkipAndDismiss) {
  waiting(order("5"));
  for (const std::string id : {"9", "5", "5"}) ez::not_them(*conn, id);
  EXPECT_EQ(kr::db::get_meta(*conn, "ezformz_lookalike_ok").str(), R"(["5", "9"])");
  kr::clock::Pin pin(kr::testing::local_noon(2026, 3, 5));
  waiting(order("6"));
  EXPECT_TRUE(ez::skip(*conn, "6"));
  EXPECT_FALSE(ez::skip(*conn, "6"));
  EXPECT_EQ(col("6", "problem").str(), "Skipped here on 2026-03-05");
  keep(order("7"),
       {{Col::state, Value("imported")}, {Col::attention, Value("total changed")}, {Col::note, Value("n")}});
  ez::dismiss(*conn, "7");
  EXPECT_TRUE(col("7", "attention").is_none());
  EXPECT_EQ(col("7", "note").str(), "n");
  EXPECT_EQ(state("7"), "imported");
}

TEST_F(Waiting, SavedMatchesAndForgettingOne) {
  add("jotform_product_map", {{"name_key", "ez-option:11"}, {"sku", "ALPHA"}, {"kit", 0}});
  add("jotform_product_map", {{"name_key", "ez-option:21"}, {"sku", "BETA"}, {"kit", 1}});
  add("jotform_product_map", {{"name_key", "ez-option:05"}, {"sku", "BETA"}, {"kit", 1}});
  add("jotform_product_map", {{"name_key", "ez-option:77"}, {"sku", ""}, {"kit", 0}});
  add("jotform_product_map", {{"name_key", kr::forms::name_key("Alpha")}, {"sku", "ALPHA"}, {"kit", 1}});
  conn->execute("UPDATE ezformz_option_map SET label_seen = 'alpha' WHERE option_id = '11'");
  std::vector<std::string> listed;
  for (const auto& m : ez::saved_matches(*conn))
    listed.push_back(m.key + "|" + m.label.value_or("-") + "|" + m.form.value_or("-") + "|" +
                     m.product_name.value_or("-"));
  EXPECT_EQ(listed, (std::vector<std::string>{"ez-option:11|alpha|Spring|Alpha",
                                              "ez-option:21|Beta 10 Pack|Spring|Beta", "ez-option:05|-|-|Beta"}));

  ez::forget_match(*conn, kr::forms::name_key("Alpha"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM jotform_product_map").as_int(), 5) << "a name's pick isn't touched";
  ez::forget_match(*conn, "ez-option:11");
  EXPECT_EQ(one("SELECT sku || '|' || kit FROM jotform_product_map WHERE name_key = 'ez-option:11'").str(), "|0");
  ez::forget_match(*conn, "ez-option:21");
  EXPECT_EQ(one("SELECT COUNT(*) FROM jotform_product_map WHERE name_key = 'ez-option:21'").as_int(), 0);
  EXPECT_EQ(ez::saved_matches(*conn).size(), 1u);
  const ez::TryResult r = [&] {
    kr::db::_write_lock(*conn);
    const ez::Forms forms = ez::_forms_here(*conn);
    return ez::_try(*conn, order("5"), &forms);
  }();
  EXPECT_NE(r.why.value_or("").find("choose a product for "), std::string::npos) << r.why.value_or("");
}

TEST_F(Waiting, CountsFollowTheRowsAndNeverFail) {
  EXPECT_EQ(ez::counts(*conn), (ez::Counts{0, 0, 0}));
  keep(order("1"), {{Col::state, Value("waiting")}, {Col::attention, Value("x")}});
  keep(order("2"), {{Col::state, Value("imported")}, {Col::attention, Value("x")}, {Col::push_error, Value("y")}});
  keep(order("3"), {{Col::state, Value("imported")}});
  keep(order("4"), {{Col::state, Value("skipped")}, {Col::push_error, Value("y")}});
  EXPECT_EQ(ez::counts(*conn), (ez::Counts{1, 1, 1}));
  conn->execute("DROP TABLE ezformz_orders");
  EXPECT_EQ(ez::counts(*conn), (ez::Counts{0, 0, 0}));
}

}  // namespace
