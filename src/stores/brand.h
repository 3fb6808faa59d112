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

#include <cstdint>
#include <optional>
#include <string>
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

// The store whose own details go on a document for these orders: every one
// came from it and it has filled some in. None with one store (`several`:
// whether store_choices is non-empty, when the caller knows it), for orders
// of several stores or made here, and while no store has details of its own.
std::optional<int64_t> brand_store(db::Connection& conn, const std::vector<Value>& order_ids,
                                   std::optional<bool> several = std::nullopt);
// A copy of the settings with the store's own details in place of the
// business's (name, address, email, phone, website; its logo).
Map with_brand(db::Connection& conn, const Map& meta, int64_t store_id);
// The store's own details that are filled in: name, address, email, phone,
// website, logo_file, logo_mime, logo_ver, email_name, reply_to.
Map store_brand(db::Connection& conn, int64_t store_id);

// The remembered store's sender name and reply-to address for outgoing
// email; both none when no store is remembered.
struct Sender {
  std::optional<std::string> name;
  std::optional<std::string> reply_to;
};
Sender brand_sender(db::Connection& conn, const Map* request);

}  // namespace kr::stores
