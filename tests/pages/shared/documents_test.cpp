// The statement's record and file name on a real database: ages and their
// buckets at the boundaries, what counts as open, the history's order and
// running balance, recent payments and totals; the name kept to letters,
// numerals, spaces, "-" and "_".
#include "pages/shared/documents.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace kr::pages {
namespace {

using kr::testing::FreshDb;

// The name is filtered character by character, then trimmed. Dropping "&" leaves the spaces on
// either side of it, hence the double space in "Crème Lab  Co Inc". The superscript two counts as
// a numeral and the Chinese characters as letters. When nothing is left, as for "***", or the name
// is empty or absent, the customer's id is used instead.
TEST(StatementName, KeepsLettersNumeralsSpacesHyphensAndUnderscores) {
  struct Case {
    Value name;
    const char* id;
    const char* kept;
  } cases[] = {
      {Value("Crème Lab & Co., Inc."), "C-001", "Crème Lab  Co Inc"},
      {Value("***"), "C-007", "C-007"},
      {Value("  Acme  "), "C-002", "Acme"},
      {Value("Lab\u00b2 \u5317\u4eac_x-1"), "C-003", "Lab\u00b2 \u5317\u4eac_x-1"},
      {Value(), "C-004", "C-004"},
      {Value(""), "C-005", "C-005"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_statement_name(Value(Map{{"name", c.name}, {"customer_id", c.id}})), c.kept) << c.id;
}

// Each test adds customer C-1 itself, then orders and payments, and calls context() last, since
// the result is worked out from the rows present at that moment.
class StatementContext : public FreshDb {
 protected:
  // An order whose total is `total` (as its shipping), dated `date`.
  void order(const std::string& id, const Value& date, double total, const char* status = "Pending") {
    add("orders", {{"order_id", Value(id)},
                   {"order_date", date},
                   {"customer_id", Value("C-1")},
                   {"status", Value(status)},
                   {"shipping", Value(total)}});
  }
  void pay(const std::string& id, const std::string& date, double amount) {
    add("payments", {{"order_id", Value(id)}, {"date", Value(date)}, {"amount", Value(amount)}, {"method", "Wire"}});
  }
  Map context(const char* mode = "open") {
    // The row is dereferenced straight away, so C-1 must have been added before this runs.
    auto cust = conn->execute("SELECT * FROM v_customer WHERE customer_id = 'C-1'").fetchone();
    return _statement_context(*conn, cust->to_value(), mode, nullptr);
  }
  // Ages count back from this day, so every dated boundary in the tests depends on it: 2026-06-06
  // is 30 days before, 2026-06-05 is 31.
  kr::clock::Pin pin{kr::testing::local_noon(2026, 7, 6)};
};

// The open totals are distinct powers of two, so a bucket's sum shows exactly which orders fell
// into it. O-X is paid in full and must be missing from the open items.
TEST_F(StatementContext, AgesFallInTheirBucketsAndOnlyWhatIsOwedIsOpen) {
  add("customers", {{"customer_id", "C-1"}, {"name", "Ann"}});
  struct Case {
    const char* id;
    Value date;
    double total;
    Value age;  // none: not open, or undated
  } cases[] = {
      {"O-30", Value("2026-06-06"), 1, Value(30)},  {"O-31", Value("2026-06-05"), 2, Value(31)},
      {"O-60", Value("2026-05-07"), 4, Value(60)},  {"O-61", Value("2026-05-06"), 8, Value(61)},
      {"O-90", Value("2026-04-07"), 16, Value(90)}, {"O-91", Value("2026-04-06"), 32, Value(91)},
      {"O-F", Value("2026-07-11"), 64, Value(-5)},  {"O-T", Value("2026-07-06T10:00:00"), 128, Value(0)},
      {"O-U", Value("soon"), 256, Value()},         {"O-X", Value("2026-07-01"), 5, Value()},  // paid in full below
  };
  for (const auto& c : cases) order(c.id, c.date, c.total);
  pay("O-X", "2026-07-01", 5);
  // A cancelled order with 995 unpaid. Dated five days back, it would swell both the first bucket
  // and the amount due if it were counted.
  order("O-C", Value("2026-07-01"), 1000, "Cancelled");
  pay("O-C", "2026-07-01", 5);

  const Map ctx = context();
  std::map<std::string, Value> ages;
  // An open item is a pair: the order at 0, its age in days at 1.
  for (const auto& item : ctx.get("open_items").as_list()) ages[item.at(0).get("order_id").str()] = item.at(1);
  for (const auto& c : cases) {
    const bool open = std::string(c.id) != "O-X";
    ASSERT_EQ(ages.count(c.id), open ? 1u : 0u) << c.id;
    if (open) {
      // Comparing by repr keeps an absent age apart from an age of 0.
      EXPECT_EQ(ages[c.id].repr(), c.age.repr()) << c.id;
    }
  }
  std::vector<std::pair<std::string, double>> buckets;
  for (const auto& b : ctx.get("buckets").as_list()) buckets.emplace_back(b.at(0).str(), b.at(1).as_real());
  // The first bucket also takes the order dated five days ahead (age -5) and today's order that
  // carries a time of day. "soon" is no date, so its 256 goes under Undated.
  const std::vector<std::pair<std::string, double>> want{{"Current (0\u201330 days)", 1 + 64 + 128},
                                                         {"31\u201360 days", 2 + 4},
                                                         {"61\u201390 days", 8 + 16},
                                                         {"Over 90 days", 32},
                                                         {"Undated", 256}};
  ASSERT_EQ(buckets.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(buckets[i].first, want[i].first);
    EXPECT_NEAR(buckets[i].second, want[i].second, 1e-9) << want[i].first;
  }
  // 1 + 2 + 4 and so on up to 256 makes 511; O-X adds 5 - 5 = 0.
  EXPECT_NEAR(ctx.get("due").as_real(), 511, 1e-9) << "every order's balance, open or not; none cancelled";
  EXPECT_EQ(ctx.get("today").str(), "2026-07-06");
  EXPECT_EQ(ctx.get("mode").str(), "open");
}

// The balance runs 50, 45, 35, 135, 5, 35, -15. The undated order comes first, and on 1 July the
// order precedes its payment.
TEST_F(StatementContext, HistoryRunsByDateOrdersFirstWithRefundsAndRecentPayments) {
  add("customers", {{"customer_id", "C-1"}, {"name", "Ann"}});
  order("O-1", Value("2026-07-01"), 100);
  order("O-2", Value(), 50, "Refunded");
  pay("O-1", "2026-07-01", 130);  // paid 30 over
  pay("O-2", "2026-04-07", 10);   // exactly 90 days ago: recent
  pay("O-2", "2026-04-06", 5);    // 91 days ago: not
  // Money given back raises the balance (5 to 35), while an amount taken off what is owed lowers
  // it (35 to -15).
  add("refunds", {{"order_id", "O-1"}, {"date", "2026-07-02"}, {"amount", 30}, {"kind", "money"}, {"excess", 1}});
  add("refunds", {{"order_id", "O-2"}, {"date", "2026-07-03"}, {"amount", 50}, {"kind", "owed"}, {"reason", "late"}});

  const Map ctx = context("activity");
  std::vector<std::string> seen;
  for (const auto& e : ctx.get("events").as_list())
    seen.push_back(e.get("date").repr() + " " + e.get("what").str() + " " + e.get("balance").repr());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "None Order (refunded) 50.0",
                      "'2026-04-06' Payment \u00b7 Wire 45.0",
                      "'2026-04-07' Payment \u00b7 Wire 35.0",
                      "'2026-07-01' Order 135.0",
                      "'2026-07-01' Payment \u00b7 Wire 5.0",
                      "'2026-07-02' Overpayment given back 35.0",
                      "'2026-07-03' Taken off what they owe \u00b7 late -15.0",
                  }));
  std::vector<std::string> recent;
  for (const auto& p : ctx.get("recent_payments").as_list()) recent.push_back(p.get("date").str());
  EXPECT_EQ(recent, (std::vector<std::string>{"2026-04-07", "2026-07-01"}));
  EXPECT_EQ(ctx.get("mode").str(), "activity");
  // O-2 has no date, but after 15 paid and 50 taken off it owes nothing.
  EXPECT_EQ(ctx.get("buckets").as_list().size(), 4u) << "no undated balance, no Undated bucket";
}

}  // namespace
}  // namespace kr::pages
