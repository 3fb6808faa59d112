// kr::custom_coa: the custom COA files of one order.
#pragma once

#include "core/value.h"
#include "db/connection.h"

namespace kr::custom_coa {

// The order's custom_coa_files rows made for its present customer (a row
// made for an earlier customer of the order is left out), by id. Reads
// only.
List for_order(db::Connection& conn, const Value& order_id);

}  // namespace kr::custom_coa
