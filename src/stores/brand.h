// The store brand of a request's documents: for orders that all came from
// one connected store with details of its own, that store's name, address
// and logo go on the documents in place of the company's. The store is
// remembered in the request's own storage (web::Request::g, key
// "brand_store"), which the caller hands over, never on the thread, so the
// next request served by the same worker starts clean. Outside a request
// the caller hands over none.
//
// Stores send no details of their own yet, so no store is ever remembered:
// every document carries the company's details, which is the true answer
// for a business with a single store.
#pragma once

#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::stores {

// Remembers in `request` (none outside a request: nothing happens) the
// store whose details go on documents for these orders for the rest of the
// request, and returns it (none while no store has details of its own).
Value brand_for(db::Connection& conn, const std::vector<Value>& order_ids, Map* request);

// The settings map with the store remembered in `request` in place of the
// company's details; the map unchanged when none is remembered or outside a
// request. Reads only.
Map brand_meta(db::Connection& conn, Map settings, const Map* request);

}  // namespace kr::stores
