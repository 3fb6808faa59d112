// The reorder list, the vials on order and the what-if valuation, on a real
// database made from the shipped schema.
#include "calc/stock/reorder.h"

#include <gtest/gtest.h>

#include "calc/base/base.h"
#include "calc/stock_fixture.h"

namespace calc = kr::calc;
using kr::Value;
using kr::stocktest::StockTest;

namespace {

// Fills the fixture's database with products, lots and supplier orders, then calls the
// calculations on its connection and compares the rows and totals they return. The first test
// reads one set of records through three functions, so the vials on order shown in the list must
// agree with the separate per-product map. The what-if tests run the same lots at several
// discounts and follow the figures from single rows to totals. Row order is part of what is
// checked, because rows are compared by index.
struct Reorder : StockTest {};

TEST_F(Reorder, LowStockListsTheShortestFirstWithWhatIsOnOrder) {
  product("P1", {{"reorder_point_vials", 10}});
  product("P2");  // no reorder point and no stock
  product("P3", {{"reorder_point_vials", 5}});
  product("P7", {{"reorder_point_vials", 5}});
  product("P8", {{"reorder_point_vials", 5}});  // above its point
  product("P4", {{"reorder_point_vials", 100}, {"product_type", "Testing service"}});
  product("P5", {{"reorder_point_vials", 100}, {"not_for_sale", 1}});
  product("P6", {{"reorder_point_vials", 100}, {"no_reorder", 1}});
  add("supplier_orders", {{"id", 1}, {"status", "Placed"}});
  add("supplier_orders", {{"id", 2}, {"status", "Open"}});
  add("supplier_orders", {{"id", 3}, {"status", "Received"}});
  // The expected figures fit ten vials to a kit. P1's single kit is matched by the 10 vials of L1,
  // which leaves 0 still to come. The line ids are kept so that the lots below can be tied to the
  // line they arrived on.
  int64_t full = add("supplier_order_lines", {{"order_id", 1}, {"sku", "P1"}, {"kits", 1}});
  int64_t part = add("supplier_order_lines", {{"order_id", 1}, {"sku", "P2"}, {"kits", 3}});
  int64_t over = add("supplier_order_lines", {{"order_id", 1}, {"sku", "P3"}, {"kits", 1}});
  add("supplier_order_lines", {{"order_id", 2}, {"sku", "P7"}, {"kits", 5}});
  add("supplier_order_lines", {{"order_id", 3}, {"sku", "P7"}, {"kits", 5}});
  lot("L1", "P1", 10, {{"supplier_order_line_id", full}});
  // P2 has 3 kits, or 30 vials, ordered and 10 arrived here, which leaves 20. The On Order lot L2B
  // is tied to no line and adds its own 20, making 40. Quarantined vials count as arrived but not
  // as on hand, so P2 still shows 0 on hand.
  lot("L2", "P2", 10, {{"status", "Quarantine"}, {"supplier_order_line_id", part}});
  lot("L2B", "P2", 20, {{"status", "On Order"}});
  lot("L3", "P3", 2);
  // 20 vials arrived against a line for 10. The excess must stop at 0, not turn into -10 on order.
  lot("L3B", "P3", 20, {{"status", "Quarantine"}, {"supplier_order_line_id", over}});
  lot("L7", "P7", 2);
  lot("L8", "P8", 6);
  // One vial against a point of 100 would put these products at the top of the list, so just their
  // type or flag keeps them off it.
  for (const char* sku : {"P4", "P5", "P6"}) lot(std::string("L") + sku, sku, 1);

  auto rows = calc::low_stock(*conn);
  struct Want {
    const char* sku;
    double on_hand, margin, on_order;
  } want[] = {{"P3", 2, -3, 0}, {"P7", 2, -3, 0}, {"P1", 10, 0, 0}, {"P2", 0, 0, 40}};
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].sku.str(), want[i].sku);
    EXPECT_EQ(calc::num_or(rows[i].vials_on_hand), want[i].on_hand) << want[i].sku;
    EXPECT_EQ(rows[i].margin, want[i].margin) << want[i].sku;
    EXPECT_EQ(rows[i].on_order, want[i].on_order) << want[i].sku;
  }
  EXPECT_TRUE(rows[3].reorder_point_vials.is_null());

  auto coming = calc::on_order_vials(*conn);
  // P1 and P3 keep a key with 0 because their order is Placed. P7 has no key, since its orders are
  // Open and Received.
  EXPECT_EQ(coming, (std::map<std::string, double>{{"P1", 0}, {"P2", 40}, {"P3", 0}}));
  // Counts the products that have a point set, including P4, P5 and P6, which the list leaves out.
  EXPECT_EQ(calc::reorder_points_configured(*conn), 7);
}

TEST_F(Reorder, WhatIfValuesSellableLotsAtTheDiscount) {
  product("A", {{"retail_price", 5.0}});
  product("NP");  // no retail price
  product("Z", {{"retail_price", 0.0}});
  product("NFS", {{"retail_price", 9.0}, {"not_for_sale", 1}});
  lot("A1", "A", 10, {{"vial_cost", 2.0}});
  lot("A2", "A", 4, {{"status", "Reserved"}});  // no cost: all profit
  // Quarantined lots and products not for sale appear neither in the rows nor among the excluded
  // lots.
  lot("AQ", "A", 5, {{"status", "Quarantine"}});
  lot("NP1", "NP", 2, {{"vial_cost", 1.0}});
  lot("GHOST1", "GHOST", 3, {{"vial_cost", 1.0}});  // no product at all
  lot("Z1", "Z", 1, {{"vial_cost", 1.0}});
  lot("NFS1", "NFS", 1);

  auto w = calc::what_if(*conn, 30);
  ASSERT_EQ(w.rows.size(), 3u);
  EXPECT_EQ(w.rows[0].lot_id.str(), "A1");
  // 30 percent off 5.00 is 3.50, so the 10 vials of A1 gross 35 against a cost of 20.
  EXPECT_DOUBLE_EQ(w.rows[0].unit_at_discount, 3.5);
  EXPECT_DOUBLE_EQ(w.rows[0].gross, 35);
  EXPECT_DOUBLE_EQ(w.rows[0].cost, 20);
  EXPECT_DOUBLE_EQ(w.rows[0].profit, 15);
  EXPECT_EQ(w.rows[1].lot_id.str(), "A2");
  EXPECT_DOUBLE_EQ(w.rows[1].profit, w.rows[1].gross);
  EXPECT_EQ(w.rows[2].lot_id.str(), "Z1");  // a price of 0 is a price
  EXPECT_DOUBLE_EQ(w.rows[2].profit, -1);
  EXPECT_DOUBLE_EQ(w.total_vials, 15);
  // A1 gives 35, A2 gives 4 x 3.5 = 14 and Z1 gives 0. Margin is total profit over total gross, 28
  // / 49.
  EXPECT_DOUBLE_EQ(w.total_gross, 49);
  EXPECT_DOUBLE_EQ(w.total_cost, 21);
  EXPECT_DOUBLE_EQ(w.total_profit, 28);
  EXPECT_DOUBLE_EQ(w.total_margin, 28.0 / 49);
  ASSERT_EQ(w.excluded.size(), 2u);
  EXPECT_EQ(w.excluded[0].lot_id.str(), "GHOST1");
  EXPECT_EQ(w.excluded[1].lot_id.str(), "NP1");
  EXPECT_DOUBLE_EQ(w.excluded_vials, 5);
  // GHOST1 costs 3 and NP1 costs 2. Neither has a price, so they stay out of the totals above.
  EXPECT_DOUBLE_EQ(w.excluded_cost, 5);

  auto free = calc::what_if(*conn, 100);
  EXPECT_DOUBLE_EQ(free.total_gross, 0);
  EXPECT_DOUBLE_EQ(free.total_profit, -21);
  // With nothing grossed there is no ratio to take, so the margin is 0 although the loss is the
  // full cost of 21.
  EXPECT_EQ(free.total_margin, 0.0);
  EXPECT_DOUBLE_EQ(calc::what_if(*conn, 0).rows[0].unit_at_discount, 5);
}

TEST_F(Reorder, WhatIfWithNoSellableStockIsAllZero) {
  auto w = calc::what_if(*conn, 50);
  EXPECT_TRUE(w.rows.empty());
  EXPECT_TRUE(w.excluded.empty());
  EXPECT_EQ(w.total_gross, 0);
  EXPECT_EQ(w.total_margin, 0.0);
  EXPECT_EQ(w.discount_pct, 50);
}

}  // namespace
