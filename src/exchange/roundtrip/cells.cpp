/*
 * Turns a spreadsheet or database cell into the form a job needs: comparison, write, row number,
 * postal code or match key. _norm is the base: _store narrows its whole reals to integers, _id
 * goes on from _store, and _key and _equal start from _norm, so a change there shifts matching and
 * writing together. No state is kept between calls.
 */
#include "exchange/roundtrip/cells.h"

#include <cmath>

#include "core/num.h"
#include "core/text.h"

namespace kr::roundtrip {

namespace {

// 2^63: the first whole real past int64's range.
constexpr double INT64_LIMIT = 9223372036854775808.0;

// The finite test matters because floor(infinity) equals infinity, which would otherwise count as
// whole.
bool whole(double x) { return std::isfinite(x) && std::floor(x) == x; }
// The upper bound is strict because 2^63 itself doesn't fit, while -2^63 does; casting a real
// outside this range is undefined.
bool fits_int64(double x) { return x >= -INT64_LIMIT && x < INT64_LIMIT; }

// A whole real as the digits Python's int() would print.
std::string digits(double x) {
  if (x == 0) return "0";
  if (fits_int64(x)) return std::to_string(static_cast<int64_t>(x));
  return num::fixed(x, 0);
}

std::string text_of(const Cell& c) {
  if (const auto* i = std::get_if<int64_t>(&c)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&c)) return num::repr(*d);
  if (const auto* s = std::get_if<std::string>(&c)) return *s;
  return sheet::cell_text(c);
}

bool is_us(const Cell& country) {
  const Cell n = _norm(country);
  const std::string c = std::holds_alternative<std::monostate>(n) ? "US" : text::upper(text_of(n));
  return c == "US" || c == "USA" || c == "UNITED STATES";
}

std::optional<double> as_number(const Cell& c) {
  if (const auto* i = std::get_if<int64_t>(&c)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&c)) return *d;
  if (const auto* s = std::get_if<std::string>(&c)) return num::parse_number(*s);
  return std::nullopt;
}

}  // namespace

Cell _norm(const Cell& v) {
  if (std::holds_alternative<std::monostate>(v)) return v;
  // The time of day is dropped, so two moments on one day compare equal.
  if (const auto* t = std::get_if<sheet::DateTime>(&v)) return clock::iso(t->day);
  if (const auto* d = std::get_if<clock::Day>(&v)) return clock::iso(*d);
  // Kept an integer, not a real, so _key can tell a yes from the number 1: the yes stays 1, the
  // number becomes the text "1".
  if (const auto* b = std::get_if<bool>(&v)) return int64_t{*b ? 1 : 0};
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (std::holds_alternative<double>(v)) return v;
  std::string s = text::strip(std::get<std::string>(v));
  if (s.empty()) return std::monostate{};
  return s;
}

bool is_blank(const Cell& c) {
  if (std::holds_alternative<std::monostate>(c)) return true;
  const auto* s = std::get_if<std::string>(&c);
  if (!s) return false;
  // A first byte that is visible ASCII settles it without the copy strip makes; other bytes are
  // left to strip.
  if (!s->empty() && static_cast<unsigned char>((*s)[0]) > ' ' && static_cast<unsigned char>((*s)[0]) < 0x80)
    return false;
  return text::strip(*s).empty();
}

Cell _store(const Cell& v) {
  Cell n = _norm(v);
  if (const auto* d = std::get_if<double>(&n))
    if (whole(*d) && fits_int64(*d)) return static_cast<int64_t>(*d);
  return n;
}

Cell _id(const Cell& v) {
  Cell s = _store(v);
  if (const auto* t = std::get_if<std::string>(&s)) {
    if (!text::is_ascii_digits(*t)) return s;
    // "007" gives "7"; "000" has no other digit, so it gives "0".
    size_t i = t->find_first_not_of('0');
    const std::string d = i == std::string::npos ? "0" : t->substr(i);
    // Beyond 19 digits the number no longer fits a row number: keep the text.
    if (auto n = num::parse_int(d)) return *n;
  }
  return s;
}

Cell _zip(const Cell& v, const Cell& country) {
  std::optional<double> x;
  if (const auto* i = std::get_if<int64_t>(&v)) x = static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) x = *d;
  if (x) {
    // 501 becomes "00501", while 12.5 and 100000 come back unchanged. The bound also keeps 5 -
    // s.size() from wrapping below zero.
    if (whole(*x) && *x >= 0 && *x < 100000) {
      std::string s = std::to_string(static_cast<int64_t>(*x));
      return std::string(5 - s.size(), '0') + s;
    }
    return v;
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    const std::string t = text::strip(*s);
    if ((t.size() == 3 || t.size() == 4) && text::is_ascii_digits(t) && is_us(country))
      return std::string(5 - t.size(), '0') + t;
  }
  return v;
}

Cell _key(const Cell& v) {
  Cell n = _norm(v);
  // 1001.0 from a sheet and "1001" from a CSV file so share a key; the text "01001" keeps its zero
  // and stays a different one.
  if (const auto* d = std::get_if<double>(&n))
    if (whole(*d)) return digits(*d);
  if (const auto* s = std::get_if<std::string>(&n)) return text::lower(*s);
  return n;
}

bool _equal(const Cell& a, const Cell& b) {
  // The same kind and value are the same whatever the forms make of them.
  if (a == b) return true;
  const Cell x = _norm(a), y = _norm(b);
  const bool xn = std::holds_alternative<std::monostate>(x), yn = std::holds_alternative<std::monostate>(y);
  if (xn && yn) return true;
  if (xn || yn) return false;
  // 12.5 equals the text "12.50" here, but the texts "12.5" and "12.50" skip this branch and
  // differ.
  if (std::holds_alternative<double>(x) || std::holds_alternative<double>(y)) {
    auto p = as_number(x), q = as_number(y);
    if (!p || !q) return false;
    return std::fabs(*p - *q) < 1e-09;
  }
  // Only text and the 1 or 0 of a yes/no get here, so a yes equals the text "1".
  return text_of(x) == text_of(y);
}

Value value_of(const Cell& c) {
  if (std::holds_alternative<std::monostate>(c)) return Value();
  if (const auto* b = std::get_if<bool>(&c)) return Value(*b);
  if (const auto* i = std::get_if<int64_t>(&c)) return Value(*i);
  if (const auto* d = std::get_if<double>(&c)) return Value(*d);
  if (const auto* s = std::get_if<std::string>(&c)) return Value(*s);
  if (const auto* t = std::get_if<sheet::DateTime>(&c)) return Value(clock::iso(t->day));
  return Value(clock::iso(std::get<clock::Day>(c)));
}

}  // namespace kr::roundtrip
