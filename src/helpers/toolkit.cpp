// The page toolkit: texts for messages, addresses and messaging handles.
#include "helpers/toolkit.h"

#include <cmath>

#include "calc/money/money.h"
#include "core/error.h"
#include "core/num.h"
#include "core/re.h"
#include "core/text.h"
#include "core/url.h"
#include "helpers/helpers.h"
#include "vocab/vocab.h"
#include "web/http.h"

namespace kr::helpers {

namespace {

// None, zero, false and empty text count as nothing.
bool nothing(const Value& v) {
  if (v.is_none()) return true;
  if (v.is_string()) return v.str().empty();
  if (v.is_number()) return v.as_real() == 0;
  return false;
}

// Compares plain character ranges, so neither the locale nor bytes of non-ASCII digits matter: "+1
// 555-0100" gives "15550100".
std::string ascii_digits(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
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
      // Only text is tried as a number; a value of another kind, such as a list, goes straight to
      // the error.
      std::optional<double> n = v.is_string() ? _number(v) : std::nullopt;
      if (!n) throw kr::Error("a quantity must be a number");
      x = *n;
    }
  }
  // Must come before the whole-number test, since infinity equals its own trunc and would pass as
  // whole.
  if (!std::isfinite(x)) throw kr::Error("a quantity must be a finite number");
  // Zero is written out by hand so that -0.0 doesn't show a minus sign.
  if (x == std::trunc(x)) return x == 0 ? "0" : num::fixed(x, 0);
  return num::fixed(x, 2);
}

std::string _with_arg(std::string_view address, std::string_view key, const Value& value) {
  // The address keeps only its path, query and fragment.
  url::Parts p;
  try {
    p = url::split(address);
  } catch (const url::BadUrl&) {
    // An address that can't be split is taken whole as the path, leaving no query or fragment to
    // carry over.
    p.path = std::string(address);
  }
  std::string query;
  auto add = [&](std::string_view k, std::string_view v) {
    if (!query.empty()) query += '&';
    query += text::url_quote_plus(k) + "=" + text::url_quote_plus(v);
  };
  // With key "page" and value 3, "/orders?page=2&q=a" becomes "/orders?q=a&page=3": the other
  // pairs keep their order and the new one goes last.
  for (const auto& [k, v] : web::parse_query(p.query))
    if (k != key) add(k, v);
  add(key, value.str());
  std::string out = p.path + "?" + query;
  if (!p.fragment.empty()) out += "#" + p.fragment;
  return out;
}

Map& _messaging_off(const web::MultiDict& form, Map& data, std::string_view prefix) {
  // A browser sends nothing for an unticked box, so only msg_shown tells a form with all boxes
  // cleared from a form that had none; without this test the latter would wipe the handles.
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
    // Drops every leading "@". Empty or all-"@" text gives npos, which must not reach substr
    // because it would throw.
    size_t at = v.find_first_not_of('@');
    const std::string name = text::strip(at == std::string::npos ? std::string_view() : std::string_view(v).substr(at));
    // A phone number counts only with its leading "+"; bare digits fall through to the user name
    // test, which needs a letter first, and so get no link.
    if (!v.empty() && v[0] == '+' && digits.size() >= 7) return TELEGRAM_LINK + std::string("+") + digits;
    if (re::fullmatch("[A-Za-z][A-Za-z0-9_]{4,31}", name)) return TELEGRAM_LINK + name;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kr::helpers
