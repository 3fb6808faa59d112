// kr::orders, an order's packing photos: the files in the photo store and
// their order_photos rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access/viewer.h"
#include "core/value.h"
#include "db/connection.h"
#include "files/files.h"

namespace kr::orders {

// The order's id as stored, or none for an unknown order.
std::optional<Value> stored_order_id(db::Connection& conn, const std::string& order_id);

// The photo of that number on that order, or none: a photo is only ever
// reached through its own order.
std::optional<Value> photo_row(db::Connection& conn, const std::string& order_id, int64_t pid);

// The order's photos (id, filename, size_bytes, uploaded_at, uploaded_by)
// in the order added.
List order_photos(db::Connection& conn, const Value& order_id);

// What adding photos did: how many were added, and for each file left out
// its name and why ("a.jpg is already on this order.").
struct PhotosAdded {
  int added = 0;
  std::vector<std::string> problems;
};
// Files each posted photo (in the order posted) in the order's folder of the
// photo store and records it as uploaded by `viewer` (empty text for no
// one named). A file the store refuses, or one already on the order (same
// SHA-256; no stray copy is left behind), is a problem and the others are
// still added. Commits, also when nothing was added.
PhotosAdded add_photos(db::Connection& conn, const Value& order_id, const std::vector<files::Upload>& photos,
                       const access::Viewer& viewer);

// Removes the photo row `photo` (a photo_row) and commits; its file goes
// too when no other row names it.
void delete_photo(db::Connection& conn, const Value& photo);

}  // namespace kr::orders
