// The links of the Audit Log tab: which record each logged id names.
#pragma once

#include "core/value.h"
#include "db/connection.h"
#include "web/app.h"

namespace kr::pages::routes_settings {

// For the ids the rows' `target`s name (split at commas, trimmed, each once,
// case kept): id as logged -> [label, address, name] of the first record
// kind whose key equals it, ASCII case aside (an order before a customer, a
// lot before a product). An order's name is "for " and its customer's. An
// id naming no record has no entry. At most five statements, none without
// ids.
Map _activity_records(const web::App& app, db::Connection& c, const List& rows);

}  // namespace kr::pages::routes_settings
