// kr::custom_coa: the custom COA files of one order.
#pragma once

#include "core/value.h"
#include "db/connection.h"

namespace kr::custom_coa {

// The order's custom COA records (records.h) made for its present
// customer, newest first: a record made for an earlier customer of the
// order is left out. Reads only.
List for_order(db::Connection& conn, const Value& order_id);

}  // namespace kr::custom_coa
