/*
 * Loads the settings record, edits it as a JSON object and writes it back whole, so a change saved
 * between a caller's _meta and its _save is overwritten.
 */
#include "stores/ezformz_record.h"

#include "core/json.h"
#include "db/db.h"

namespace kr::stores::ezformz {

Record _meta(db::Connection& conn) {
  const std::string text = db::get_meta(conn, _SETTINGS_KEY).text_or_empty();
  if (text.empty()) return Record::object();
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return Record::object();
  return std::move(*parsed);
}

void _save(db::Connection& conn, const Record& s) {
  if (!s.is_object() || s.empty()) {
    db::set_meta(conn, _SETTINGS_KEY, Value());
    return;
  }
  db::set_meta(conn, _SETTINGS_KEY, Value(json::dumps(s)));
}

void reset_gates(db::Connection& conn, Record* s) {
  Record read;
  Record* r = s;
  if (!r) {
    read = _meta(conn);
    r = &read;
  }
  for (const char* gate : {"stock_ok", "prices_ok", "coupons_ok"}) r->erase(gate);
  // These rows go at once even when the caller holds the record, so until that caller saves, the
  // stored record keeps its old confirmations.
  for (const char* compare : {STOCK_COMPARE, PRICE_COMPARE, COUPON_COMPARE}) db::set_meta(conn, compare, Value());
  if (!s) _save(conn, read);
}

}  // namespace kr::stores::ezformz
