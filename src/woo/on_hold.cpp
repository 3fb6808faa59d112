// The on-hold list of a store.
#include "woo/on_hold.h"

#include <algorithm>

#include "core/clock.h"
#include "core/json.h"
#include "db/db.h"
#include "stores/woo.h"
#include "woo/moments.h"
#include "woo/record.h"

namespace kr::woo {

namespace {

// Keeps the store orders still on hold as one JSON object in the store's meta, keyed by order id.
// A note reads the whole list, drops aged entries, adds or removes the one order, and writes the
// list back in a single step. Each entry is built afresh from the order, so its date moves to
// today whenever the order is noted and still qualifies.
Json entry(const Json& w) {
  Json items = Json::array();
  const Json& lines = field(w, "line_items");
  if (lines.is_array())
    for (const Json& li : lines) {
      if (!li.is_object()) continue;
      Json item = Json::object();
      for (const char* k : {"sku", "product_id", "variation_id", "quantity", "name"}) item[k] = field(li, k);
      items.push_back(std::move(item));
    }
  Json e = Json::object();
  e["at"] = clock::today();
  e["number"] = order_number(w);
  e["items"] = std::move(items);
  return e;
}

}  // namespace

Json on_hold(db::Connection& conn) {
  const std::string text = db::get_meta(conn, stores::_mkey(conn, "woo_on_hold")).text_or_empty();
  if (text.empty()) return Json::object();
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return Json::object();
  return *parsed;
}

void _note_on_hold(db::Connection& conn, const Json& w, const std::vector<std::string>& wanted,
                   const std::string& start) {
  Json list = on_hold(conn);
  const std::string key = id_key(field(w, "id"));
  const std::string created = text_head(field(w, "date_created"), 10);
  const bool keep = text_field(w, "status") == "on-hold" &&
                    std::find(wanted.begin(), wanted.end(), "on-hold") == wanted.end() && !created.empty() &&
                    created >= start && !_row(conn, field(w, "id"));

  // An entry dated exactly ON_HOLD_DAYS ago stays and one a day older goes. ISO dates sort as text
  // in date order, so plain string comparison is enough here.
  const std::string cutoff = clock::iso(clock::add_days(clock::today_day(), -ON_HOLD_DAYS));
  // Keys are collected first because erasing from the list while looping over it would invalidate
  // the loop.
  std::vector<std::string> old;
  for (const auto& [k, e] : list.items()) {
    const Json& at = field(e, "at");
    if (!at.is_string() || at.get<std::string>() < cutoff) old.push_back(k);
  }
  if (!keep && !list.contains(key) && old.empty()) return;

  for (const auto& k : old) list.erase(k);
  // This runs after the aged entries are dropped, so an order that had aged out but is on hold
  // again returns with today's date.
  if (keep)
    list[key] = entry(w);
  else
    list.erase(key);
  const std::string mkey = stores::_mkey(conn, "woo_on_hold");
  db::set_meta(conn, mkey, list.empty() ? Value() : Value(json::dumps(list)));
}

}  // namespace kr::woo
