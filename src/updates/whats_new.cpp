/*
 * Keeps the what's-new note as JSON text in a meta key: one function writes it from a manifest,
 * the other returns it only while the running version matches the note's stamp.
 */
#include "updates/whats_new.h"

#include "core/json.h"
#include "db/connection.h"
#include "db/db.h"
#include "updates/documents.h"
#include "updates/feed.h"

namespace kr::updates {

void remember_whats_new(db::Connection& conn, const Json& manifest, const std::optional<std::string>& from_stamp) {
  Json record = Json::object();
  record["stamp"] = manifest.value("stamp", Json());
  record["from"] = from_stamp ? Json(*from_stamp) : Json();
  const Json notes = manifest.value("notes", Json());
  record["notes"] = json::truthy(notes) ? notes : Json::array();
  // Both keys are set before the single commit, so the note and the cleared offer are saved
  // together.
  db::set_meta(conn, "update_whats_new", Value(json::dumps(record)));
  db::set_meta(conn, "update_available", Value());
  conn.commit();
}

std::optional<Json> whats_new(db::Connection& conn) {
  const auto text = _meta(conn, "update_whats_new");
  if (!text) return std::nullopt;
  auto record = json::parse(*text);
  if (!record || !json::truthy(*record) || !record->is_object()) return std::nullopt;
  const Current cur = current();
  // Without this test, a note with no readable version would equal a copy with none and be shown.
  if (!cur.version) return std::nullopt;
  const Json stamp = record->value("stamp", Json());
  const auto version = stamp.is_string() ? version_of(stamp.get_ref<const std::string&>()) : std::nullopt;
  if (version != cur.version) return std::nullopt;
  return *record;
}

}  // namespace kr::updates
