// kr::custom_coa: the custom COA files made out for one customer.
#pragma once

#include "core/value.h"
#include "db/connection.h"

namespace kr::custom_coa {

// Every custom COA record (records.h) of the customer, whatever order it is
// linked to, newest upload first. Reads only.
List for_customer(db::Connection& conn, const Value& customer_id);

}  // namespace kr::custom_coa
