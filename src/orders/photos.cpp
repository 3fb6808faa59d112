/*
 * Pairs each stored photo file with an order_photos row. add_photos lets the store write the file
 * first, because the record it gives back carries the hash and stored name the row needs, and
 * commits once after the last photo. delete_photo goes the other way, row first and file second,
 * so no committed row is left naming a file that is gone. The lookups only read.
 */
#include "orders/photos.h"

#include "core/clock.h"
#include "files/access.h"
#include "files/kinds.h"
#include "helpers/stored.h"

namespace kr::orders {

namespace {

const std::filesystem::path& photo_root() { return files::roots()->photo; }

}  // namespace

std::optional<Value> stored_order_id(db::Connection& conn, const std::string& order_id) {
  auto found = conn.execute("SELECT order_id FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!found) return std::nullopt;
  return (*found)["order_id"];
}

std::optional<Value> photo_row(db::Connection& conn, const std::string& order_id, int64_t pid) {
  auto row = conn.execute("SELECT * FROM order_photos WHERE id = ? AND order_id = ?", {Value(pid), Value(order_id)})
                 .fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

List order_photos(db::Connection& conn, const Value& order_id) {
  return conn
      .execute(
          "SELECT id, filename, size_bytes, uploaded_at, uploaded_by FROM order_photos WHERE order_id = ? "
          "ORDER BY id",
          {order_id})
      .fetchall_values();
}

PhotosAdded add_photos(db::Connection& conn, const Value& order_id, const std::vector<files::Upload>& photos,
                       const access::Viewer& viewer) {
  const Value who = Value(viewer.recorded_name().value_or(""));
  const std::string id = order_id.text_or_empty();
  PhotosAdded out;
  for (const auto& up : photos) {
    const std::string name = up.filename.value_or("");
    files::Record rec;
    try {
      rec = files::save_photo(id, up);
    } catch (const files::UploadError& e) {
      out.problems.push_back(name + ": " + e.what());
      continue;
    }
    // The hash is known only once the file is stored, so the duplicate check comes after the
    // write. It also sees rows inserted earlier in this loop: the same picture posted twice in one
    // go is added once and noted once.
    if (conn.execute("SELECT 1 FROM order_photos WHERE order_id = ? AND sha256 = ?", {order_id, Value(rec.sha256)})
            .fetchone()) {
      // A stored file may be shared, so the copy goes only when no row of any order names it.
      // Dropping it unasked could take the file from the photo already there.
      if (!conn.execute("SELECT 1 FROM order_photos WHERE stored_name = ?", {Value(rec.stored_name)}).fetchone())
        files::delete_file(rec.stored_name, photo_root());
      out.problems.push_back(name + " is already on this order.");
      continue;
    }
    Map row = rec.to_map();
    conn.execute(
        "INSERT INTO order_photos (order_id, filename, stored_name, mime, size_bytes, sha256, uploaded_at, "
        "uploaded_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {order_id, row.get("filename"), row.get("stored_name"), row.get("mime"), row.get("size_bytes"),
         row.get("sha256"), Value(clock::now_iso()), who});
    ++out.added;
  }
  conn.commit();
  return out;
}

void delete_photo(db::Connection& conn, const Value& photo) {
  conn.execute("DELETE FROM order_photos WHERE id = ?", {photo.get("id")});
  conn.commit();
  // The file goes once the row is gone for good (the store then removes the
  // order's folder when it is empty).
  helpers::drop_if_unnamed(conn, helpers::Stored::packing_photo, photo.get("stored_name"), photo_root());
}

}  // namespace kr::orders
