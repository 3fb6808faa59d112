/*
 * Reads lots, supplier orders and products afresh on each call and folds the rows into maps and
 * structs in memory. The vials expected from lots seed the on-order map, which low_stock lays over
 * its list by SKU. what_if stands apart and adds up its totals in one pass over the sellable lots.
 */
#include "calc/stock/reorder.h"

#include "db/db.h"
#include "db/kept.h"
#include "vocab/vocab.h"

namespace kr::calc {

std::map<std::string, double> expected_vials(db::Connection& conn) {
  std::map<std::string, double> out;
  for (const auto& r : conn.execute("SELECT sku, SUM(vials_received) FROM lots WHERE status = 'On Order' GROUP BY sku"))
    out[r[0].str()] += num_or(r[1]);
  return out;
}

std::map<std::string, double> on_order_vials(db::Connection& conn) {
  std::map<std::string, double> out = expected_vials(conn);
  // The two-argument MAX works line by line, so an over-received line can't cancel another's
  // shortfall: 10 kits ordered with 12 received and 5 ordered with 2 received give 0 + 3 = 3 kits,
  // not 1.
  for (const auto& r : conn.execute("SELECT l.sku, SUM(MAX(l.kits - l.kits_received, 0)) FROM v_supplier_order_line l "
                                    "JOIN supplier_orders o ON o.id = l.order_id WHERE o.status = 'Placed' GROUP BY "
                                    "l.sku"))
    out[r[0].str()] += num_or(r[1]) * vocab::VIALS_PER_KIT;
  return out;
}

std::vector<ReorderRow> low_stock(db::Connection& conn) {
  std::vector<ReorderRow> out;
  for (const auto& r : conn.execute("SELECT s.sku, s.product_name, s.vials_free AS vials_on_hand, "
                                    "s.reorder_point_vials, COALESCE(s.vials_free, 0) - "
                                    "COALESCE(s.reorder_point_vials, 0) AS margin FROM v_sku s WHERE " +
                                    LOW_STOCK.text() + " ORDER BY margin, s.sku"))
    out.push_back({r[0], r[1], r[2], r[3], num_or(r[4]), 0.0});
  auto coming = on_order_vials(conn);
  for (auto& row : out)
    if (auto it = coming.find(row.sku.str()); it != coming.end()) row.on_order = it->second;
  return out;
}

int64_t reorder_points_configured(db::Connection& conn) {
  return static_cast<int64_t>(
      num_or(_one(conn, "SELECT COUNT(*) FROM products WHERE reorder_point_vials IS NOT NULL")));
}

WhatIf what_if(db::Connection& conn, double discount_pct) {
  // At 20 percent off the factor is 0.8, so 10 vials at retail 50 and cost 30 bring 400 gross, 100
  // profit and a margin of 0.25.
  const double factor = 1.0 - discount_pct / 100.0;
  const std::string marks = db::placeholders(vocab::NON_SELLABLE_STATUSES.size());
  db::Params args;
  for (const auto& s : vocab::NON_SELLABLE_STATUSES) args.emplace_back(s);
  WhatIf w;
  w.discount_pct = discount_pct;
  for (const auto& r : conn.execute(
           "SELECT l.*, p.retail_price AS rp FROM v_lot l LEFT JOIN products p ON p.sku = "
           "l.sku WHERE l.status NOT IN (" +
               marks + ") AND l.vials_available > 0 AND COALESCE(l.not_for_sale, 0) = 0 ORDER BY l.sku, l.lot_id",
           args)) {
    double vials = num_or(r["vials_available"]);
    double cost = vials * num_or(r["loaded_vial_cost"]);
    const Value& rp = r["rp"];
    // A missing retail price is not a price of 0: a lot priced 0 stays in the rows with its cost
    // as a loss, while a lot without a price keeps its cost out of the totals and so out of the
    // margin.
    if (rp.is_null()) {
      w.excluded.push_back({r["lot_id"], r["sku"], r["product_name"], vials, cost});
      w.excluded_vials += vials;
      w.excluded_cost += cost;
      continue;
    }
    double price = num_or(rp);
    double gross = vials * price * factor;
    w.rows.push_back(
        {r["lot_id"], r["sku"], r["product_name"], vials, price, price * factor, gross, cost, gross - cost});
    w.total_vials += vials;
    w.total_gross += gross;
    w.total_cost += cost;
  }
  w.total_profit = w.total_gross - w.total_cost;
  w.total_margin = w.total_gross != 0 ? w.total_profit / w.total_gross : 0.0;
  return w;
}

}  // namespace kr::calc
