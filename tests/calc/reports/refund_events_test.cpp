// Refund events on figures written straight into tables named like the
// views: the split of each refund, the commission taken back, the cost of
// returned vials and the window rule.
#include <gtest/gtest.h>

#include "calc/reports/refunds.h"
#include "support/money.h"

namespace calc = kr::calc;
using kr::Value;
using kr::testing::Cols;

namespace {

// One row to write into the refunds table. Because excess defaults to 0, an entry with only a date
// and an amount is an ordinary refund, and a third value of 1 marks the return of an overpayment.
struct Refund {
  Value date;
  double amount;
  int excess = 0;
};
// One expected event, matched by its position in the list. The figures are unrounded fractions
// compared to within 1e-9, so a split rounded to cents would fail.
struct Expect {
  std::string day;
  double revenue, shipping, tax, commission;
};
// The refunds and events lists need not share an order: events are expected by day, with an
// undated refund placed on its order's day and refunds of the same day kept in id order.
struct Case {
  const char* name;
  bool shipping_in;
  Cols order;
  std::vector<Refund> refunds;  // written in this order (ids ascending)
  std::vector<Expect> events;
};

// Products 100, shipping 10, tax 8: total 118.
Cols plain(double gross = 0, double rate = 0) {
  // With both commission figures left at zero the order has no commission to take back, so a case
  // can look at the split of the bill alone.
  return {{"subtotal", Value(100.0)},      {"discount", Value(0.0)},           {"product_sales", Value(100.0)},
          {"payment_fee", Value(0.0)},     {"shipping", Value(10.0)},          {"tax", Value(8.0)},
          {"order_total", Value(118.0)},   {"commission_gross", Value(gross)}, {"commission_rate", Value(rate)},
          {"rep_pays_discount", Value(0)}, {"rep_discount", Value(0.0)}};
}
// Subtotal 100, a 15 discount paid by the sales person out of 9%: gross -6.
Cols rep_pays(double gross) {
  // With no shipping or tax, a refund is all revenue. The gross is passed in rather than worked
  // out here (9% of 100 is 9, less 15 gives -6), so that one case can put a tiny figure in its
  // place.
  return {{"subtotal", Value(100.0)},      {"discount", Value(15.0)},          {"product_sales", Value(85.0)},
          {"payment_fee", Value(0.0)},     {"shipping", Value(0.0)},           {"tax", Value(0.0)},
          {"order_total", Value(85.0)},    {"commission_gross", Value(gross)}, {"commission_rate", Value(9.0)},
          {"rep_pays_discount", Value(1)}, {"rep_discount", Value(15.0)}};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// a failure then shows the case's name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The parts of a 50 refund on the 118 bill: about 42.37 products, 4.24 shipping and 3.39 tax,
// which add up to 50. K is the same 50/118 share of a commission of 10, about 4.24.
const double R = 50.0 * 100 / 118, S = 50.0 * 10 / 118, T = 50.0 * 8 / 118, K = 10.0 * 50 / 118;

// Commission is taken back in proportion to the refund until the order's gross is used up: 118 of
// 118 takes all 10, so a later 50 takes none, while two refunds of 50 take K each. Shipping
// counted as revenue raises revenue to 50 x 110 / 118 but is still reported as its own part, so
// the parts then overlap.
const Case CASES[] = {
    {"split, shipping not revenue", false, plain(), {{Value("2026-03-02"), 50}}, {{"2026-03-02", R, S, T, 0}}},
    {"split, shipping revenue",
     true,
     plain(),
     {{Value("2026-03-02"), 50}},
     {{"2026-03-02", 50.0 * 110 / 118, S, T, 0}}},
    {"commission used up by the first refund",
     false,
     plain(10, 10),
     {{Value("2026-03-02"), 118}, {Value("2026-03-03"), 50}},
     {{"2026-03-02", 100, 10, 8, 10}, {"2026-03-03", R, S, T, 0}}},
    {"two halves take back their shares",
     false,
     plain(10, 10),
     {{Value("2026-03-03"), 50}, {Value("2026-03-02"), 50}},
     {{"2026-03-02", R, S, T, K}, {"2026-03-03", R, S, T, K}}},
    {"the undated refund goes first, dated by its order",
     false,
     plain(10, 10),
     {{Value("2026-03-02"), 50}, {Value(""), 118}, {Value(), 1}},
     {{"2026-02-10", 100, 10, 8, 10},
      {"2026-02-10", 1.0 * 100 / 118, 1.0 * 10 / 118, 1.0 * 8 / 118, 0},
      {"2026-03-02", R, S, T, 0}}},
    {"the sales person pays the discount: a negative claw-back",
     false,
     rep_pays(-6),
     {{Value("2026-03-02"), 85}, {Value("2026-03-03"), 10}},
     {{"2026-03-02", 85, 0, 0, -6}, {"2026-03-03", 10, 0, 0, 0}}},
    {"none within half a cent of zero",
     false,
     rep_pays(0.004),
     {{Value("2026-03-02"), 85}},
     {{"2026-03-02", 85, 0, 0, 0}}},
    {"an overpayment return gives no event", false, plain(10, 10), {{Value("2026-03-02"), 50, 1}}, {}},
};

}  // namespace

// RawBooks already brings in the GoogleTest fixture base, so only the parameter interface is
// added; TestWithParam would bring in that base a second time.
class RefundSplit : public kr::testing::RawBooks, public ::testing::WithParamInterface<Case> {};

TEST_P(RefundSplit, PartsOfEachRefund) {
  const Case& c = GetParam();
  if (c.shipping_in) meta("profit_shipping", "include");
  // The order is stored in capitals and its refunds in small letters, so they meet only if ids are
  // matched without regard to case.
  order(c.order, "ORD-1", Value("2026-02-10"));
  for (const Refund& r : c.refunds)
    add("refunds", {{"order_id", Value("ord-1")},
                    {"date", r.date},
                    {"amount", Value(r.amount)},
                    {"kind", Value("money")},
                    {"excess", Value(r.excess)}});
  auto events = calc::refund_events(*conn);
  // This has to stop the test on a mismatch, because the loop below indexes the expected list by
  // the position of the actual events.
  ASSERT_EQ(events.size(), c.events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    const Expect& x = c.events[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.order, "ord-1");
    EXPECT_EQ(e.day, x.day);
    EXPECT_NEAR(e.parts.revenue, x.revenue, 1e-9);
    EXPECT_NEAR(e.parts.shipping, x.shipping, 1e-9);
    EXPECT_NEAR(e.parts.tax, x.tax, 1e-9);
    EXPECT_NEAR(e.parts.commission, x.commission, 1e-9);
    EXPECT_EQ(e.parts.cogs, 0.0);
    EXPECT_FALSE(e.vials);
  }
}

// GoogleTest takes only letters, digits and underscores in a parameter name, so "split, shipping"
// becomes "split__shipping". Case names must still differ after this replacement.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, RefundSplit, ::testing::ValuesIn(CASES), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(ch) ? ch : '_';
  return n;
});

using ReturnedVials = kr::testing::RawBooks;

TEST_F(ReturnedVials, CostedAtTheLotElseTheLineEachByItsRefund) {
  order(plain(), "ORD-1", Value("2026-02-10"));
  order(plain(), "ORD-2", Value("2026-02-11"), "Cancelled");
  add("v_order_line", {{"id", Value(1)},
                       {"order_id", Value("ORD-1")},
                       {"order_date", Value("2026-02-10")},
                       {"order_status", Value("Delivered")},
                       {"unit_cost", Value(7.0)}});
  add("v_order_line", {{"id", Value(2)},
                       {"order_id", Value("ORD-2")},
                       {"order_date", Value("2026-02-11")},
                       {"order_status", Value("Cancelled")},
                       {"unit_cost", Value(7.0)}});
  add("v_lot_cost", {{"lot_id", Value("COSTED")}, {"loaded_vial_cost", Value(12.5)}});
  // A lot with a null cost makes the vial fall back to the unit cost of its order line, 7.00.
  add("v_lot_cost", {{"lot_id", Value("UNCOSTED")}, {"loaded_vial_cost", Value()}});
  // Gives back the new refund's id, which ties the returned items to it. A zero amount marked as
  // excess yields no money event, so each event seen below comes from vials.
  auto refund = [&](const char* order, Value date) {
    return add("refunds", {{"order_id", Value(order)},
                           {"date", date},
                           {"amount", Value(0.0)},
                           {"kind", Value("credit")},
                           {"excess", Value(1)}});
  };
  auto back = [&](int64_t refund, int line, int qty, const char* lot, int restock) {
    add("returned_items", {{"refund_id", Value(refund)},
                           {"order_line_id", Value(line)},
                           {"quantity", Value(qty)},
                           {"lot_id", Value(lot)},
                           {"restock", Value(restock)}});
  };
  const int64_t first = refund("ORD-1", Value("2026-03-01")), second = refund("ORD-1", Value());
  back(first, 1, 2, "COSTED", 1);                                 // 2 x 12.50
  back(first, 1, 1, "UNCOSTED", 1);                               // 1 x 7.00, the line's cost
  back(first, 1, 5, "COSTED", 0);                                 // not back in stock
  back(second, 1, 1, "COSTED", 1);                                // its own event, on the order's day
  back(refund("ORD-2", Value("2026-03-01")), 2, 3, "COSTED", 1);  // a cancelled order's
  auto events = calc::refund_events(*conn);                       // the refunds are overpayment returns: vials only
  ASSERT_EQ(events.size(), 2u);
  // Keyed by day so that the check does not depend on the order of the events. The first refund
  // comes to 2 x 12.50 + 7.00 = 32.00; the five vials not restocked add nothing.
  std::map<std::string, double> by_day;
  for (const auto& e : events) {
    EXPECT_TRUE(e.vials);
    EXPECT_EQ(e.order, "ord-1");
    EXPECT_EQ(e.items().size(), 1u);
    by_day[e.day] = e.parts.cogs;
  }
  EXPECT_EQ(by_day, (std::map<std::string, double>{{"2026-02-10", 12.5}, {"2026-03-01", 32.0}}));
  // The window drops the undated refund's 12.50, which falls on the order's day in February, and
  // leaves 32.00 of the 44.50.
  auto by_order = calc::_refunds_by_order(*conn, {"2026-03-01", "2026-03-31"});
  ASSERT_EQ(by_order.size(), 1u);
  EXPECT_EQ(by_order[0].second.cogs, 32.0);
  EXPECT_EQ(by_order[0].second.refunded, 0.0);
  EXPECT_TRUE(calc::_refunds_by_order(*conn, {"2027-01-01", ""}).empty());
}

// The amounts 1, 2, 4 and 8 give every subset its own sum, so a wrong total also tells which
// events were counted.
TEST(RefundWindow, FirstTenCharactersAndUndatedEvents) {
  auto ev = [](std::string order, std::string day, double refunded) {
    calc::RefundEvent e;
    e.order = std::move(order);
    e.day = std::move(day);
    e.parts.refunded = refunded;
    return e;
  };
  const std::vector<calc::RefundEvent> events{ev("a", "", 1), ev("a", "2026-03-01T09:00", 2), ev("b", "2026-03-31", 4),
                                              ev("b", "2026-04-01", 8)};
  // Both ends are inclusive and an empty end is open. The undated event counts only when both ends
  // are open: 15 takes everything, while an end of 2026-03-31 alone gives 2 + 4 = 6.
  const std::pair<calc::Window, double> cases[] = {
      {{"", ""}, 15},
      {{"", "2026-03-31"}, 6},
      {{"2026-03-01", ""}, 14},
      {{"2026-03-01", "2026-03-31"}, 6},
      {{"2026-03-02", "2026-03-30"}, 0},
  };
  for (const auto& [w, total] : cases)
    EXPECT_EQ(calc::refund_totals(events, w).refunded, total) << w.start << ".." << w.end;
  std::vector<std::string_view> names;
  for (const auto& [name, amount] : calc::refund_totals(events).items()) names.push_back(name);
  // Comparing whole vectors fixes the order of the parts as well as their names.
  EXPECT_EQ(names, (std::vector<std::string_view>{"revenue", "cogs", "shipping", "tax", "commission", "refunded"}));
}
