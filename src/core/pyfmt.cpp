/*
 * Fills a template in one pass: plain characters are copied, and a value mark draws the next value
 * through take(), so marks and values pair up by position. Values left over at the end are
 * ignored.
 */
#include "core/pyfmt.h"

#include <cmath>

#include "core/error.h"
#include "core/num.h"

namespace kr::text {

namespace {

double number_of(const Value& v, char mark) {
  if (!v.is_number()) throw Error(std::string("%") + mark + " needs a number, not " + v.repr());
  return v.as_real();
}

}  // namespace

std::string pyfmt(std::string_view tmpl, const std::vector<Value>& values) {
  std::string out;
  size_t next = 0;
  auto take = [&]() -> const Value& {
    if (next >= values.size()) throw Error("not enough values for the template");
    return values[next++];
  };
  for (size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= tmpl.size()) throw Error("a template may not end with %");
    const char m = tmpl[++i];
    if (m == '%') {
      out += '%';
    } else if (m == 's') {
      out += take().str();
    } else if (m == 'd') {
      const Value& v = take();
      // Whole numbers skip the double, which would lose digits past 2^53.
      if (v.is_int()) {
        out += std::to_string(v.as_int());
      } else {
        const double x = std::trunc(number_of(v, 'd'));
        // Cutting -0.5 gives negative zero, which num::fixed would print as "-0".
        out += num::fixed(x == 0 ? 0.0 : x, 0);
      }
    } else if (m == 'g') {
      out += num::general(number_of(take(), 'g'));
    } else if (m == '.') {
      // j runs over the digits to the 'f': "%.2f" gives prec 2, and "%.f" without digits is
      // refused.
      size_t j = i + 1;
      int prec = 0;
      while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') prec = prec * 10 + (tmpl[j++] - '0');
      if (j >= tmpl.size() || j == i + 1 || tmpl[j] != 'f') throw Error("unknown template mark");
      out += num::fixed(number_of(take(), 'f'), prec);
      i = j;
    } else {
      throw Error(std::string("unknown template mark %") + m);
    }
  }
  return out;
}

}  // namespace kr::text
