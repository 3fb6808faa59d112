// kr::custom_coa: the custom COA files made out for one customer.
#pragma once

#include "core/value.h"
#include "db/connection.h"

namespace kr::custom_coa {

// The customer's custom COA files, newest upload first (uploaded_at, then
// id, descending): every custom_coa_files column plus customer_name, the
// order line's coa_client, coa_batch, coa_sample and coa_manufacturer, and
// the order's order_date and status (order_status). Reads only.
List for_customer(db::Connection& conn, const Value& customer_id);

}  // namespace kr::custom_coa
