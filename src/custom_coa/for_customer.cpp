// The custom COA files of one customer, with their order line and order.
#include "custom_coa/for_customer.h"

namespace kr::custom_coa {

List for_customer(db::Connection& conn, const Value& customer_id) {
  List out;
  for (const auto& r : conn.execute("SELECT f.*, c.name AS customer_name, l.coa_client, l.coa_batch, l.coa_sample, "
                                    "l.coa_manufacturer, o.order_date, o.status AS order_status "
                                    "FROM custom_coa_files f LEFT JOIN customers c ON c.customer_id = f.customer_id "
                                    "LEFT JOIN order_lines l ON l.id = f.order_line_id "
                                    "LEFT JOIN orders o ON o.order_id = f.order_id "
                                    "WHERE f.customer_id = ? ORDER BY f.uploaded_at DESC, f.id DESC",
                                    {customer_id})
                           .fetchall())
    out.push_back(r.to_value());
  return out;
}

}  // namespace kr::custom_coa
