// Catalog-wide stock questions: the vials already coming in, the products at
// or below their reorder point, and what sellable stock would bring at a
// discount off retail. All read only; nothing is rounded here.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "calc/base/base.h"

namespace kr::calc {

// SKU (as the rows give it) -> vials on order: On Order lots' expected vials
// plus the kits still to come on Placed supplier orders (never below 0 per
// line), at VIALS_PER_KIT vials a kit.
std::map<std::string, double> on_order_vials(db::Connection& conn);

// SKU (as the lots give it) -> the vials its lots still On Order are
// expected to bring (their vials received). Such a lot holds no stock until
// it comes in; pages show these beside the stock on hand as not in yet.
std::map<std::string, double> expected_vials(db::Connection& conn);

struct ReorderRow {
  Value sku, product_name;
  Value vials_on_hand;        // the product's free vials
  Value reorder_point_vials;  // null when none is set
  double margin = 0;          // free vials less the reorder point (each none as 0)
  double on_order = 0;
};
// The condition over a v_sku row `s` of a product at or below its reorder
// point: for sale, not a testing service, not marked not to reorder, free
// stock at or below the reorder point (none counting 0).
inline const SqlFragment LOW_STOCK =
    "s.product_type <> 'Testing service' AND s.not_for_sale = 0 AND s.no_reorder = 0 "
    "AND s.vials_free <= COALESCE(s.reorder_point_vials, 0)";

// Products for sale, not a testing service, not marked not to reorder, whose
// free stock is at or below their reorder point (none counting 0): most
// short first, ties by SKU. This list and the dashboard's count are one test.
std::vector<ReorderRow> low_stock(db::Connection& conn);

// How many products have a reorder point set.
int64_t reorder_points_configured(db::Connection& conn);

struct ValuedLot {
  Value lot_id, sku, product_name;
  double vials = 0, retail_price = 0, unit_at_discount = 0, gross = 0, cost = 0, profit = 0;
};
struct UnvaluedLot {
  Value lot_id, sku, product_name;
  double vials = 0, cost = 0;
};
struct WhatIf {
  double discount_pct = 0;
  std::vector<ValuedLot> rows;
  std::vector<UnvaluedLot> excluded;  // lots whose product has no retail price
  double total_vials = 0, total_gross = 0, total_cost = 0, total_profit = 0;
  double total_margin = 0;  // profit / gross as a fraction; 0.0 when gross is 0
  double excluded_vials = 0, excluded_cost = 0;
};
// Every sellable lot (Available or Reserved, vials to give, product for
// sale) valued at retail less `discount_pct` percent, in SKU then lot order.
// The range is the caller's to check (0 to 100).
WhatIf what_if(db::Connection& conn, double discount_pct);

}  // namespace kr::calc
