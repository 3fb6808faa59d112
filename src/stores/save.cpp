// Saving a store's settings tab.
#include "stores/save.h"

#include <algorithm>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "secrets/secrets.h"
#include "stores/lifecycle.h"
#include "stores/settings.h"
#include "stores/stores.h"
#include "stores/woo.h"

namespace kr::stores {

namespace {

// The form's field as sent, or none when it was not sent.
std::optional<std::string> field(const Map& form, std::string_view name) {
  const Value* v = form.find(name);
  if (!v || v->is_none()) return std::nullopt;
  return v->text_or_empty();
}

std::string field_or_empty(const Map& form, std::string_view name) { return field(form, name).value_or(""); }

bool ticked(const Map& form, std::string_view name) { return field(form, name) == "1"; }

std::string saved_text(const Map& s, std::string_view key) {
  const Value v = s.get(key);
  return v.is_string() ? v.str() : std::string();
}

// Two price list choices name the same list: none and none, or the same
// number however it was stored (4 and 4.0 are one list).
bool same_list(const Value& a, const Value& b) {
  if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
  const bool a_num = a.is_number() && !a.is_bool(), b_num = b.is_number() && !b.is_bool();
  if (a_num && b_num) return a.as_real() == b.as_real();
  return !a_num && !b_num && a.kind() == b.kind() && a.text_or_empty() == b.text_or_empty();
}

constexpr size_t CODES_SHOWN = 6;

// Why coupons made by this app need the owner's tick: the active promo
// codes that would become coupons anyone can use. None when there are none.
std::optional<std::string> coupons_problem(db::Connection& conn) {
  std::vector<std::string> codes;
  for (const auto& r : conn.execute(std::string("SELECT code FROM promo_codes WHERE active = 1 AND ") + NOT_PERSONAL +
                                    " ORDER BY code"))
    codes.push_back(r[0].text_or_empty());
  if (codes.empty()) return std::nullopt;
  const std::vector<std::string> shown(codes.begin(), codes.begin() + std::min(codes.size(), CODES_SHOWN));
  return text::fill(
      "Coupons managed in this app makes each of your {} active promo code{} ({}{}) a coupon anyone can use at the "
      "store's checkout. Tick 'Yes, make them in the store' under Coupons and save again.",
      {std::to_string(codes.size()), codes.size() == 1 ? "" : "s", text::join(shown, ", "),
       codes.size() > CODES_SHOWN ? ", …" : ""});
}

std::optional<std::string> save_as_new_store(db::Connection& conn, const Map& form, bool rename,
                                             std::vector<std::string>& notes, std::vector<int64_t>* made);

}  // namespace

std::optional<std::string> save_settings(db::Connection& conn, const Map& form, bool rename,
                                         std::vector<std::string>* notes, std::vector<int64_t>* made) {
  std::vector<std::string> own_notes;
  std::vector<std::string>& told = notes ? *notes : own_notes;

  // The record is read under the write lock, so no other writer's change
  // to it is lost between this read and the save.
  db::_write_lock(conn);
  Map s = _meta(conn);
  const std::string saved_url = saved_text(s, "url");

  const std::string url = clean_url(field_or_empty(form, "url"));
  if (!url.empty() && !_url_ok(url))
    return "Use the store's https:// address (WooCommerce only hands out orders over a secure connection).";

  const std::string key = text::strip(field_or_empty(form, "key"));
  const std::string secret = text::strip(field_or_empty(form, "secret"));
  if (!key.empty() && !key.starts_with("ck_"))
    return "The consumer key starts with ck_ — copy it again from WooCommerce.";
  if (!secret.empty() && !secret.starts_with("cs_"))
    return "The consumer secret starts with cs_ — copy it again from WooCommerce.";

  // Only YYYY-MM-DD naming a real day: the saved day is compared as text,
  // which other ISO forms would sort wrongly against.
  const std::string start = text::strip(field_or_empty(form, "start"));
  if (!start.empty() && !clock::parse_day(start))
    return "Enter the first day to bring orders in from as a date, e.g. 2026-10-11.";

  List statuses;
  for (const auto& [status, label] : STATUSES)
    if (!field_or_empty(form, "status_" + std::string(status)).empty()) statuses.push_back(Value(status));
  if (statuses.empty()) statuses.push_back(Value("processing"));

  // What the address means. A store whose orders are kept here keeps its
  // address: clearing it, or letting another store take it over silently,
  // would leave those orders under an address that is no longer theirs.
  if (!saved_url.empty() && (url.empty() || !same_store(saved_url, url))) {
    const bool has_orders =
        conn.execute("SELECT 1 FROM woo_orders WHERE store_id = ? LIMIT 1", {Value(_sid(conn))}).fetchone().has_value();
    if (has_orders) {
      if (url.empty())
        return "Orders from this store are kept here, so its address can't be left blank. To stop using the store, "
               "Disconnect it.";
      const std::string change = field_or_empty(form, "store_change");
      if (change == "new") return save_as_new_store(conn, form, rename, told, made);
      if (change != "moved")
        return "You changed the store address. Under it, say whether it's the same store at a new address or a "
               "different store, then save again.";
    }
  }

  const std::string asked = field_or_empty(form, "coupons");
  const std::string coupons =
      std::find(COUPON_KEYS.begin(), COUPON_KEYS.end(), asked) != COUPON_KEYS.end() ? asked : "off";
  if (coupons == "app" && coupon_mode(s) != "app" && !ticked(form, "coupons_ok"))
    if (auto problem = coupons_problem(conn)) return problem;

  const bool address_changed = url != saved_url;
  const std::string saved_start = saved_text(s, "start");
  const std::string prices = field(form, "prices") == "app" ? "app" : "store";

  const Value saved_list = s.get("price_list");
  Value plist = saved_list;
  bool list_changed = false;
  if (auto sent = field(form, "price_list")) {
    const auto n = num::parse_int(*sent);
    plist = n && *n != 0 ? Value(*n) : Value();
    list_changed = !same_list(saved_list, plist);
    if (!plist.is_none()) {
      auto row = conn.execute("SELECT name, active FROM price_lists WHERE id = ?", {plist}).fetchone();
      const bool off = row && !(*row)[1].truthy();
      if (!row || (off && list_changed)) return "Pick a price list from the list.";
      if (off)
        told.push_back(text::fill(
            "{}'s price list, {}, is switched off, so the store gets the Catalog's prices until you switch it on "
            "again (Catalog → Price lists) or pick another.",
            {store_name(conn, 0), (*row)[0].text_or_empty()}));
    }
  }

  // Every check passed: the record changes from here on.
  if (address_changed) s.erase("store_name");
  // An earlier first day: the next check reads from it instead of going on
  // from the last one.
  if (!start.empty() && !saved_start.empty() && start < saved_start) {
    s.erase("last_ok");
    s.erase("resume");
  }
  if (prices != price_mode(s) || address_changed || list_changed) s.erase("prices_ok");
  s.set("price_list", plist);
  s.set("url", Value(url));
  s.set("key", Value(key));
  s.set("statuses", Value(std::move(statuses)));
  for (const char* sw : {"auto", "push", "push_refunds", "stock", "pull_tracking"}) s.set(sw, Value(ticked(form, sw)));
  s.set("coupons", Value(coupons));
  s.set("customers", Value(field(form, "customers") == "off" ? "off" : "update"));
  s.set("prices", Value(prices));
  s.set("start", Value(!start.empty() ? start : !saved_start.empty() ? saved_start : clock::today()));
  if (!secret.empty()) s.set("secret", Value(secrets::lock(secret)));
  if (url.empty() && key.empty()) s.erase("secret");
  _save(conn, s);

  if (rename)
    if (auto name = field(form, "store_name")) rename_store(conn, *name);
  return std::nullopt;
}

namespace {

// The address now names a different store: the store so far goes as by
// Disconnect, a new store is started, and the form is saved on it.
std::optional<std::string> save_as_new_store(db::Connection& conn, const Map& form, bool rename,
                                             std::vector<std::string>& notes, std::vector<int64_t>* made) {
  const int64_t old = _sid(conn);
  if (auto problem = leave_problem(conn, old)) return problem;
  const std::string old_name = store_name(conn, old);
  const std::string typed = text::squeeze_spaces(field_or_empty(form, "store_name"));
  auto [sid, moved] = new_store(conn);
  if (made) made->push_back(sid);
  notes.push_back(text::fill(
      "{} is disconnected, with its orders kept under it. Typing its address on a new store's tab brings it back.",
      {old_name}));
  if (!moved.empty())
    notes.push_back(
        text::fill("{} worked for {}, so now sell{} for any store. Choose their store again on their page if you like.",
                   {text::join(moved, " and "), old_name, moved.size() == 1 ? "s" : ""}));
  // The new store keeps the name new_store gave it unless another was typed.
  auto in = using_store(sid);
  return save_settings(conn, form, rename && !typed.empty() && typed != old_name, &notes, made);
}

}  // namespace

}  // namespace kr::stores
