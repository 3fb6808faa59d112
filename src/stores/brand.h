// The store brand of a request's documents: for orders that all came from
// one connected store with details of its own, that store's name, address
// and logo go on the documents in place of the company's. The store is
// remembered on the request (web::Request::g, key "brand_store"), never on
// the thread, so the next request served by the same worker starts clean.
//
// Stores send no details of their own yet, so no store is ever remembered:
// every document carries the company's details, which is the true answer
// for a business with a single store.
#pragma once

#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::stores {

// Remembers, for the rest of the current request, the store whose details
// go on documents for these orders, and returns it (none while no store has
// details of its own). Outside a request it does nothing and returns none.
Value brand_for(db::Connection& conn, const std::vector<Value>& order_ids);

// The settings map with the remembered store's details in place of the
// company's; the map unchanged when no store is remembered or outside a
// request. Reads only.
Map brand_meta(db::Connection& conn, Map settings);

}  // namespace kr::stores
