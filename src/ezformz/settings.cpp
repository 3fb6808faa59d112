/*
 * Reads and changes the EZFormz connection's settings, kept as one JSON record that _meta loads
 * and _save stores. The small readers give absent or odd values a default, and both settings() and
 * save_settings() use them, so the tab and the change checks see the same value. The *_ok members
 * are gates for stock, prices and coupons; each is dropped along with its stored comparison when
 * its mode changes. save_settings works on one copy of the record and writes it at the end.
 */
#include "ezformz/settings.h"

#include <cmath>

#include "core/clock.h"
#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "core/value.h"
#include "db/db.h"
#include "ezformz/records.h"
#include "secrets/secrets.h"
#include "stores/current.h"
#include "stores/settings.h"
#include "stores/woo.h"

namespace kr::ezformz {

namespace {

using J = nlohmann::ordered_json;

// The pointer leads into `s` itself. Adding or erasing a member of an ordered_json can move the
// others, so use the result before `s` is changed.
const J* member(const Record& s, const char* name) {
  if (!s.is_object()) return nullptr;
  auto it = s.find(name);
  return it == s.end() ? nullptr : &*it;
}

std::string stored_key(const Record& s) {
  const J* k = member(s, "key");
  return k && k->is_string() ? k->get<std::string>() : std::string();
}

bool truthy_member(const Record& s, const char* name) {
  const J* v = member(s, name);
  return v && json::truthy(*v);
}

// Absent, null or any value other than JSON false is on.
bool on_unless_false(const Record& s, const char* name) {
  const J* v = member(s, name);
  return !(v && v->is_boolean() && !v->get<bool>());
}

J or_empty_text(const Record& s, const char* name) {
  const J* v = member(s, name);
  return v && json::truthy(*v) ? *v : J("");
}

J or_null(const Record& s, const char* name) {
  const J* v = member(s, name);
  return v ? *v : J();
}

// Python's int() of a stored value: reals cut toward zero, texts read as a
// whole number; none for what it can't read.
std::optional<int64_t> whole(const J& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) return static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), INT64_MAX));
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // Casting a real outside int64_t's range is undefined, so values near the limits are pinned
    // before the cast; NaN and infinities were turned away above. 37.9 gives 37 and -2.5 gives -2.
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(std::trunc(d));
  }
  if (v.is_string()) return num::parse_whole(v.get<std::string>());
  return std::nullopt;
}

// Ids that aren't text are turned into it, so a stored number and a form id read from a row or a
// field name compare as text.
std::set<std::string> ids_off(const Record& s) {
  std::set<std::string> out;
  const J* v = member(s, "forms_off");
  if (v && v->is_array())
    for (const auto& id : *v) out.insert(id.is_string() ? id.get<std::string>() : Value::from_json(id).str());
  return out;
}

// The first entry of that name wins. None means the field wasn't sent, which is how an unticked
// box is told from an empty text.
std::optional<std::string> field(const Form& form, std::string_view name) {
  for (const auto& [k, v] : form)
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace

// After KEY_PREFIX come 8 to 200 ASCII letters, digits, "_" or "-". This checks the form only;
// EZFormz isn't asked.
bool _KEY_SHAPE(std::string_view key) {
  if (!text::starts_with(key, KEY_PREFIX)) return false;
  const std::string_view rest = key.substr(KEY_PREFIX.size());
  if (rest.size() < 8 || rest.size() > 200) return false;
  for (const char c : rest) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The record holds the key locked; this is where it is unlocked. An empty answer means no key is
// saved.
std::string _key(const Record& s) {
  const std::string stored = stored_key(s);
  return stored.empty() ? std::string() : secrets::unlock(stored);
}

std::string _prices(const Record& s) {
  const J* v = member(s, "prices");
  return v && v->is_string() && v->get<std::string>() == "app" ? "app" : "ezformz";
}

// Only a mode listed in COUPON_MODES is passed on; anything else stored reads as "off".
std::string _coupons(const Record& s) {
  const J* v = member(s, "coupons");
  if (v && v->is_string())
    for (const auto mode : COUPON_MODES)
      if (v->get<std::string>() == mode) return std::string(mode);
  return "off";
}

// A missing or unreadable size gives 100, and a readable one is held between 1 and 100: 250
// becomes 100, -5 becomes 1 and 20 stays 20.
int _per_page(const Record& s) {
  const J* v = member(s, "per_page");
  if (!v || !json::truthy(*v)) return PER_PAGE;
  const auto n = whole(*v);
  if (!n) return PER_PAGE;
  return static_cast<int>(std::clamp<int64_t>(*n, 1, PER_PAGE));
}

// Looks only at whether a key is stored, without unlocking it, so a key that is locked away still
// counts as connected.
bool connected(db::Connection& conn) { return !stored_key(_meta(conn)).empty(); }

std::set<std::string> _forms_off(db::Connection& conn) { return ids_off(_meta(conn)); }

// Works as a yes or no: a set of one empty text when some store's coupon mode is "store",
// otherwise an empty set. settings() tests only whether it is empty.
std::set<std::string> _woo_codes(db::Connection& conn, bool any_store) {
  if (!any_store) return {};
  for (const auto& [id, managed] :
       stores::each_store(conn, [](db::Connection& c) { return stores::coupon_mode(stores::_meta(c)) == "store"; }))
    if (managed) return {""};
  return {};
}

// The key itself never goes into the answer, only whether one is stored and whether it is locked
// away; at most one of those two is true.
Record settings(db::Connection& conn) {
  const Record s = _meta(conn);
  const std::string stored = stored_key(s);
  const bool away = secrets::locked_away(stored);
  Record v = Record::object();
  v["has_key"] = !stored.empty() && !away;
  v["key_locked_away"] = away;
  v["auto"] = truthy_member(s, "auto");
  v["start"] = or_empty_text(s, "start");
  v["open_in"] = on_unless_false(s, "open_in");
  v["push"] = on_unless_false(s, "push");
  v["push_cancel"] = on_unless_false(s, "push_cancel");
  v["stock"] = truthy_member(s, "stock");
  v["prices"] = _prices(s);
  v["coupons"] = _coupons(s);
  const J* off = member(s, "forms_off");
  v["forms_off"] = off && off->is_array() ? *off : J::array();
  for (const char* name : {"last_check", "last_ok", "last_error", "stock_ok", "prices_ok", "coupons_ok"})
    v[name] = or_null(s, name);
  v["woo_coupons_store"] = !_woo_codes(conn, true).empty();
  v["account"] = or_empty_text(s, "account");
  const J* fails = member(s, "fails");
  v["fails"] = fails && json::truthy(*fails) ? whole(*fails).value_or(0) : 0;
  v["per_page"] = _per_page(s);
  return v;
}

// Answers a message when the form is refused, none when it was saved. Both refusals, for the key
// and the start day, come before the first set_meta, so a refused form changes nothing in the
// database.
std::optional<std::string> save_settings(db::Connection& conn, const Form& form) {
  // 1. The record, read once.
  Record s = _meta(conn);
  // 2. The key: checked before anything is written.
  const std::string key = text::strip(field(form, "key").value_or(""));
  // An empty key field isn't an error: the saved key is simply kept.
  if (!key.empty() && !_KEY_SHAPE(key))
    return "The key starts with " + std::string(LIVE_KEY_PREFIX) + " — copy it again from EZFormz's Account page";
  // 3. The start day, in any ISO form, kept as YYYY-MM-DD so that it
  // compares as text with order days.
  const std::string typed_start = text::strip(field(form, "start").value_or(""));
  std::string start;
  if (!typed_start.empty()) {
    const auto day = clock::read_iso_date(typed_start);
    if (!day) return "Enter the first day to bring orders in from as a date, e.g. " + clock::today() + ".";
    start = clock::iso(*day);
    const J* saved = member(s, "start");
    // Moving the start back, say from 2024-02-01 to 2024-01-05, sets read_back. Comparing as text
    // works because both days are written YYYY-MM-DD.
    if (saved && saved->is_string() && !saved->get<std::string>().empty() && start < saved->get<std::string>())
      s["read_back"] = true;
  }
  // 4-6. The modes: a change drops that mode's gate.
  const std::string prices = field(form, "prices") == std::optional<std::string>("app") ? "app" : "ezformz";
  // Compared through _prices, so a record that never had the member counts as "ezformz" and saving
  // that same mode keeps the gate.
  if (prices != _prices(s)) {
    s.erase("prices_ok");
    db::set_meta(conn, PRICE_COMPARE, Value());
  }
  const bool stock = field(form, "stock") == std::optional<std::string>("1");
  if (stock != truthy_member(s, "stock")) {
    s.erase("stock_ok");
    db::set_meta(conn, STOCK_COMPARE, Value());
  }
  std::string coupons = "off";
  // A missing or unknown mode turns coupons off rather than keeping the saved one.
  if (const auto typed = field(form, "coupons"))
    for (const auto mode : COUPON_MODES)
      if (*typed == mode) coupons = std::string(mode);
  if (coupons != _coupons(s)) {
    s.erase("coupons_ok");
    db::set_meta(conn, COUPON_COMPARE, Value());
  }
  // 7-8. Forms left out: only the forms listed on the tab change; one taken
  // back into the checks drops every gate.
  std::set<std::string> off = ids_off(s);
  const std::set<std::string> was = off;
  for (const auto& [name, value] : form) {
    if (!text::starts_with(name, "listed_")) continue;
    // 7 is the length of "listed_": "listed_12" gives id 12, whose box is "watch_12". The listed_
    // field is needed because an unticked box may send nothing, which would look the same as a
    // form that isn't on the tab.
    const std::string id = name.substr(7);
    if (!field(form, "watch_" + id).value_or("").empty())
      off.erase(id);
    else
      off.insert(id);
  }
  // Compares with the set as it was before the form was applied. One form taken back is enough, so
  // the loop stops after a single reset.
  for (const auto& id : was)
    if (!off.count(id)) {
      reset_gates(conn, &s);
      break;
    }
  // 9. The switches, modes, forms and start.
  for (const char* box : {"auto", "open_in", "push", "push_cancel"})
    s[box] = field(form, box) == std::optional<std::string>("1");
  s["stock"] = stock;
  s["prices"] = prices;
  s["coupons"] = coupons;
  s["forms_off"] = J::array();
  for (const auto& id : off) s["forms_off"].push_back(id);
  // An empty field keeps the saved start; with none saved, it becomes today.
  if (start.empty()) {
    const J* saved = member(s, "start");
    start = saved && json::truthy(*saved) && saved->is_string() ? saved->get<std::string>() : clock::today();
  }
  s["start"] = start;
  // 10. A typed key: another key than the saved one drops the account and
  // every gate.
  if (!key.empty()) {
    // Typing the saved key again keeps the account and the gates, but still locks it anew and sets
    // the failure count to 0.
    if (key != _key(s)) {
      for (const char* name : {"account", "stock_ok", "prices_ok", "coupons_ok"}) s.erase(name);
      for (const char* compare : {STOCK_COMPARE, PRICE_COMPARE, COUPON_COMPARE}) db::set_meta(conn, compare, Value());
    }
    s["key"] = secrets::lock(key);
    s["fails"] = 0;
  }
  // 11. Written once.
  _save(conn, s);
  return std::nullopt;
}

// The start day, modes and left-out forms stay for a later connection. The gates stay too, but
// with no key saved, the next one typed differs from the empty one, and save_settings then drops
// them.
void forget(db::Connection& conn) {
  Record s = _meta(conn);
  for (const char* name : {"key", "auto", "account", "last_error", "fails"}) s.erase(name);
  _save(conn, s);
}

}  // namespace kr::ezformz
