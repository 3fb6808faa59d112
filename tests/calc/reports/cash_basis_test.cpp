// The cash-basis figures on figures written straight into tables named like
// the views: store credit, money refunds, the share of sales and credit from
// cancelled orders spent later.
#include <gtest/gtest.h>

#include "calc/reports/cash.h"
#include "support/money.h"

namespace calc = kr::calc;
using kr::Value;

namespace {

class CashBasis : public kr::testing::RawBooks {
 protected:
  // An order whose share of sales is product sales / total.
  void sale(const std::string& id, double sales, double total, const std::string& status = "Delivered",
            double shipping = 0) {
    order({{"customer_id", Value("C-001")},
           {"product_sales", Value(sales)},
           {"shipping", Value(shipping)},
           {"order_total", Value(total)}},
          id, Value("2026-02-01"), status);
  }
  int64_t pay(const std::string& id, const Value& date, double amount, const Value& method,
              const Value& goodwill = {}) {
    return add("payments", {{"order_id", Value(id)},
                            {"date", date},
                            {"amount", Value(amount)},
                            {"method", method},
                            {"goodwill", goodwill}});
  }
  int64_t refund(const std::string& id, const Value& date, double amount, const Value& kind) {
    return add("refunds", {{"order_id", Value(id)}, {"date", date}, {"amount", Value(amount)}, {"kind", kind}});
  }
};

}  // namespace

TEST_F(CashBasis, EmptyBooksGiveZero) {
  EXPECT_EQ(calc::cash_received(*conn), 0.0);
  EXPECT_EQ(calc::cash_sales(*conn), 0.0);
  EXPECT_EQ(calc::store_credit_used(*conn), 0.0);
}

TEST_F(CashBasis, CancelledOrderCreditCountsWhenSpent) {
  sale("A", 100, 100, "Cancelled");
  sale("B", 90, 100);
  sale("C", 50, 50);
  pay("A", Value("2026-02-01"), 100, Value("Zelle"));
  const int64_t back = refund("A", Value("2026-03-01"), 100, Value("credit"));
  add("store_credit", {{"customer_id", Value("c-001")},
                       {"date", Value("2026-03-01")},
                       {"amount", Value(100.0)},
                       {"refund_id", Value(back)}});
  // Hand-given credit never enters the pool.
  add("store_credit", {{"customer_id", Value("C-001")}, {"date", Value("2026-01-01")}, {"amount", Value(500.0)}});
  pay("B", Value("2026-03-05"), 60, Value("Store credit"));
  pay("C", Value("2026-03-09"), 50, Value("Store credit"));

  const calc::SqlFragment share = calc::sales_share(false);
  EXPECT_NEAR(calc::_cancelled_credit_spent(*conn, share), 94.0, 1e-9);
  EXPECT_NEAR(calc::_cancelled_credit_spent(*conn, share, {"2026-03-06", "2026-03-31"}), 40.0, 1e-9);
  // The cancelled order's own payment is cash in, but no sale.
  EXPECT_NEAR(calc::cash_received(*conn), 100.0, 1e-9);
  EXPECT_NEAR(calc::cash_sales(*conn), 94.0, 1e-9);
  EXPECT_NEAR(calc::cash_sales(*conn, {"2026-03-06", "2026-03-31"}), 40.0, 1e-9);
  EXPECT_NEAR(calc::store_credit_used(*conn), 110.0, 1e-9);
}

TEST_F(CashBasis, GoodwillAndUndatedCredit) {
  sale("A", 100, 100, "Cancelled");
  sale("B", 100, 100);
  const int64_t back = refund("A", Value(), 100, Value("credit"));
  add("store_credit",
      {{"customer_id", Value("C-001")}, {"date", Value()}, {"amount", Value(100.0)}, {"refund_id", Value(back)}});
  // 50 paid with credit, 30 of it given by hand: 20 at most is cancelled-order credit.
  pay("B", Value(), 50, Value("store credit"), Value(30.0));
  // A dated spend finds the undated credit too.
  pay("B", Value("2026-03-09"), 10, Value("store credit"));
  const calc::SqlFragment share = calc::sales_share(false);
  EXPECT_NEAR(calc::_cancelled_credit_spent(*conn, share), 30.0, 1e-9);
  // The undated spend counts in a window without a start; the dated one in both.
  EXPECT_NEAR(calc::_cancelled_credit_spent(*conn, share, {"", "2026-03-31"}), 30.0, 1e-9);
  EXPECT_NEAR(calc::_cancelled_credit_spent(*conn, share, {"2026-03-01", ""}), 10.0, 1e-9);
}

TEST_F(CashBasis, StoreCreditInAnyCaseIsNotCash) {
  sale("B", 90, 100);
  pay("B", Value("2026-03-05"), 30, Value("  STORE Credit "));
  pay("B", Value("2026-03-05"), 50, Value());  // no method: cash
  pay("B", Value("2026-03-05"), 20, Value("Zelle"));
  EXPECT_NEAR(calc::cash_received(*conn), 70.0, 1e-9);
  EXPECT_NEAR(calc::cash_sales(*conn), 63.0, 1e-9);
  EXPECT_NEAR(calc::store_credit_used(*conn), 30.0, 1e-9);
}

TEST_F(CashBasis, OnlyMoneyRefundsMoveCash) {
  sale("B", 90, 100);
  pay("B", Value("2026-03-05"), 100, Value("Card"));
  const std::pair<Value, double> kinds[] = {
      {Value("credit"), 100}, {Value("owed"), 100}, {Value(), 100}, {Value("money"), 60}};
  for (const auto& [kind, left] : kinds) {
    conn->execute("DELETE FROM refunds");
    refund("B", Value(), 40, kind);  // undated: on its order's day
    EXPECT_NEAR(calc::cash_received(*conn), left, 1e-9) << kind.repr();
    EXPECT_NEAR(calc::cash_sales(*conn), left * 0.9, 1e-9) << kind.repr();
  }
}

TEST_F(CashBasis, ShareFollowsTheShippingSetting) {
  // Products 90, shipping 10, tax 10: a payment of the whole 110.
  order(
      {{"product_sales", Value(90.0)}, {"shipping", Value(10.0)}, {"tax", Value(10.0)}, {"order_total", Value(110.0)}},
      "B", Value("2026-02-01"));
  // Fee and shipping above the total: the share stops at 1.
  order({{"product_sales", Value(90.0)}, {"payment_fee", Value(30.0)}, {"order_total", Value(100.0)}}, "OVER",
        Value("2026-02-01"));
  order({{"product_sales", Value(90.0)}, {"order_total", Value(0.0)}}, "ZERO", Value("2026-02-01"));
  pay("B", Value("2026-03-05"), 110, Value("Card"));
  pay("OVER", Value("2026-03-05"), 100, Value("Card"));
  pay("ZERO", Value("2026-03-05"), 5, Value("Card"));
  EXPECT_NEAR(calc::cash_sales(*conn), 190.0, 1e-9);
  meta("profit_shipping", "include");
  EXPECT_NEAR(calc::cash_sales(*conn), 200.0, 1e-9);
}
