// Payment, money and the address of a store order.
#include "woo/payment.h"

#include <cmath>

#include "core/num.h"
#include "core/text.h"
#include "stores/woo.h"

namespace kr::woo {

namespace {

// A field of an address record as text: a text as it is, a number as the
// store would have typed it, "" for anything else.
std::string part(const Json& rec, std::string_view key) {
  const Json& v = field(rec, key);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  return {};
}

// The first of the two records whose field is present and not empty
// (blanks count as given), trimmed; "" when neither has it.
std::string either(const Json& first, const Json& second, std::string_view key) {
  std::string v = part(first, key);
  if (v.empty()) v = part(second, key);
  return text::strip(v);
}

const Json& record(const Json& w, std::string_view key) {
  static const Json empty = Json::object();
  const Json& r = field(w, key);
  return r.is_object() ? r : empty;
}

// The address a store order ships to: the ship-to one when its street is
// given, else the billing one.
const Json& chosen(const Json& w) {
  const Json& ship = record(w, "shipping");
  return text::strip(part(ship, "address_1")).empty() ? record(w, "billing") : ship;
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& _METHODS() {
  static const std::vector<std::pair<std::string_view, std::string_view>> methods{
      {"zelle", "Zelle"},
      {"venmo", "Venmo"},
      {"cash app", "Cash App"},
      {"cashapp", "Cash App"},
      {"paypal", "PayPal"},
      {"apple pay", "Apple Pay"},
      {"google pay", "Google Pay"},
      {"crypto", "Crypto"},
      {"bitcoin", "Crypto"},
      {"btc", "Crypto"},
      {"usdt", "Crypto"},
      {"usdc", "Crypto"},
      {"eth", "Crypto"},
      {"bacs", "Wire / ACH"},
      {"bank", "Wire / ACH"},
      {"wire", "Wire / ACH"},
      {"ach", "Wire / ACH"},
      {"cheque", "Check"},
      {"check", "Check"},
      {"cod", "Cash"},
      {"cash", "Cash"},
      {"stripe", "Card"},
      {"card", "Card"},
      {"square", "Card"},
      {"authorize", "Card"},
  };
  return methods;
}

std::string payment_method(const Json& w) {
  const std::string words =
      stores::_norm(text_field(w, "payment_method_title")) + " " + stores::_norm(text_field(w, "payment_method"));
  for (const auto& [word, method] : _METHODS())
    if (text::contains(words, word)) return std::string(method);
  return "Other";
}

double _money(const Json& v) {
  double x = 0;
  if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    const auto n = num::parse_number(v.get_ref<const std::string&>());
    if (!n) return 0.0;
    x = *n;
  } else {
    return 0.0;
  }
  if (!std::isfinite(x)) return 0.0;
  return num::round(x, 2);
}

std::string _typed_name(const Json& w) {
  const Json& bill = record(w, "billing");
  const Json& at = chosen(w);
  std::vector<std::string> names;
  for (const char* f : {"first_name", "last_name"})
    if (std::string p = either(at, bill, f); !p.empty()) names.push_back(std::move(p));
  return text::join(names, " ");
}

Map _addr(const Json& w) {
  const Json& bill = record(w, "billing");
  const Json& at = chosen(w);
  std::string name = _typed_name(w);
  if (name.empty()) name = text::strip(part(bill, "company"));
  if (name.empty()) name = text::strip(part(bill, "email"));
  std::string country = text::upper(either(at, bill, "country"));
  if (country == "US") country = "USA";
  return Map{
      {"name", Value(name)},
      {"company", Value(either(at, bill, "company"))},
      {"email", Value(text::strip(part(bill, "email")))},
      {"phone", Value(either(bill, at, "phone"))},
      {"address_line1", Value(text::strip(part(at, "address_1")))},
      {"address_line2", Value(text::strip(part(at, "address_2")))},
      {"city", Value(text::strip(part(at, "city")))},
      {"postal_code", Value(text::strip(part(at, "postcode")))},
      {"ship_to_state", Value(text::upper(text::strip(part(at, "state"))))},
      {"country", Value(country)},
  };
}

}  // namespace kr::woo
