/*
 * Converts between numbers and text, and supplies rounding, floor division and modulo.
 * parse_number, parse_decimal and parse_int check the grammar with number_body before they
 * convert, and parse_decimal and parse_float hand their prepared text to parse_number. fixed and
 * general write through c_format, and round reads back the text of fixed for positive places. The
 * readers answer bad text with nullopt, but differ on numbers out of range: parse_float gives
 * infinity, and parse_whole stops at the 64-bit limits.
 */
#include "core/num.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "core/text.h"

namespace kr::num {

std::string repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // -0.0 compares equal to 0, so signbit is needed to keep its sign.
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  // Shortest round-trip digits, laid out in positional form while the
  // decimal point falls within (-4, 16] (0.0001 and 1234567890123456.0), and
  // in exponent form outside it (1e-05, 1e+16).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  // For 1250.5 the scientific text is 1.2505e+03: the digits are 12505, exp10 is 3 and decpt is 4,
  // so the point goes after 1250.
  int exp10 = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  int decpt = exp10 + 1;  // position of the point after the first digit
  std::string out = neg ? "-" : "";
  if (decpt > -4 && decpt <= 16) {
    // 0.05 has the single digit 5 and decpt -1, so one zero goes between "0." and the 5.
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-decpt), '0');
      out += digits;
    } else if (static_cast<size_t>(decpt) >= digits.size()) {
      // The digits end before the point, so zeros fill the gap: 1200 has digits 12 and decpt 4.
      // The ".0" keeps the text recognisable as a real.
      out += digits;
      out.append(static_cast<size_t>(decpt) - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<size_t>(decpt));
      out += ".";
      out += digits.substr(static_cast<size_t>(decpt));
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += ".";
      out += digits.substr(1);
    }
    int ex = decpt - 1;
    out += ex < 0 ? "e-" : "e+";
    int a = ex < 0 ? -ex : ex;
    // The exponent has at least two digits, as in 1e-05.
    if (a < 10) out += "0";
    out += std::to_string(a);
  }
  return out;
}

namespace {
// Checks the strict decimal grammar; returns the trimmed body or nullopt.
std::optional<std::string> number_body(std::string_view s, bool allow_fraction) {
  std::string t = text::strip(s);
  if (t.empty()) return std::nullopt;
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    // With allow_fraction off, a point or an exponent refuses the text, even where the value is
    // whole, as in "12.0" or "1e3".
    if (!allow_fraction) return std::nullopt;
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++frac_digits;
  }
  // ".5" and "5." have a digit on one side and pass; ".", "+" and "-" have none.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    if (!allow_fraction) return std::nullopt;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Whatever is left over, such as the x of "12x", refuses the whole text.
  if (i != t.size()) return std::nullopt;
  return t;
}
// For a decimal text out of a double's range: true when its magnitude is
// below the smallest double rather than above the largest.
bool tiny_magnitude(const std::string& t) {
  size_t e = t.find_first_of("eE");
  std::string_view mant(t.data(), e == std::string::npos ? t.size() : e);
  long long exp10 = 0;
  if (e != std::string::npos) {
    const char* b = t.data() + e + 1;
    if (*b == '+') ++b;
    auto r = std::from_chars(b, t.data() + t.size(), exp10);
    // The exponent does not fit in 64 bits, so its sign alone decides. b still points at that
    // sign, or at a digit if there was none.
    if (r.ec == std::errc::result_out_of_range) return *b == '-';
  }
  // Position of the first non-zero digit relative to the point.
  long long int_digits = 0;
  bool seen_point = false, leading = true;
  long long lead_frac_zeros = 0;
  for (char c : mant) {
    if (c == '.') {
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      if (leading && c == '0') {
        if (seen_point) ++lead_frac_zeros;
        continue;
      }
      if (leading) leading = false;
      if (!seen_point) ++int_digits;
    }
  }
  // "1e400" has one whole digit, giving 401: huge. "0.001e-400" has two zeros after the point,
  // giving -402: tiny.
  long long magnitude = (int_digits > 0 ? int_digits : -lead_frac_zeros) + exp10;
  return magnitude < 0;
}

}  // namespace

std::optional<double> parse_number(std::string_view s) {
  auto body = number_body(s, true);
  if (!body) return std::nullopt;
  const char* b = body->data();
  const char* e = b + body->size();
  if (*b == '+') ++b;  // from_chars does not take a leading plus
  double v = 0;
  auto res = std::from_chars(b, e, v);
  if (res.ec == std::errc::result_out_of_range) {
    // Tiny magnitudes read as zero; huge ones are refused.
    // Which of the two it is shows in the decimal exponent of the first
    // significant digit, read without the C library's locale.
    if (!tiny_magnitude(*body)) return std::nullopt;
    // The sign is kept, so "-1e-400" reads as -0.0.
    return (*body)[0] == '-' ? -0.0 : 0.0;
  }
  if (res.ec != std::errc() || res.ptr != e || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Rounds the digits as written, half to even, before anything becomes binary. "2.675" to 2 places
// gives 2.68, whereas round() gives 2.67 because the double nearest 2.675 lies just below it.
// Expects places to be zero or more.
std::optional<double> parse_decimal(std::string_view s, int places) {
  auto body = number_body(s, true);
  if (!body) return std::nullopt;
  const std::string& t = *body;
  size_t i = 0;
  const bool negative = t[0] == '-';
  if (t[0] == '+' || t[0] == '-') ++i;
  std::string digits;
  long long point = 0;  // digits before the decimal point
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.')
      point = static_cast<long long>(digits.size());
    else
      digits += t[i];
  }
  // Without a written point, it stands after the last digit. The exponent then moves it: "12e1"
  // has the digits 12 and point 3.
  if (t.find('.') == std::string::npos) point = static_cast<long long>(digits.size());
  if (i < t.size()) {
    // An exponent past any double's range leaves only zero or overflow.
    long long exp = 0;
    size_t j = i + 1;
    const bool down = j < t.size() && t[j] == '-';
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    // The cap keeps a very long exponent from overflowing; 100000 is already far past either limit
    // below.
    for (; j < t.size(); ++j) exp = std::min(exp * 10 + (t[j] - '0'), 100000LL);
    point += down ? -exp : exp;
  }
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return negative ? -0.0 : 0.0;
  // Counted from the first non-zero digit, more than 400 whole digits exceed the largest double,
  // about 1.8e308. These two limits also bound how many zeros are added below.
  if (point - static_cast<long long>(first) > 400) return std::nullopt;
  if (point < -400) return negative ? -0.0 : 0.0;
  if (point < 0) {
    // "5e-3" has point -2, so the digits become 005 with the point in front of them.
    digits.insert(0, static_cast<size_t>(-point), '0');
    point = 0;
  }
  const size_t keep = static_cast<size_t>(point + places);
  if (digits.size() < keep) digits.append(keep - digits.size(), '0');
  std::string kept = digits.substr(0, keep);
  const std::string rest = digits.substr(keep);
  bool up = false;
  if (!rest.empty() && rest[0] >= '5') {
    // A lone 5 is an exact tie and rounds up just when the last kept digit is odd: 2.665 stays
    // 2.66 at two places. Any non-zero digit after the 5 means more than half, so 2.6651 becomes
    // 2.67.
    const bool beyond = rest.find_first_not_of('0', 1) != std::string::npos;
    const bool odd = !kept.empty() && (kept.back() - '0') % 2 == 1;
    up = rest[0] > '5' || beyond || odd;
  }
  if (up) {
    // Carries through trailing nines. "9.995" to 2 places keeps 999, which turns to 000; the carry
    // then adds a 1 in front and moves the point, giving 10.00.
    size_t k = kept.size();
    while (k > 0 && kept[k - 1] == '9') kept[--k] = '0';
    if (k == 0) {
      kept.insert(0, 1, '1');
      ++point;
    } else {
      ++kept[k - 1];
    }
  }
  std::string out = negative ? "-" : "";
  const std::string whole = kept.substr(0, static_cast<size_t>(point));
  out += whole.empty() ? "0" : whole;
  if (places > 0) out += "." + kept.substr(static_cast<size_t>(point));
  return parse_number(out);
}

// Accepts more than parse_number: non-ASCII digits, underscores between digits, and the words inf,
// infinity and nan in any letter case.
std::optional<double> parse_float(std::string_view s) {
  std::string t;
  const std::string stripped = text::strip(s);
  for (size_t i = 0; i < stripped.size();) {
    const size_t at = i;
    const char32_t c = text::next_cp(stripped, i);
    const int d = c >= 0x80 ? text::digit_value(c) : -1;
    if (d >= 0)
      t += static_cast<char>('0' + d);
    else
      t.append(stripped, at, i - at);
  }
  std::string plain;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '_') {
      // An underscore needs an ASCII digit on both sides, so "1_000" reads as 1000 while "_1",
      // "1_" and "1__0" are refused. Digits were converted above, so this test covers them all.
      const bool before = i > 0 && t[i - 1] >= '0' && t[i - 1] <= '9';
      const bool after = i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9';
      if (!before || !after) return std::nullopt;
      continue;
    }
    plain += t[i];
  }
  if (plain.empty()) return std::nullopt;
  const bool negative = plain[0] == '-';
  std::string word = text::ascii_lower(plain[0] == '-' || plain[0] == '+' ? plain.substr(1) : plain);
  if (word == "inf" || word == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (auto v = parse_number(plain)) return v;
  // A well-formed number out of range is infinite (tiny ones parse as 0).
  if (number_body(plain, true))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  return std::nullopt;
}

std::optional<int64_t> parse_int(std::string_view s, bool* too_big) {
  // Cleared first, so after a nullopt the flag tells a number too large for 64 bits from text that
  // is no whole number.
  if (too_big) *too_big = false;
  auto body = number_body(s, false);
  if (!body) return std::nullopt;
  const char* b = body->data();
  const char* e = b + body->size();
  if (*b == '+') ++b;
  int64_t v = 0;
  auto res = std::from_chars(b, e, v);
  if (res.ec == std::errc::result_out_of_range && too_big) *too_big = true;
  if (res.ec != std::errc() || res.ptr != e) return std::nullopt;
  return v;
}

// Clamps to the nearest 64-bit limit where parse_int refuses. It reads non-ASCII digits and single
// underscores between digits as well.
std::optional<int64_t> parse_whole(std::string_view s) {
  const std::string t = text::strip(s);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  bool digits = false, after_underscore = false, held = false;
  uint64_t v = 0;
  constexpr uint64_t top = static_cast<uint64_t>(INT64_MAX);
  while (i < t.size()) {
    const char32_t c = text::next_cp(t, i);
    if (c == U'_') {
      if (!digits || after_underscore) return std::nullopt;
      after_underscore = true;
      continue;
    }
    const int d = text::digit_value(c);
    if (d < 0) return std::nullopt;
    digits = true;
    after_underscore = false;
    // The limit is 2^63, one above top, so that the magnitude of INT64_MIN still fits. Once held
    // is set v stops growing, but the loop goes on, so a bad character further along still refuses
    // the text.
    if (!held && v > (top + 1 - static_cast<uint64_t>(d)) / 10) held = true;
    if (!held) v = v * 10 + static_cast<uint64_t>(d);
  }
  if (!digits || after_underscore) return std::nullopt;
  // A magnitude of exactly 2^63 is above top and returns INT64_MIN directly, since casting it to
  // int64_t and negating would overflow.
  if (negative) return held || v > top ? INT64_MIN : -static_cast<int64_t>(v);
  return held || v > top ? INT64_MAX : static_cast<int64_t>(v);
}

namespace {
// std::to_chars works as printf does in the "C" locale, whatever locale the
// process runs under, so number text never takes a desktop's decimal comma.
std::string c_format(double x, std::chars_format fmt, int prec) {
  char buf[128];
  auto res = std::to_chars(buf, buf + sizeof buf, x, fmt, prec);
  if (res.ec == std::errc()) return std::string(buf, res.ptr);
  // The largest double has 309 whole digits, so 400 beyond the precision leaves room for sign and
  // point.
  std::string big(static_cast<size_t>(prec) + 400, '\0');
  res = std::to_chars(big.data(), big.data() + big.size(), x, fmt, prec);
  big.resize(res.ec == std::errc() ? static_cast<size_t>(res.ptr - big.data()) : 0);
  return big;
}
}  // namespace

std::string fixed(double x, int prec) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  return c_format(x, std::chars_format::fixed, prec < 0 ? 0 : prec);
}

namespace {
std::string group_digits(const std::string& s) {
  size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  size_t end = s.find('.');
  if (end == std::string::npos) end = s.size();
  std::string intpart = s.substr(start, end - start);
  std::string grouped_int;
  int count = 0;
  for (size_t i = intpart.size(); i-- > 0;) {
    grouped_int.insert(grouped_int.begin(), intpart[i]);
    // Digits are counted from the right, and i > 0 stops a comma in front: 123456 becomes 123,456,
    // not ,123,456.
    if (++count % 3 == 0 && i > 0) grouped_int.insert(grouped_int.begin(), ',');
  }
  return s.substr(0, start) + grouped_int + s.substr(end);
}
}  // namespace

std::string fixed_grouped(double x, int prec) {
  if (!std::isfinite(x)) return fixed(x, prec);
  return group_digits(fixed(x, prec));
}

std::string grouped(int64_t n) { return group_digits(std::to_string(n)); }

std::string general(double x, int prec) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // A negative precision stands for 6, the default of printf's %g.
  return c_format(x, std::chars_format::general, prec < 0 ? 6 : prec);
}

double round(double x, int ndigits) {
  if (!std::isfinite(x)) return x;
  if (ndigits > 300) return x;
  if (ndigits == 0) {
    double r = std::nearbyint(x);  // default rounding mode: half to even
    return r;
  }
  // The correctly rounded decimal text of the exact value, read back.
  if (ndigits > 0) {
    // 2.675 is stored slightly below its written value, so two places give 2.67.
    std::string t = fixed(x, ndigits);
    double back = x;
    std::from_chars(t.data(), t.data() + t.size(), back);
    return back;
  }
  double p = std::pow(10.0, -ndigits);
  // For negative ndigits: with -2, 1250 becomes 12.5, which goes to the even 12 and gives 1200,
  // while 1350 gives 1400.
  double y = std::nearbyint(x / p) * p;
  return y;
}

double floordiv(double a, double b) {
  if (b == 0) return std::numeric_limits<double>::quiet_NaN();
  double m = std::fmod(a, b);
  double div = (a - m) / b;
  // fmod takes the sign of a, so the quotient so far is cut towards zero. For -7 and 2, m is -1
  // and div is -3; the signs of m and b differ, so it becomes -4.
  if (m != 0 && ((b < 0) != (m < 0))) div -= 1.0;
  double fl = std::floor(div);
  // div should be whole, but the division may land just under it; the floor is then one too low
  // and is put back.
  if (div - fl > 0.5) fl += 1.0;
  return div == 0 ? std::copysign(0.0, a / b) : fl;
}

double mod(double a, double b) {
  if (b == 0) return std::numeric_limits<double>::quiet_NaN();
  double m = std::fmod(a, b);
  if (m != 0) {
    // Gives the result the sign of b, to match floordiv: -7 and 2 give 1, and 2 * -4 + 1 is -7
    // again.
    if ((b < 0) != (m < 0)) m += b;
  } else {
    m = std::copysign(0.0, b);
  }
  return m;
}

int64_t floordiv(int64_t a, int64_t b) {
  // The one quotient that doesn't fit; dividing would trap.
  if (b == -1 && a == std::numeric_limits<int64_t>::min())
    throw std::overflow_error("the whole number is too large (whole numbers stop at 64 bits)");
  // C++ cuts towards zero, so an inexact quotient of operands with different signs is lowered by
  // one: -7 / 2 goes from -3 to -4. b must not be 0, as integer division by zero is undefined.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t mod(int64_t a, int64_t b) {
  if (b == -1) return 0;  // the smallest integer % -1 would trap
  int64_t m = a % b;
  // Moves the remainder to the side of b: 7 and -2 leave 1, which becomes -1.
  if (m != 0 && ((m < 0) != (b < 0))) m += b;
  return m;
}

}  // namespace kr::num
