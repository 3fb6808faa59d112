// kr::woo, what the pushes to a store share about one store order's row.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "core/value.h"
#include "db/connection.h"
#include "stores/rest.h"
#include "woo/json.h"

namespace kr::woo {

// The answer's `status` when the answer is an object and it is text; "" else.
std::string store_status(const stores::Answer& a);
// Most characters of a store's message kept on a row.
inline constexpr size_t MAX_ERROR = 500;
// The store order's push_error becomes the error's message (its first
// MAX_ERROR characters), committed.
void row_error(db::Connection& conn, const Value& woo_id, int64_t sid, const std::exception& e);

}  // namespace kr::woo
