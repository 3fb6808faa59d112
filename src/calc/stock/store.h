// Whether a lot sold under one store may go on an order (the order's store
// is stores::order_store). A lot with no store_id is sold under every store;
// an order made here belongs to none and may take any lot. Reads only, and
// turns a failing look-up into "no objection" rather than failing the page
// that asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace kr::calc {

// Why the lot can't go on the order, in lower case for the caller's own
// sentence ("lot B-17 is sold under Main shop only, and this order is from
// Store 2"), or none when it may.
std::optional<std::string> lot_wrong_store(db::Connection& conn, std::string_view lot_id, std::string_view order_id);

}  // namespace kr::calc
