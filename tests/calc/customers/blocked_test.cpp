// Customer keys and matching against blocked customers, on a real database
// made from the shipped schema.
#include "calc/customers/blocked.h"

#include <gtest/gtest.h>

#include "calc/stock_fixture.h"
#include "core/text.h"

namespace calc = kr::calc;
using kr::Map;
using kr::Value;
using kr::stocktest::Cols;
using kr::stocktest::StockTest;

namespace {

// Two spellings match when they reduce to the same key, and an empty key means the text is unfit
// for matching. A payer key can take several forms: a handle without its sign or spaces, a phone
// number's last ten digits, or a lower-case email. Street keys need a full five-digit ZIP, so "1
// Elm Rd" with "1234" gives nothing.
TEST(CustomerKeys, NormaliseEachWayOfTyping) {
  struct Case {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"phone +1", calc::norm_phone(Value("+1 (555) 010-1234")), "5550101234"},
      {"phone dots", calc::norm_phone(Value("555.010.1234")), "5550101234"},
      {"phone 7", calc::norm_phone(Value("010-1234")), "0101234"},
      {"phone short", calc::norm_phone(Value("12-34-56")), ""},
      {"phone ext", calc::norm_phone(Value("1 (800) 555-0199 ext 12")), "0555019912"},
      {"email", calc::norm_email(Value("  Ann@Example.COM ")), "ann@example.com"},
      {"email none", calc::norm_email(Value("ann.example.com")), ""},
      {"email null", calc::norm_email(Value()), ""},
      {"street apt", calc::norm_street(Value("123 N. Main Street, Apt 4B"), Value("12345-6789")),
       "123 n main st|12345"},
      {"street #", calc::norm_street(Value("123 North Main St #4"), Value("12345")), "123 n main st|12345"},
      {"street fl", calc::norm_street(Value("12 Flatbush Ave Fl 3"), Value("11201")), "12 flatbush ave|11201"},
      {"street apt4", calc::norm_street(Value("1 Apt4 Way"), Value("90210")), "1 apt4 wy|90210"},
      {"street suite", calc::norm_street(Value("500 Suite Road"), Value("90210")), "500|90210"},
      {"street unit first", calc::norm_street(Value("Unit 5, 40 Elm Road"), Value("90210")), ""},
      {"street short zip", calc::norm_street(Value("1 Elm Rd"), Value("1234")), ""},
      {"street postal", calc::norm_street(Value("1 Elm Rd"), Value("K1A 0B1")), ""},
      {"name", calc::norm_name(Value("Ann-Marie  O'Neil 3rd")), "ann marie o neil rd"},
      {"name comma", calc::norm_name(Value("Dr. Lee, Kim")), "dr lee kim"},
      {"name accents", calc::norm_name(Value("Zoë Ångström")), "zo ngstr m"},
      {"payer @", calc::norm_payer(Value("@ZedPay")), "zedpay"},
      {"payer $", calc::norm_payer(Value("$Zed Pay")), "zedpay"},
      {"payer short", calc::norm_payer(Value("@zp")), ""},
      {"payer phone", calc::norm_payer(Value("+1 555 010 1234")), "5550101234"},
      {"payer digits", calc::norm_payer(Value("12345")), ""},
      {"payer short phone", calc::norm_payer(Value("(555) 01")), ""},
      {"payer @ no dot", calc::norm_payer(Value("@zed@pay")), "zed@pay"},
      {"payer @ email", calc::norm_payer(Value("@zed@pay.com")), "@zed@pay.com"},
      {"payer email", calc::norm_payer(Value(" Zed@Pay.com ")), "zed@pay.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Rows are written straight into the test database, so each test states just the columns its case
// depends on; the matching code then reads them back through the same connection.
struct Blocked : StockTest {
  void customer(const std::string& id, const std::string& name, Cols more = {}) {
    // The id and name go in front of the extra columns, so a caller passes only what differs.
    more.insert(more.begin(), {{"customer_id", id}, {"name", name}});
    add("customers", more);
  }
  void paid(const std::string& customer_id, const std::string& from) {
    // Each payment gets an order of its own, because a payment reaches its customer through the
    // order. The counter keeps the ids apart when one customer pays twice: the first call for B-1
    // makes O-B-1-1.
    std::string order_id = "O-" + customer_id + "-" + std::to_string(++orders_);
    order(order_id, "2026-01-01", {{"customer_id", customer_id}});
    add("payments", {{"order_id", order_id}, {"amount", 10}, {"paid_from", from}});
  }
  // A blocked customer paying from an account, a customer paying from the
  // same one spelt otherwise, and one paying from the blocked one's email.
  void sharing_accounts() {
    customer("B-1", "Blocked One", {{"status", "Blocked"}, {"email", "b1@x.com"}});
    paid("B-1", "@ZedPay");
    customer("C-1", "Customer One");
    paid("C-1", "$zed pay");
    customer("C-2", "Customer Two");
    paid("C-2", "B1@x.com");
  }
  // Flattens each match to its id, grade and reasons in the order given, so comparing the lists
  // also checks the sorting of the matches and of the reasons within each.
  static std::vector<std::string> summary(const std::vector<calc::BlockedMatch>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms)
      out.push_back(m.customer["customer_id"].str() + " " + m.level + ": " + kr::text::join(m.reasons, ", "));
    return out;
  }
  int orders_ = 0;
};

// An email or phone in common is strong, a name with the same city or ZIP is medium, and a name
// alone is weak.
TEST_F(Blocked, MatchesAreGradedAndListedSurestFirst) {
  customer("B-NAME", "Kim Lee", {{"status", "Blocked"}, {"city", "Austin"}, {"postal_code", "73301"}});
  customer("B-PHONE", "Someone", {{"status", "Blocked"}, {"phone", "555 010 1234"}});
  customer("B-TWO", "Other", {{"status", "Blocked"}, {"email", "kim@x.com"}, {"phone", "(555) 010-1234"}});

  auto summary_of = [&](Map cand) { return summary(calc::blocked_matches(*conn, cand)); };
  // B-TWO was added last but comes first, as it shares two keys where B-PHONE shares one; the weak
  // name match ends the list.
  EXPECT_EQ(summary_of(Map{{"name", "KIM  lee"}, {"phone", "+1 555-010-1234"}, {"email", "KIM@x.com"}}),
            (std::vector<std::string>{"B-TWO strong: same email, same phone", "B-PHONE strong: same phone",
                                      "B-NAME weak: same name"}));
  EXPECT_EQ(summary_of(Map{{"name", "Kim Lee"}, {"city", "AUSTIN"}}),
            (std::vector<std::string>{"B-NAME medium: same name, same city"}));
  // City and ZIP both agree here, yet only the ZIP is given as a reason. The ZIP+4 is cut to five
  // digits before comparing.
  EXPECT_EQ(summary_of(Map{{"name", "Kim Lee"}, {"city", "Austin"}, {"postal_code", "73301-1234"}}),
            (std::vector<std::string>{"B-NAME medium: same name, same ZIP"}));
  // Names must have equal keys; a name that merely begins the same is no match, not even a weak
  // one.
  EXPECT_TRUE(summary_of(Map{{"name", "Kim Leeds"}}).empty());
  // Never matched with its own row, even when it is blocked itself.
  EXPECT_TRUE(
      summary(calc::blocked_matches(*conn, Map{{"phone", "5550101234"}, {"email", "kim@x.com"}}, std::string("b-two")))
          .size() == 1);
}

TEST_F(Blocked, SharedPaymentAccountsMatch) {
  sharing_accounts();

  auto payers = calc::payer_accounts(*conn);
  // Accounts are filed under the lower-case customer id and stored as payer keys, so "$zed pay"
  // appears as "zedpay".
  EXPECT_EQ(payers["c-1"], (std::set<std::string>{"zedpay"}));
  // The name "x" belongs to nobody, which leaves the paying account as the only possible link.
  EXPECT_EQ(summary(calc::blocked_matches(*conn, Map{{"name", "x"}}, std::string("C-1"))),
            (std::vector<std::string>{"B-1 strong: paid from the same account"}));
  EXPECT_EQ(summary(calc::blocked_matches(*conn, Map{{"name", "x"}}, std::string("C-2"))),
            (std::vector<std::string>{"B-1 strong: paid from the same account"}));
  // A new form has no accounts of its own; only its email and phone keys
  // meet the blocked customer's accounts.
  EXPECT_TRUE(calc::blocked_matches(*conn, Map{{"name", "x"}}).empty());
  // Without an "@" the text yields no email key, so it cannot meet B-1's "zedpay" account even
  // though the letters agree.
  EXPECT_EQ(summary(calc::blocked_matches(*conn, Map{{"email", "zedpay"}})).size(), 0u);
  paid("B-1", "new@pay.com");
  EXPECT_EQ(summary(calc::blocked_matches(*conn, Map{{"email", "NEW@pay.com"}})),
            (std::vector<std::string>{"B-1 strong: paid from the same account"}));
}

// The list reads only customers sharing a key or an account with a blocked
// one: those linked by a paying account alone, theirs or the blocked
// customer's email, are still listed; a namesake elsewhere is not.
TEST_F(Blocked, LookalikesLinkedOnlyByAPayingAccountAreListed) {
  sharing_accounts();
  customer("C-3", "Blocked One", {{"city", "Elsewhere"}});
  std::vector<std::string> listed;
  // Taking the first reason relies on each listed match having at least one.
  for (const auto& l : calc::blocked_lookalikes(*conn))
    listed.push_back(l.customer_id.str() + ": " + l.match.reasons.front());
  EXPECT_EQ(listed, (std::vector<std::string>{"C-1: paid from the same account", "C-2: paid from the same account"}));
}

// C-1 resembles both blocked customers: B-1 by name and email, B-2 by phone. Its null status must
// not drop it from the list. C-3 shares an email with B-1 but has been cleared of that one.
TEST_F(Blocked, LookalikesLeaveOutClearedAndWeakMatches) {
  customer("B-1", "Kim Lee", {{"status", "Blocked"}, {"email", "kim@x.com"}, {"blocked_reason", "Chargebacks"}});
  customer("B-2", "Ann Roe", {{"status", "Blocked"}, {"phone", "5550109999"}});
  customer("C-1", "Kim Lee", {{"email", "KIM@x.com"}, {"phone", "555-010-9999"}, {"status", Value()}});
  customer("C-2", "Kim Lee");  // a weak match only
  customer("C-3", "Other", {{"email", "kim@x.com"}, {"blocked_cleared", " B-1 ,, "}});

  auto list = calc::blocked_lookalikes(*conn);
  // A customer appears once, with a single match, even when several blocked customers fit.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].customer_id.str(), "C-1");
  EXPECT_EQ(list[0].match.customer["customer_id"].str(), "B-1");

  // Clearing applies to one blocked customer at a time: with B-1 cleared, the phone match with B-2
  // comes to the front. The lower-case id shows that letter case does not matter.
  conn->execute("UPDATE customers SET blocked_cleared = 'b-1' WHERE customer_id = 'C-1'");
  list = calc::blocked_lookalikes(*conn);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].match.customer["customer_id"].str(), "B-2");
  conn->execute("UPDATE customers SET blocked_cleared = 'b-1,B-2' WHERE customer_id = 'C-1'");
  EXPECT_TRUE(calc::blocked_lookalikes(*conn).empty());
  // Ids are trimmed and lower-cased, and the empty pieces between commas are dropped.
  EXPECT_EQ(calc::cleared_ids(Map{{"blocked_cleared", " B-1 ,, x "}}), (std::set<std::string>{"b-1", "x"}));
  EXPECT_TRUE(calc::cleared_ids(Map{}).empty());

  order("O-1", "2026-02-01", {{"customer_id", "B-1"}});
  order("O-2", "2026-01-01", {{"customer_id", "B-2"}});
  order("O-3", "2026-01-01", {{"customer_id", "B-2"}, {"status", "Delivered"}});
  order("O-4", "2026-01-01", {{"customer_id", "C-1"}});
  auto open = calc::blocked_open_orders(*conn);
  // O-3 is out because it is delivered and O-4 because C-1 is not blocked. The other two come
  // oldest first, so O-2 of January precedes O-1 of February, each carrying its customer's blocked
  // reason.
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0]["order_id"].str(), "O-2");
  EXPECT_EQ(open[1]["blocked_reason"].str(), "Chargebacks");
}

// The context for one customer's check holds only the accounts that check
// compares, and finds what the whole business's context finds.
TEST_F(Blocked, TheContextOfOneCustomerFindsTheSameMatches) {
  customer("B-1", "Blocked One", {{"status", "Blocked"}});
  paid("B-1", "@ZedPay");
  customer("C-1", "Customer One");
  paid("C-1", "$zed pay");
  customer("C-2", "Customer Two");
  paid("C-2", "@other");
  auto ctx = calc::_blocked_context_for(*conn, Value("c-1"));
  std::vector<std::string> read;
  for (const auto& [id, accounts] : ctx.payers) read.push_back(id);
  // C-2's account is left out, since this check compares only C-1's accounts with those of the
  // blocked.
  EXPECT_EQ(read, (std::vector<std::string>{"b-1", "c-1"}));
  // The blocked customers kept from before, as a value and back, give the
  // same context.
  const calc::BlockedContext blocked = calc::blocked_from_value(calc::blocked_as_value(calc::blocked_only(*conn)));
  // The kept part holds the accounts of blocked customers alone; those of the customer being
  // checked are added when it is passed in below.
  EXPECT_EQ(blocked.payers.size(), 1u);
  ASSERT_EQ(blocked.blocked.size(), 1u);
  EXPECT_EQ(blocked.blocked[0]["name"].str(), "Blocked One");
  EXPECT_EQ(calc::_blocked_context_for(*conn, Value("c-1"), &blocked).payers, ctx.payers);
  // C-1 shares an account with B-1 and C-2 does not, so the narrowed contexts are compared on a
  // hit and on an empty result.
  for (const char* id : {"C-1", "C-2"}) {
    const auto whole = summary(calc::blocked_matches(*conn, Map{{"name", "x"}}, std::string(id)));
    auto one = calc::_blocked_context_for(*conn, Value(id));
    EXPECT_EQ(summary(calc::blocked_matches(*conn, Map{{"name", "x"}}, std::string(id), &one)), whole) << id;
    auto kept = calc::_blocked_context_for(*conn, Value(id), &blocked);
    EXPECT_EQ(summary(calc::blocked_matches(*conn, Map{{"name", "x"}}, std::string(id), &kept)), whole) << id;
  }
}

TEST_F(Blocked, NobodyBlockedMeansNoMatchesAndNoPaymentsRead) {
  customer("C-1", "Kim Lee", {{"email", "kim@x.com"}});
  paid("C-1", "@zedpay");
  auto ctx = calc::_blocked_context(*conn);
  EXPECT_TRUE(ctx.blocked.empty());
  // C-1 has a payment, yet no accounts are loaded, as there is no blocked customer to compare them
  // with.
  EXPECT_TRUE(ctx.payers.empty());
  EXPECT_TRUE(calc::blocked_matches(*conn, Map{{"email", "kim@x.com"}}).empty());
  EXPECT_TRUE(calc::blocked_lookalikes(*conn).empty());
}

}  // namespace
