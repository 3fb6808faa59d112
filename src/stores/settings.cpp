// A store's settings record: the view with defaults, saving it whole,
// the Disconnect step, the secret, the modes and the address rules.
#include "stores/settings.h"

#include "core/json.h"
#include "core/text.h"
#include "core/url.h"
#include "db/db.h"
#include "secrets/secrets.h"
#include "stores/current.h"

namespace kr::stores {

namespace {

bool is_text(const Value& v, std::string_view want) { return v.is_string() && v.str() == want; }

// The entry as stored when it holds something, else "".
Value or_empty(const Map& s, std::string_view key) {
  // Null, false, 0 and an empty list are all turned into "", so the view shows one kind of blank
  // whatever was stored.
  Value v = s.get(key);
  return v.truthy() ? v : Value("");
}

// The entry as stored, true when absent.
Value or_true(const Map& s, std::string_view key) {
  // Only a missing entry reads as true. A stored false, or even a stored null, is present and is
  // handed back as it is.
  const Value* v = s.find(key);
  return v ? *v : Value(true);
}

// Only `s` is lower-cased, so `prefix` must already be in lower case.
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::ascii_lower(s.substr(0, prefix.size())) == prefix;
}

// The path up to a lower-case wp-login.php, wp-admin or wp-json segment
// (one followed by "/" or the end); the whole path when it has none.
std::string_view before_wordpress_pages(std::string_view path) {
  // "/shop/wp-admin/edit.php" is tried at 0 ("shop") and then at 5 ("wp-admin"), which gives
  // "/shop". Whole segments are compared, so "/wp-administrator" is not cut.
  for (size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1)) {
    const size_t end = path.find('/', at + 1);
    const std::string_view segment = path.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    if (segment == "wp-login.php" || segment == "wp-admin" || segment == "wp-json") return path.substr(0, at);
  }
  return path;
}

// Lower case, without an http(s) scheme with a "www." behind it, without
// trailing slashes.
std::string bare(std::string_view address) {
  std::string s = text::ascii_lower(address);
  for (std::string_view scheme : {"http://", "https://"})
    if (s.starts_with(scheme)) {
      s.erase(0, scheme.size());
      if (s.starts_with("www.")) s.erase(0, 4);
      break;
    }
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Map settings(db::Connection& conn) {
  const Map s = _meta(conn);
  const Value secret = s.get("secret");
  // A stored secret that this computer can't unlock counts as locked and not as present, so
  // has_secret and secret_locked_away are never both true.
  const bool locked = secret.is_string() && !secret.str().empty() && secrets::locked_away(secret.str());
  const Value statuses = s.get("statuses");
  return Map{
      {"url", or_empty(s, "url")},
      {"key", or_empty(s, "key")},
      {"has_secret", Value(secret.truthy() && !locked)},
      {"secret_locked_away", Value(locked)},
      {"statuses", statuses.is_list() && !statuses.as_list().empty() ? statuses : Value(List{Value("processing")})},
      {"auto", Value(s.get("auto").truthy())},
      {"push", or_true(s, "push")},
      {"push_refunds", or_true(s, "push_refunds")},
      {"stock", Value(s.get("stock").truthy())},
      {"pull_tracking", or_true(s, "pull_tracking")},
      {"coupons", Value(coupon_mode(s))},
      {"customers", Value(customer_mode(s))},
      {"coupon_error", s.get("coupon_error")},
      {"prices", Value(price_mode(s))},
      {"prices_ok", s.get("prices_ok")},
      {"price_list", s.get("price_list")},
      {"customer_error", s.get("customer_error")},
      {"start", or_empty(s, "start")},
      {"last_check", s.get("last_check")},
      {"last_ok", s.get("last_ok")},
      {"last_error", s.get("last_error")},
      {"last_secs", s.get("last_secs")},
      {"store_name", or_empty(s, "store_name")},
  };
}

void _save(db::Connection& conn, const Map& s) {
  if (!s.empty()) _listed(conn);
  // _mkey picks the row from the store in scope on this thread: "woo_settings" for store 1,
  // "woo_settings:2" for store 2. The scope must therefore be the same at the read and at the
  // save.
  db::set_meta(conn, _mkey(conn, "woo_settings"), s.empty() ? Value() : Value(json::dumps(Value(s))));
}

void edit_record(db::Connection& conn, const std::function<bool(Map&)>& change) {
  db::_write_lock(conn);
  Map s = _meta(conn);
  // A `change` that throws or returns false leaves the stored record as it was, whatever it did to
  // this copy.
  if (change(s)) _save(conn, s);
}

void forget(db::Connection& conn) {
  // The address stays in the record. With key and secret gone, connected() answers false for this
  // store.
  edit_record(conn, [](Map& s) {
    for (const char* entry : {"key", "secret", "auto", "store_name", "last_error"}) s.erase(entry);
    return true;
  });
}

std::string _secret(const Map& s) {
  const Value v = s.get("secret");
  if (!v.is_string() || v.str().empty()) return {};
  return secrets::unlock(v.str());
}

std::string coupon_mode(const Map& s) {
  const Value v = s.get("coupons");
  return is_text(v, "store") || is_text(v, "app") ? v.str() : "off";
}

// Sending prices to the store needs an exact "app"; a missing, misspelt or non-text entry leaves
// the store in charge.
std::string price_mode(const Map& s) { return is_text(s.get("prices"), "app") ? "app" : "store"; }

// The default runs the other way from coupon_mode: a missing entry means "update", and only an
// exact "off" stops it.
std::string customer_mode(const Map& s) { return is_text(s.get("customers"), "off") ? "off" : "update"; }

std::string clean_url(std::string_view url) {
  // Outer blanks go first, since quote marks behind them would not yet be at the ends.
  std::string u = text::strip(text::strip(url), "\"'");
  if (u.empty()) return u;
  if (!starts_with_ascii_nocase(u, "http://") && !starts_with_ascii_nocase(u, "https://")) u = "https://" + u;
  url::Parts p;
  try {
    p = url::split(u);
  } catch (const url::BadUrl&) {
    return u;  // refusing is _url_ok's job
  }
  std::string path(before_wordpress_pages(p.path));
  while (!path.empty() && path.back() == '/') path.pop_back();
  return p.scheme + "://" + text::lower(p.netloc) + path;
}

bool _url_ok(std::string_view address) {
  try {
    const url::Parts p = url::split(address);
    const auto host = p.hostname();
    // User information is refused for https too, so this test stands before the scheme is looked
    // at.
    if (!host || host->empty() || p.userinfo()) return false;
    (void)p.port();  // an unreadable port throws
    if (p.scheme == "https") return true;
    return p.scheme == "http" && (*host == "localhost" || *host == "127.0.0.1" || *host == "::1");
  } catch (const url::BadUrl&) {
    return false;
  }
}

bool same_store(std::string_view a, std::string_view b) { return bare(a) == bare(b); }

}  // namespace kr::stores
