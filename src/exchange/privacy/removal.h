// kr::privacy: what removing one customer's personal details would touch.
#pragma once

#include "core/value.h"
#include "db/connection.h"

namespace kr::privacy {

// {orders, proofs, agreement_files, custom_coas, store_orders,
// ezformz_orders, owes}: the customer's orders, the payment proofs on them,
// their signed agreement files and custom COA files, the store and EZFormz
// copies of their orders, and their outstanding balance. Reads only.
Map what_is_removed(db::Connection& conn, const Value& customer_id);

}  // namespace kr::privacy
