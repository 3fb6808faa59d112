/*
 * Rounds money on its printed decimal digits instead of its binary value, so ties go the way
 * people read them, and words amounts for display.
 */
#include "calc/money/money.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "calc/base/base.h"
#include "core/num.h"

namespace kr::calc {

double cents(double v) {
  if (!std::isfinite(v)) return v;
  // The shortest decimal that reads back as v, in plain (fixed) notation.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string t(buf, res.ptr);
  bool neg = !t.empty() && t[0] == '-';
  if (neg) t.erase(0, 1);
  size_t dot = t.find('.');
  std::string whole = dot == std::string::npos ? t : t.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : t.substr(dot + 1);
  // The third decimal alone decides: 1.005 splits into 1 and 005, rounds up and gives 1.01, though
  // the stored double lies just below the half.
  bool up = frac.size() > 2 && frac[2] >= '5';
  frac.resize(2, '0');
  // Integer number of cents as decimal digits, then carry when rounding up.
  std::string digits = whole + frac;
  if (up) {
    int i = static_cast<int>(digits.size()) - 1;
    // The carry runs through nines: 9.995 gives 999, which turns into 000 and gains a leading 1
    // for 10.00.
    while (i >= 0) {
      if (digits[i] == '9') {
        digits[i] = '0';
        --i;
      } else {
        ++digits[i];
        break;
      }
    }
    if (i < 0) digits.insert(digits.begin(), '1');
  }
  std::string out = (neg ? "-" : "") + digits.substr(0, digits.size() - 2) + "." + digits.substr(digits.size() - 2);
  return num::parse_number(out).value_or(0.0);
}

double cents(const Value& v) { return cents(num_or(v, 0.0)); }

std::string fmt_g(double x) { return num::general(x, 6); }
std::string fmt_money(double x) { return "$" + num::fixed_grouped(x, 2); }

}  // namespace kr::calc
