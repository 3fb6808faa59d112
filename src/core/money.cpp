/*
 * Reads an amount typed into a form and words the refusal of a bad one. typed_money takes finite
 * numbers as they are and passes text to parse_typed_money, which takes off signs and commas and
 * gives parse_number a plain decimal.
 */
#include "core/money.h"

#include <cmath>

#include "core/num.h"
#include "core/text.h"

namespace kr::num {

std::optional<double> parse_typed_money(std::string_view s) {
  std::string t = text::strip(s);
  std::string_view v = t;
  bool negative = false, dollar = false;
  // The sign and the dollar sign, each at most once, in either order.
  for (int i = 0; i < 2 && !v.empty(); ++i) {
    if (!negative && (v[0] == '-' || v[0] == '+')) {
      negative = v[0] == '-';
      v.remove_prefix(1);
    } else if (!dollar && v[0] == '$') {
      dollar = true;
      v.remove_prefix(1);
    }
    while (!v.empty() && v[0] == ' ') v.remove_prefix(1);
  }
  const size_t point = v.find('.');
  std::string_view whole = v.substr(0, point);
  std::string_view cents = point == std::string_view::npos ? std::string_view() : v.substr(point + 1);
  auto digits = [](std::string_view d) {
    for (char c : d)
      if (c < '0' || c > '9') return false;
    return true;
  };
  // "$" and "." leave nothing on either side and are refused; ".5" and "5." pass.
  if (whole.empty() && cents.empty()) return std::nullopt;
  if (!digits(cents)) return std::nullopt;
  std::string plain;
  if (whole.find(',') != std::string_view::npos) {
    // Grouped: one to three digits, then groups of exactly three.
    size_t first = whole.find(',');
    if (first == 0 || first > 3) return std::nullopt;
    // "1,250" has its comma at 1 and three digits after it, and the next step to 5 ends the loop.
    // In "1,25" the group would run past the end.
    for (size_t at = first; at < whole.size(); at += 4)
      if (whole[at] != ',' || at + 4 > whole.size() || !digits(whole.substr(at + 1, 3))) return std::nullopt;
    for (char c : whole)
      if (c != ',') plain.push_back(c);
  } else {
    plain = whole;
  }
  // Letters stop here, so "1e3" does not reach parse_number, which would accept the exponent.
  if (!digits(plain)) return std::nullopt;
  if (plain.empty()) plain = "0";
  if (!cents.empty()) plain += "." + std::string(cents);
  auto x = parse_number(plain);
  if (!x) return std::nullopt;
  return negative ? -*x : *x;
}

TypedMoney typed_money(const Value& v) {
  TypedMoney out;
  if (v.is_none()) return out;
  if (v.is_number()) {
    out.blank = false;
    // A non-finite number leaves amount empty with blank false, so bad() holds.
    if (std::isfinite(v.as_real())) out.amount = v.as_real();
    return out;
  }
  const std::string typed = text::strip(v.text_or_empty());
  if (typed.empty()) return out;
  out.blank = false;
  out.amount = parse_typed_money(typed);
  return out;
}

std::string not_a_number(std::string_view label) { return "The " + std::string(label) + " must be a number."; }

}  // namespace kr::num
