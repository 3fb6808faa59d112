/*
 * Delegates to files_where, with Where::by_order making the id select by order.
 */
#include "custom_coa/for_order.h"

#include "custom_coa/records.h"

namespace kr::custom_coa {

List for_order(db::Connection& conn, const Value& order_id) { return files_where(conn, Where::by_order, order_id); }

}  // namespace kr::custom_coa
