// What stops a store order coming in: the line items the current store's
// product matching can't place. The order intake keeps its rows in
// woo_orders; the home pages ask this of each waiting one.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::stores {

// (item key, item name, why).
using Problem = std::tuple<std::string, std::string, std::string>;

// The unplaced line items of one decoded store order, for the current store
// (using_store): why is "SKU {} isn't in your Catalog" or "it has no SKU in
// the store"; the name is the item's own or "a product". An order with no
// line items gives ('', '', "it has no products"); one that can come in
// cleanly gives nothing. Throws kr::Error on an order that isn't a record.
std::vector<Problem> problems(db::Connection& conn, const Value& order);

// The value as a number rounded to two decimals; 0 when it is empty or
// can't be read as a number.
double _money(const Value& v);

}  // namespace kr::stores
