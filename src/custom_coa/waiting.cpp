#include <string>

#include "core/clock.h"
#include "custom_coa/custom_coa.h"

namespace kr::custom_coa {

std::vector<db::Row> waiting_lines(db::Connection& conn, std::optional<int> older_than_days) {
  std::string sql =
      "SELECT ol.id AS line_id, ol.order_id, ol.coa_client, ol.coa_batch, ol.coa_sample, ol.coa_manufacturer, "
      "o.order_date, o.customer_id, c.name AS customer_name "
      "FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id "
      "LEFT JOIN customers c ON c.customer_id = o.customer_id "
      "WHERE ol.custom_coa = 1 AND COALESCE(ol.coa_handled_at, '') = '' "
      // A file made for a customer the order had before doesn't stand for
      // the present one's certificate: the line still waits.
      "AND NOT EXISTS (SELECT 1 FROM custom_coa_files f WHERE f.order_line_id = ol.id "
      "AND f.customer_id IS o.customer_id) "
      "AND COALESCE(o.status, '') <> 'Cancelled'";
  db::Params args;
  if (older_than_days) {
    sql += " AND COALESCE(o.order_date, '') <> '' AND o.order_date <= ?";
    args.emplace_back(clock::iso(clock::add_days(clock::today_day(), -*older_than_days)));
  }
  sql += " ORDER BY o.order_date, ol.order_id, ol.seq, ol.id";
  return conn.execute(sql, args).fetchall();
}

}  // namespace kr::custom_coa
