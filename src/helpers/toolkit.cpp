// The page toolkit and the page, capability and switch tests.
#include "helpers/toolkit.h"

#include <cmath>

#include "access/access.h"
#include "calc/money.h"
#include "calc/ruo.h"
#include "core/error.h"
#include "core/num.h"
#include "core/re.h"
#include "core/text.h"
#include "helpers/context.h"
#include "helpers/helpers.h"
#include "vocab/vocab.h"
#include "web/app.h"

namespace kr::helpers {

namespace {

// None, zero, false and empty text count as nothing.
bool nothing(const Value& v) {
  if (v.is_none()) return true;
  if (v.is_string()) return v.str().empty();
  if (v.is_number()) return v.as_real() == 0;
  return false;
}

std::string ascii_digits(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// A URL split as urllib.parse.urlsplit splits it: scheme and host (dropped
// here), path, query and fragment.
struct Parts {
  std::string path, query, fragment;
  bool has_fragment = false;
};

Parts split(std::string_view url) {
  Parts p;
  std::string_view rest = url;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    p.fragment = std::string(rest.substr(hash + 1));
    p.has_fragment = true;
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    p.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (re::match("[A-Za-z][A-Za-z0-9+.\\-]*:", rest)) rest = rest.substr(rest.find(':') + 1);
  if (rest.substr(0, 2) == "//") {
    size_t end = rest.find('/', 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  p.path = std::string(rest);
  return p;
}

}  // namespace

std::string _money(const Value& v) {
  if (nothing(v)) return "$0.00";
  if (!v.is_number()) throw kr::Error("an amount for a message must be a number");
  return calc::fmt_money(v.as_real());
}

std::string calc_qty(const Value& v) {
  double x = 0;
  if (!nothing(v)) {
    if (v.is_number()) {
      x = v.as_real();
    } else {
      std::optional<double> n = v.is_string() ? _number(v) : std::nullopt;
      if (!n) throw kr::Error("a quantity must be a number");
      x = *n;
    }
  }
  if (!std::isfinite(x)) throw kr::Error("a quantity must be a finite number");
  if (x == std::trunc(x)) return x == 0 ? "0" : num::fixed(x, 0);
  return num::fixed(x, 2);
}

std::optional<std::string> _who() {
  const access::User* u = _me();
  if (!u || u->name.empty()) return std::nullopt;
  return u->name;
}

std::optional<std::string> _who_name() {
  const access::User* u = _me();
  if (!u || u->implicit) return std::nullopt;
  if (!u->name.empty()) return u->name;
  return u->username;
}

std::optional<std::string> _all_rows_link(size_t count) {
  web::Request* r = web::App::current();
  if (count <= static_cast<size_t>(site::LIST_LIMIT)) return std::nullopt;
  if (!r) return std::nullopt;
  if (!r->args.value("all").empty()) return std::nullopt;
  Map values;
  for (const auto& [k, v] : r->view_args) values.set(k, Value(v));
  for (const auto& [k, v] : r->args.items())
    if (!values.contains(k)) values.set(k, Value(v));
  values.set("all", "1");
  return r->app().url_for(r->endpoint, std::move(values));
}

std::string _with_arg(std::string_view url, std::string_view key, const Value& value) {
  Parts p = split(url);
  std::string query;
  auto add = [&](std::string_view k, std::string_view v) {
    if (!query.empty()) query += '&';
    query += text::url_quote_plus(k) + "=" + text::url_quote_plus(v);
  };
  for (const auto& [k, v] : web::parse_query(p.query))
    if (k != key) add(k, v);
  add(key, value.str());
  std::string out = p.path + "?" + query;
  if (p.has_fragment && !p.fragment.empty()) out += "#" + p.fragment;
  return out;
}

Map& _messaging_off(const web::MultiDict& form, Map& data, std::string_view prefix) {
  if (form.value("msg_shown").empty()) return data;
  for (const auto& app : vocab::MESSAGING_APPS)
    if (form.value("msg_on_" + app.column).empty()) data.set(std::string(prefix) + app.column, Value());
  return data;
}

std::optional<std::string> contact_link(const Value& handle, std::string_view app_key) {
  const std::string v = handle.is_none() ? std::string() : text::strip(handle.str());
  const std::string digits = ascii_digits(v);
  if (app_key == "whatsapp") {
    if (digits.size() >= 7) return WHATSAPP_LINK + digits;
    return std::nullopt;
  }
  if (app_key == "telegram") {
    size_t at = v.find_first_not_of('@');
    const std::string name = text::strip(at == std::string::npos ? std::string_view() : std::string_view(v).substr(at));
    if (!v.empty() && v[0] == '+' && digits.size() >= 7) return TELEGRAM_LINK + std::string("+") + digits;
    if (re::fullmatch("[A-Za-z][A-Za-z0-9_]{4,31}", name)) return TELEGRAM_LINK + name;
    return std::nullopt;
  }
  return std::nullopt;
}

bool _can_open(std::string_view url) {
  const access::User* u = person_looking();
  if (!u || u->is_full()) return true;
  web::Request* r = web::App::current();
  if (!r) return true;
  std::string_view path = url.substr(0, url.find('?'));
  web::RouteMatch m;
  try {
    m = r->app().router().match(path, "GET");
  } catch (const std::exception&) {
    return true;
  }
  if (m.result != web::RouteMatch::Result::Found) return true;
  return access::allowed(*u, m.endpoint, "GET");
}

Value _features_value(db::Connection& conn) {
  web::Request* r = web::App::current();
  if (!r) return Value(calc::features(conn));
  // The switches are read once per request.
  Value cached = r->g.get("_features");
  if (!cached.is_map()) {
    cached = Value(calc::features(conn));
    r->g.set("_features", cached);
  }
  return cached;
}

Map _features(db::Connection& conn) { return _features_value(conn).as_map(); }

const site::Labels& SECTION_FEATURE() {
  static const site::Labels table{
      {"price_lists", "wholesale"},
      {"affiliates", "codes"},
      {"state_tax_rates", "reports"},
  };
  return table;
}

bool _section_on(std::string_view key) {
  const std::string* feature = site::lookup(SECTION_FEATURE(), key);
  return !feature || _feature(*feature);
}

}  // namespace kr::helpers
