// Batched reads for pages that work on many orders at once: one statement
// per 400 keys instead of one per order (the derived views recompute on
// every read, so the number of statements is what makes a page slow), and
// the one-line account of what goes in a box.
//
// Keys: absent and empty values are left out, the rest taken as text (5
// becomes "5") and de-duplicated as written, so ORD-1 and ord-1 are both
// queried. Every map is keyed by the lower-cased key (text::lower): look
// rows up with the lower-cased id you hold. The readers only read.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::shipping {

// Each reader below runs one statement however many keys it is given.

// The sources rows_by_key may read, each with its key column. The names
// are the code's own, never text from outside.
enum class Source {
  v_order,    // the view v_order by order_id
  customers,  // the table customers by customer_id
};

using RowsByKey = std::unordered_map<std::string, db::Row>;
using LinesByOrder = std::unordered_map<std::string, std::vector<db::Row>>;

// Every row of `source` whose key column is among `values`, by its key
// lower-cased (a later row whose key lowers alike replaces an earlier one).
// Keys without a row have no entry.
RowsByKey rows_by_key(db::Connection& conn, Source source, const std::vector<Value>& values);
// Customers (every column of the table) with ruo_date, ruo_method and
// ruo_version of their latest research-use agreement (latest date, an
// undated one lowest; then the highest id), by customer_id lower-cased.
RowsByKey customers_by_id(db::Connection& conn, const std::vector<Value>& values);
// Every requested order (lower-cased) -> its v_order_line rows in line
// order; an order without lines has an empty list.
LinesByOrder lines_by_order(db::Connection& conn, const std::vector<Value>& order_ids);

// What goes in the box: quantities summed per name (product_name, else sku,
// else "item") in the order names first appear, as "2 × Name" joined by
// ", "; service lines and lines of no quantity left out. "" when nothing is
// packed. Each line needs is_service, quantity, product_name and sku.
std::string items_text(const std::vector<db::Row>& lines);
// A quantity as text: "2" when whole (none, 0 and "" give "0"), else two
// decimals ("2.50"). Throws kr::Error for text that is not a number.
std::string calc_qty(const Value& v);

}  // namespace kr::shipping
