// Waiting order lines given the lots opening stock made.
#include "lots/opening.h"

#include <utility>
#include <vector>

#include "calc/store.h"
#include "db/db.h"
#include "lots/lots.h"
#include "orders/lines.h"

namespace kr::lots {

int64_t _give_waiting_lines(db::Connection& c) {
  auto open = db::books_unlocked(c);
  const auto lines = c.execute(
                          "SELECT ol.id, ol.sku, ol.quantity, ol.order_id FROM order_lines ol "
                          "JOIN orders o ON o.order_id = ol.order_id WHERE COALESCE(ol.lot_id, '') = '' "
                          "AND o.status = 'Pending' AND COALESCE(o.ship_date, '') = '' "
                          "AND COALESCE(ol.sku, '') <> '' AND o.sales_person_id IS NULL "
                          "ORDER BY o.order_date, o.order_id, ol.seq")
                         .fetchall();
  int64_t given = 0;
  for (const auto& line : lines) {
    const double quantity = figure(line["quantity"]);
    const auto picks =
        orders::_allocate(c, line["sku"], quantity, calc::order_store(c, line["order_id"].str()), std::nullopt, false);
    if (!picks || picks->empty()) continue;
    double covered = 0;
    for (const auto& p : *picks) covered += p.vials;
    if (covered <= SLACK) continue;
    c.execute("UPDATE order_lines SET lot_id = ?, quantity = ? WHERE id = ?",
              {Value(picks->front().lot_id), Value(picks->front().vials), line["id"]});
    std::vector<std::pair<Value, double>> copies;
    for (size_t i = 1; i < picks->size(); ++i) copies.emplace_back(Value((*picks)[i].lot_id), (*picks)[i].vials);
    if (quantity - covered > SLACK) copies.emplace_back(Value(), quantity - covered);
    for (const auto& [lot, vials] : copies)
      c.execute(
          "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity, price_override, price_list_price, "
          "kit_size, retail_at_sale) SELECT order_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM order_lines "
          "WHERE order_id = ol.order_id), sku, ?, ?, price_override, price_list_price, kit_size, retail_at_sale "
          "FROM order_lines ol WHERE id = ?",
          {lot, Value(vials), line["id"]});
    ++given;
  }
  return given;
}

}  // namespace kr::lots
