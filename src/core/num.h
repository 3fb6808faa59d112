// Numbers as Python prints, parses and rounds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kr::num {

// Python's repr(float): shortest text that reads back, "100.0", "1e-05",
// "1e+16", "inf", "nan".
std::string repr(double x);

// A strict, locale-free decimal number: optional blanks around, optional sign,
// digits with an optional point, optional exponent. Refuses thousands
// separators, currency signs, hex, "nan", "inf", underscores and empty text.
// Overflow is refused; underflow reads as 0.0 (as Python's float() does).
std::optional<double> parse_number(std::string_view s);
// Python's float() of a text: parse_number's form, decimal digits of any
// script read by their value ("٥" is 5.0, as \d matches it), single underscores
// between digits, and also the words for infinity and not-a-number ("inf",
// "infinity", "nan", any case, signed) and overflow (read as infinity).
std::optional<double> parse_float(std::string_view s);
// A whole number in the same strict form without point or exponent.
std::optional<int64_t> parse_int(std::string_view s);

// "%.{prec}f" with correct rounding of the exact binary value, as Python's
// format(x, ".2f") does. Negative zero prints as "-0.00", as Python does.
std::string fixed(double x, int prec);
// Python's format(x, ",.{prec}f"): thousands separated by commas.
std::string fixed_grouped(double x, int prec);
// Python's "%g"/"{:g}" with the given precision (default 6).
std::string general(double x, int prec = 6);
// Python's round(x, ndigits): the exact value rounded half to even.
double round(double x, int ndigits = 0);
// Python's // and % on floats and ints (the result takes the divisor's sign).
double floordiv(double a, double b);
double mod(double a, double b);
// The whole-number forms: mod never traps (the smallest integer % -1 is 0);
// floordiv throws std::overflow_error for the one quotient past 64 bits
// (the smallest integer // -1). Both take a divisor other than 0.
int64_t floordiv(int64_t a, int64_t b);
int64_t mod(int64_t a, int64_t b);
// Integer with thousands commas: 1234567 -> "1,234,567".
std::string grouped(int64_t n);

}  // namespace kr::num
