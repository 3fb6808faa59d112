// Numbers printed, parsed and rounded in one way for the whole program:
// shortest round-trip text, correctly rounded fixed forms, halves to even.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kr::num {

// The shortest text that reads back as x: "100.0", "0.1", "1e-05",
// "1e+16", "inf", "nan" (a whole real keeps ".0").
std::string repr(double x);

// A strict, locale-free decimal number: optional blanks around, optional sign,
// digits with an optional point, optional exponent. Refuses thousands
// separators, currency signs, hex, "nan", "inf", underscores and empty text.
// Overflow is refused; underflow reads as 0.0.
std::optional<double> parse_number(std::string_view s);
// parse_number's form read as the exact decimal it spells and rounded to
// `places` decimals, halves to even on the digits typed ("2.675" is 2.68,
// "12.345" is 12.34), then taken as the nearest double. Rounding the double
// instead would see 2.675 a little below the half. None where parse_number
// refuses; a magnitude past a double's range is refused too.
std::optional<double> parse_decimal(std::string_view s, int places);  // places >= 0
// A real from a text, read more freely: parse_number's form, decimal digits
// of any script read by their value ("٥" is 5.0, as \d matches it), single
// underscores between digits, and also the words for infinity and
// not-a-number ("inf", "infinity", "nan", any case, signed) and overflow
// (read as infinity).
std::optional<double> parse_float(std::string_view s);
// A whole number in the same strict form without point or exponent. A
// whole number past 64 bits is refused too; `too_big`, when given, tells
// that case apart from text that isn't a whole number (set true only then).
std::optional<int64_t> parse_int(std::string_view s, bool* too_big = nullptr);
// A whole number as Python's int() reads a text: blanks around, an optional
// sign, decimal digits of any script with single underscores between them,
// no point. A number past 64 bits is held at the nearest end of the range
// (the sign kept). None for anything else.
std::optional<int64_t> parse_whole(std::string_view s);

// "%.{prec}f" with correct rounding of the exact binary value (2.675 is
// stored a little below, so it prints "2.67"). Negative zero prints as
// "-0.00".
std::string fixed(double x, int prec);
// fixed(x, prec) with the thousands separated by commas: "1,234.50".
std::string fixed_grouped(double x, int prec);
// "%g" with the given precision (default 6): `prec` significant digits,
// trailing zeros dropped, exponent form below 1e-4 or from 10^prec.
std::string general(double x, int prec = 6);
// x rounded to `ndigits` decimals (negative: tens, hundreds...): the exact
// binary value rounded, halves to even.
double round(double x, int ndigits = 0);
// Floor division and its remainder on reals and whole numbers: the quotient
// rounds down and the remainder takes the divisor's sign (-7 mod 3 is 2).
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
