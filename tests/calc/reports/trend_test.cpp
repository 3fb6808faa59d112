// Periods, the period summary, the relative change and the sales trend; the
// trend and summary checked against the P&L and the cash figure on a real
// database with a year of orders, payments and refunds.
#include "calc/reports/trend.h"

#include <gtest/gtest.h>

#include <cmath>

#include "calc/base/vocab.h"
#include "calc/reports/cash.h"
#include "calc/reports/periods.h"
#include "calc/reports/pnl.h"
#include "support/fixture.h"
#include "support/statements.h"

namespace calc = kr::calc;
using kr::Value;
using kr::clock::Day;
using kr::clock::iso;

namespace {

// A running window goes from the first day of its month, quarter or year to today. The stretch
// before starts one month, three months or a year earlier and ends on the matching day, cut to the
// length of a shorter month: on 2026-05-31 the quarter before ends on 2026-02-28. last_month takes
// whole months on both sides, so the day of today does not matter there.
TEST(PeriodRange, WindowsAndTheStretchBefore) {
  struct Case {
    const char* key;
    Day today;
    const char* want;  // start end prev_start prev_end
  } cases[] = {
      {"month", {2026, 10, 5}, "2026-10-01 2026-10-05 2026-09-01 2026-09-05"},
      {"month", {2026, 3, 31}, "2026-03-01 2026-03-31 2026-02-01 2026-02-28"},
      {"month", {2024, 3, 31}, "2024-03-01 2024-03-31 2024-02-01 2024-02-29"},
      {"quarter", {2026, 3, 31}, "2026-01-01 2026-03-31 2025-10-01 2025-12-31"},
      {"quarter", {2026, 5, 31}, "2026-04-01 2026-05-31 2026-01-01 2026-02-28"},
      {"quarter", {2026, 12, 1}, "2026-10-01 2026-12-01 2026-07-01 2026-09-01"},
      {"year", {2024, 2, 29}, "2024-01-01 2024-02-29 2023-01-01 2023-02-28"},
      {"last_month", {2026, 1, 17}, "2025-12-01 2025-12-31 2025-11-01 2025-11-30"},
      {"last_month", {2026, 3, 1}, "2026-02-01 2026-02-28 2026-01-01 2026-01-31"},
      {"last_month", {2024, 3, 31}, "2024-02-01 2024-02-29 2024-01-01 2024-01-31"},
  };
  for (const auto& c : cases) {
    auto r = calc::period_range(c.key, c.today);
    ASSERT_TRUE(r) << c.key;
    EXPECT_EQ(iso(r->start) + " " + iso(r->end) + " " + iso(r->prev_start) + " " + iso(r->prev_end), c.want)
        << c.key << " on " << kr::clock::iso(c.today);
  }
  // "all" and an unknown key both give no range, so a caller has to test the result before reading
  // its dates.
  EXPECT_FALSE(calc::period_range("all", Day{2026, 3, 3}));
  EXPECT_FALSE(calc::period_range("week", Day{2026, 3, 3}));
  // The keys of the table are the ones it knows.
  for (const auto& p : calc::PERIODS) EXPECT_EQ(calc::period_range(p.key).has_value(), p.key != "all") << p.key;
}

// Stepping back keeps the day of the month where the target month has it and otherwise takes that
// month's last day. From 2026-02-10, 26 months are two years and two months, which gives
// 2023-12-10; 0 months return the day itself.
TEST(PeriodRange, MonthsBack) {
  struct Case {
    Day day;
    int n;
    Day want;
  } cases[] = {
      {{2026, 1, 15}, 1, {2025, 12, 15}}, {{2026, 3, 31}, 1, {2026, 2, 28}},   {{2024, 3, 31}, 1, {2024, 2, 29}},
      {{2026, 5, 31}, 3, {2026, 2, 28}},  {{2026, 2, 10}, 26, {2023, 12, 10}}, {{2026, 7, 31}, 0, {2026, 7, 31}},
  };
  for (const auto& c : cases) EXPECT_EQ(kr::clock::iso(calc::_months_back(c.day, c.n)), kr::clock::iso(c.want)) << c.n;
}

// The difference is divided by the absolute value of the earlier figure, so the sign tells better
// or worse even between losses: (-50 - -100) / 100 is 0.5. A zero or absent earlier figure leaves
// nothing to divide by and gives no value.
TEST(Change, RelativeToTheSizeOfBefore) {
  EXPECT_DOUBLE_EQ(*calc::change(120, 100), 0.2);
  EXPECT_DOUBLE_EQ(*calc::change(50, 100), -0.5);
  EXPECT_DOUBLE_EQ(*calc::change(-50, -100), 0.5);
  EXPECT_FALSE(calc::change(5, 0));
  EXPECT_FALSE(calc::change(5, std::nullopt));
  EXPECT_FALSE(calc::change(std::nullopt, 5));
}

// Each order is one line of product A at its retail price of 50, from a lot costing 7.5 a vial, so
// expected revenue is 50 times the quantity plus any shipping.
class Trend : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    add("products", {{"sku", Value("A")}, {"product_name", Value("A")}, {"retail_price", Value(50.0)}});
    add("lots", {{"lot_id", Value("L1")},
                 {"sku", Value("A")},
                 {"vials_received", Value(1000)},
                 {"vial_cost", Value(7.5)},
                 {"status", Value("Available")},
                 {"date_received", Value("2025-01-02")}});
  }
  // The date is a Value, not a string, so a case can store NULL as well as an empty text.
  void order(const std::string& id, const Value& date, int qty, const std::string& status = "Delivered",
             double shipping = 0) {
    add("orders", {{"order_id", Value(id)},
                   {"order_date", date},
                   {"status", Value(status)},
                   {"shipping", Value(shipping)},
                   {"payment_method", Value("Card")}});
    add("order_lines",
        {{"order_id", Value(id)}, {"sku", Value("A")}, {"lot_id", Value("L1")}, {"quantity", Value(qty)}});
  }
  // A payment is a row of its own: nothing here ties its amount, date or order id to an existing
  // order.
  void pay(const std::string& id, const std::string& date, double amount, const std::string& method = "Card") {
    add("payments",
        {{"order_id", Value(id)}, {"date", Value(date)}, {"amount", Value(amount)}, {"method", Value(method)}});
  }
  void refund(const std::string& id, const Value& date, double amount, const std::string& kind = "money") {
    add("refunds", {{"order_id", Value(id)}, {"date", date}, {"amount", Value(amount)}, {"kind", Value(kind)}});
  }
};

TEST_F(Trend, EachMonthAgreesWithTheBooks) {
  // A year of sales, from April 2025 to March 2026.
  for (int m = 0; m < 12; ++m) {
    // The index 0 to 11 maps to April 2025 to March 2026: m = 8 gives month 12 of 2025, and m = 9
    // wraps to month 1 of 2026.
    const int year = m < 9 ? 2025 : 2026, month = (m + 3) % 12 + 1;
    // Days run from 5 to 16, valid in every month. The March order falls on the 16th, a day after
    // the date the trend is asked for, and its row still includes it.
    const std::string d = kr::clock::iso(Day{year, month, 5 + m});
    const std::string id = "O" + std::to_string(m);
    order(id, Value(d), m % 3 + 1, "Delivered", m % 2 ? 7.5 : 0);
    // The payment equals the order's bill, for m = 7 two vials and 7.5 shipping, 107.5.
    pay(id, d, 50.0 * (m % 3 + 1) + (m % 2 ? 7.5 : 0));
  }
  meta("profit_shipping", "include");
  // A refund this month on last month's order, partly handed back.
  refund("O10", Value("2026-03-02"), 40);
  // A refund with no date: it counts on its order's day.
  refund("O4", Value(""), 20);
  refund("O5", Value(), 10, "credit");  // store credit: no money back
  // Store credit spent: never cash.
  order("SC", Value("2026-01-20"), 1);
  // January's cash is checked only by comparison, so the trend and cash_received must read this
  // padded method alike.
  pay("SC", "2026-01-20", 50, " Store Credit ");
  // A cancelled order that was paid: no sales, but cash.
  order("X", Value("2025-11-11"), 2, "Cancelled");
  pay("X", "2025-11-11", 100);
  // Payments in a month without orders.
  pay("O0", "2025-06-30", 0.5);
  // Undated orders, one of them cancelled.
  order("U1", Value(""), 1, "Pending");
  order("U2", Value(), 1, "Pending");
  // NULL and empty dates both count as undated, but this cancelled order does not, which leaves U1
  // and U2.
  order("U3", Value(), 1, "Cancelled");
  // Before the trend and after it: read but in no row.
  order("OLD", Value("2025-02-01"), 1);
  order("NEXT", Value("2026-04-02"), 1);

  const auto t = calc::sales_trend(*conn, 12, Day{2026, 3, 15});
  // The check is fatal because the rows are read by fixed index further down.
  ASSERT_EQ(t.rows.size(), 12u);
  EXPECT_EQ(t.rows.front().month, "2025-04");
  EXPECT_EQ(t.rows.back().month, "2026-03");
  EXPECT_EQ(t.undated, 2);
  for (const auto& r : t.rows) {
    const Day first = *kr::clock::parse_day(r.month + "-01");
    // The window spans the whole calendar month, its last day taken from _month_end, so the books
    // are asked about exactly the days a row stands for.
    const calc::Window w{r.month + "-01", kr::clock::iso(calc::_month_end(first.year, first.month))};
    const auto p = calc::pnl(*conn, w);
    EXPECT_NEAR(r.revenue, p.gross_revenue, 1e-9) << r.month;
    EXPECT_NEAR(r.gross_profit, p.gross_profit, 1e-9) << r.month;
    EXPECT_NEAR(r.cash, calc::cash_received(*conn, w), 1e-9) << r.month;
    // Margin divides by revenue, so it is absent exactly where revenue is zero.
    EXPECT_EQ(r.margin.has_value(), r.revenue != 0) << r.month;
  }
  const auto& april = t.rows[0];
  EXPECT_EQ(april.label, "Apr");
  EXPECT_EQ(april.long_name, "April 2025");
  EXPECT_EQ(april.year, 2025);
  EXPECT_EQ(april.orders, 1);
  const auto& june = t.rows[2];
  // The late 0.5 belongs to an April order but counts on the payment's own date.
  EXPECT_NEAR(june.cash, 150.0 + 0.5, 1e-9);
  const auto& november = t.rows[7];
  EXPECT_EQ(november.orders, 1);  // the cancelled order is not counted
  EXPECT_NEAR(november.cash, 100.0 + 50.0 * 2 + 7.5, 1e-9);
  const auto& march = t.rows[11];
  // The 40 refunded on February's order lowers March, the month of the refund.
  EXPECT_NEAR(march.revenue, 50.0 * 3 + 7.5 - 40, 1e-9);  // shipping counts as revenue here
}

TEST_F(Trend, MonthsWithoutSales) {
  // The payment names an order that does not exist, and its cash still counts in February.
  pay("GONE", "2026-02-03", 25);
  const auto t = calc::sales_trend(*conn, 3, Day{2026, 3, 15});
  ASSERT_EQ(t.rows.size(), 3u);
  const auto& feb = t.rows[1];
  EXPECT_EQ(feb.month, "2026-02");
  EXPECT_EQ(feb.revenue, 0.0);
  EXPECT_EQ(feb.gross_profit, 0.0);
  EXPECT_EQ(feb.orders, 0);
  EXPECT_FALSE(feb.margin);
  EXPECT_EQ(feb.cash, 25.0);
  // One month at least; a January steps back into December.
  const auto one = calc::sales_trend(*conn, 0, Day{2026, 1, 9});
  // A request for 0 months is raised to one row.
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(calc::sales_trend(*conn, 2, Day{2026, 1, 9}).rows[0].month, "2025-12");
}

TEST_F(Trend, CostsTheSameForAnyNumberOfMonths) {
  order("O1", Value("2026-01-05"), 1);
  pay("O1", "2026-01-05", 50);
  refund("O1", Value("2026-02-01"), 10);
  kr::testing::StatementCounter counter(*conn);
  const auto twelve = counter.during([&] { calc::sales_trend(*conn, 12, Day{2026, 3, 1}); });
  const auto many = counter.during([&] { calc::sales_trend(*conn, 120, Day{2026, 3, 1}); });
  // Equal statement counts for 12 and 120 months mean no query may be issued per month.
  EXPECT_EQ(twelve, many);
}

TEST_F(Trend, PeriodSummaryFollowsTheBooks) {
  order("O1", Value("2026-03-02"), 2);
  pay("O1", "2026-03-02", 100);
  order("O2", Value("2026-02-10"), 1);
  // O2 is a February order paid in March: March takes its cash but neither the order nor its vial.
  pay("O2", "2026-03-03", 50);
  refund("O1", Value("2026-03-04"), 30);
  const auto s = calc::period_summary(*conn, Day{2026, 3, 1}, Day{2026, 3, 31});
  const calc::Window w{"2026-03-01", "2026-03-31"};
  EXPECT_EQ(s.orders, 1);
  EXPECT_EQ(s.vials, 2);
  EXPECT_DOUBLE_EQ(s.revenue, calc::pnl(*conn, w).gross_revenue);
  EXPECT_DOUBLE_EQ(s.profit, calc::pnl(*conn, w).gross_profit);
  ASSERT_TRUE(s.margin);
  EXPECT_DOUBLE_EQ(*s.margin, s.profit / s.revenue);
  // Cash is 100 + 50 paid less 30 refunded.
  EXPECT_DOUBLE_EQ(s.cash, 120.0);
  // Without dates the summary covers the whole database, so February's order joins in.
  const auto all = calc::period_summary(*conn);
  EXPECT_EQ(all.orders, 2);
  EXPECT_DOUBLE_EQ(all.revenue, calc::pnl(*conn).gross_revenue);
  const auto none = calc::period_summary(*conn, Day{2020, 1, 1}, Day{2020, 1, 31});
  EXPECT_EQ(none.orders, 0);
  EXPECT_EQ(none.vials, 0);
  EXPECT_FALSE(none.margin);
  EXPECT_EQ(none.cash, 0.0);
  // Minus zero compares equal to 0.0, so the check above would let it through; only the sign bit
  // tells them apart.
  EXPECT_FALSE(std::signbit(none.cash));
}

}  // namespace
