// The orders position at the end of a day, on figures written straight into
// tables named like the views.
#include "balance/position.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/money.h"
#include "support/statements.h"

namespace balance = kr::balance;
using kr::Value;

namespace {

// The cases place records on either side of this day: 1 March is before it and 1 April is the
// first day after it.
constexpr const char* DAY = "2026-03-31";

class Position : public kr::testing::RawBooks {
 public:  // the table of cases below sets its orders up through these
  // Total and subtotal are the same here, so the order carries no tax or shipping unless a case
  // adds columns of its own.
  void sale(const std::string& id, const Value& date, double total, const std::string& status = "Delivered",
            const kr::testing::Cols& more = {}) {
    kr::testing::Cols view{{"order_total", Value(total)}, {"subtotal", Value(total)}};
    view.insert(view.end(), more.begin(), more.end());
    order(view, id, date, status);
  }
  void pay(const std::string& id, const Value& date, double amount) {
    add("payments", {{"order_id", Value(id)}, {"date", date}, {"amount", Value(amount)}, {"method", Value("Zelle")}});
  }
  // The kind is a value so that it can be null, and excess marks money handed back out of an
  // overpayment, which must not lower what the order itself comes to.
  void refund(const std::string& id, const Value& date, double amount, const Value& kind, int excess = 0) {
    add("refunds", {{"order_id", Value(id)},
                    {"date", date},
                    {"amount", Value(amount)},
                    {"kind", kind},
                    {"excess", Value(excess)}});
  }
  // An affiliate order earning 10% of 100.00 (its view commission 10.00).
  void affiliate(const std::string& id, const std::string& status = "Delivered", double commission = 10) {
    // The gross commission stays at 10.00 while the commission left can be set lower, as for an
    // order refunded almost to nothing.
    sale(id, Value("2026-03-01"), 100, status,
         {{"affiliate_id", Value("AFF-1")},
          {"commission_gross", Value(10.0)},
          {"commission", Value(commission)},
          {"commission_rate", Value(10.0)}});
  }
};

// The three figures are totals over all orders, but with one order in the tables they are that
// order's own.
struct Case {
  const char* name;
  std::function<void(Position&)> setup;
  double owed, owed_back, commission;
};

}  // namespace

// An order is owed its total less refunds and payments; money held beyond that is owed back. With
// 120 paid on 100 and 15 of the excess returned, 5 is still owed back. A refund of 30 marked owed,
// or with no kind, lowers the total but moves no money, so 30 is owed back; one marked money has
// already gone out and leaves nothing.
TEST_F(Position, CasesOneOrderAtATime) {
  const Value d1("2026-03-01"), next("2026-04-01"), none;
  // An order dated after the day does not exist yet, so a payment taken for it is owed back whole,
  // and its refund waits with it. Undated records count as already there: 100 - 80 - 10 leaves 10
  // owed. Differences under half a cent are dropped, so 100.004 paid on 100 is settled while
  // 100.01 is not. Commission needs payment in full, and a refund of 25 takes back its 10%,
  // leaving 7.50.
  const std::vector<Case> cases{
      {"nothing", [](Position&) {}, 0, 0, 0},
      {"part paid", [&](Position& t) { t.sale("A", d1, 100), t.pay("A", d1, 60), t.pay("A", next, 40); }, 40, 0, 0},
      {"overpaid within half a cent", [&](Position& t) { t.sale("A", d1, 100), t.pay("A", d1, 100.004); }, 0, 0, 0},
      {"overpaid beyond", [&](Position& t) { t.sale("A", d1, 100), t.pay("A", d1, 100.01); }, 0, 0.01, 0},
      {"owed refund",
       [&](Position& t) { t.sale("A", d1, 100), t.pay("A", d1, 100), t.refund("A", d1, 30, Value("owed")); }, 0, 30, 0},
      {"money refund",
       [&](Position& t) { t.sale("A", d1, 100), t.pay("A", d1, 100), t.refund("A", d1, 30, Value("money")); }, 0, 0, 0},
      {"excess handed back",
       [&](Position& t) { t.sale("A", d1, 100), t.pay("A", d1, 120), t.refund("A", d1, 15, Value("money"), 1); }, 0, 5,
       0},
      {"refund with no kind moves nothing out",
       [&](Position& t) { t.sale("A", d1, 100), t.pay("A", d1, 100), t.refund("A", d1, 30, none); }, 0, 30, 0},
      {"money taken ahead of the order", [&](Position& t) { t.sale("A", next, 100), t.pay("A", d1, 50); }, 0, 50, 0},
      {"order ahead with nothing paid", [&](Position& t) { t.sale("A", next, 100); }, 0, 0, 0},
      {"undated order, payment and refund",
       [&](Position& t) { t.sale("A", none, 100), t.pay("A", none, 80), t.refund("A", Value(""), 10, Value("owed")); },
       10, 0, 0},
      {"refund counts on its order's date",
       [&](Position& t) { t.sale("A", next, 100), t.pay("A", d1, 100), t.refund("A", none, 30, Value("money")); }, 0,
       100, 0},
      {"commission earned", [&](Position& t) { t.affiliate("A"), t.pay("A", d1, 100); }, 0, 0, 10},
      {"commission less the claw-back",
       [&](Position& t) { t.affiliate("A"), t.pay("A", d1, 100), t.refund("A", d1, 25, Value("money")); }, 0, 0, 7.5},
      {"commission not earned until paid in full", [&](Position& t) { t.affiliate("A"), t.pay("A", d1, 99); }, 1, 0, 0},
      {"refunded order with no commission left",
       [&](Position& t) { t.affiliate("A", "Refunded", 0.004), t.pay("A", d1, 100); }, 0, 0, 0},
      {"nothing held earns nothing",
       [&](Position& t) {
         // A total of zero is paid in full from the start, so that test alone would let this
         // commission through; the order must also hold money.
         t.sale("A", d1, 0, "Delivered",
                {{"affiliate_id", Value("X")}, {"commission_gross", Value(1.0)}, {"commission", Value(1.0)}});
       },
       0, 0, 0},
      // A cancelled order is owed nothing and owes back all it still holds,
      // whatever total the view gives it.
      {"cancelled, money held",
       [&](Position& t) {
         // The 40 promised is part of the 100 still held, so 100 is owed back, not 140 and not 40.
         t.sale("A", d1, 100, "Cancelled"), t.pay("A", d1, 100), t.refund("A", d1, 40, Value("owed"));
       },
       0, 100, 0},
      {"cancelled, partly handed back",
       [&](Position& t) {
         // Here the 40 has really left, so only the other 60 is still held.
         t.sale("A", d1, 100, "Cancelled"), t.pay("A", d1, 100), t.refund("A", d1, 40, Value("money"));
       },
       0, 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the order id A and the position sums whole tables, so anything left from the
    // case before would change the next result.
    conn->executescript("DELETE FROM v_order; DELETE FROM orders; DELETE FROM payments; DELETE FROM refunds;");
    c.setup(*this);
    const balance::OrdersPosition p = balance::orders_position(*conn, DAY);
    EXPECT_NEAR(p.owed, c.owed, 1e-9);
    EXPECT_NEAR(p.owed_back, c.owed_back, 1e-9);
    EXPECT_NEAR(p.commission, c.commission, 1e-9);
  }
}

// The number of statements must not grow with the number of orders. Thirty orders each half paid
// give 30 x 50 = 1500, which shows that the counted run really read them all.
TEST_F(Position, OneStatementOverEveryOrder) {
  for (int i = 0; i < 30; ++i) {
    sale("O" + std::to_string(i), Value("2026-03-01"), 100);
    pay("O" + std::to_string(i), Value("2026-03-01"), 50);
  }
  kr::testing::StatementCounter counter(*conn);
  const balance::OrdersPosition p = balance::orders_position(*conn, DAY);
  EXPECT_NEAR(p.owed, 1500, 1e-9);
  // The refunds by order (a fixed few) and the one statement over the orders.
  const int64_t small = counter.count();
  for (int i = 30; i < 60; ++i) sale("O" + std::to_string(i), Value("2026-03-01"), 100);
  // The inserts just above went through the same connection, so the count starts again after them.
  counter.reset();
  balance::orders_position(*conn, DAY);
  // Twice the orders and the same count: a query made for each order would show up here.
  EXPECT_EQ(counter.count(), small);
}
