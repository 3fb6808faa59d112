// The readers every stored or compared workbook value passes through, one
// cell at a time. A formula is never stored data (but for plain arithmetic
// on constants), dates become ISO days, numbers are finite amounts, ZIP
// codes keep their leading zeros and a cached result counts only as a
// number. None of them reports anything: each gives a value or nothing and
// the tab's loader decides what nothing means.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/clock.h"
#include "core/value.h"
#include "db/connection.h"
#include "sheet/sheet.h"

namespace kr::importer {

// A formula cell as the formula view holds it: its text with the leading
// "=", and whether it is an array formula.
struct Formula {
  std::string text;
  bool array = false;
  bool operator==(const Formula&) const = default;
};

// One cell value: nothing, text, a flag, a whole number, a real, a day, a
// moment, or (in the formula view only) a formula. A time of day with no
// date (a number from 0 up to 1 under a date style) comes as its
// "HH:MM:SS" text.
using CellValue =
    std::variant<std::monostate, bool, int64_t, double, std::string, clock::Day, sheet::DateTime, Formula>;

// True for an array formula, or text whose very first character is "=".
bool _is_formula(const CellValue& v);
// Stored text: nothing for nothing, blanks or a formula; a date as its day;
// else the cell's text form (reals in their shortest round-trip form, flags
// as True/False) trimmed.
std::optional<std::string> txt(const CellValue& v);
// A ZIP code: a whole number from 0 below 100000 held as a number (never a
// flag) padded to five digits; anything else as `txt` reads it.
std::optional<std::string> zip_text(const CellValue& v);
// A finite number: a number or a flag as its value; a formula of at most 60
// characters after its "=" worked out by `_arith`; text with every "$" and
// "," taken out and read as a decimal number. Anything else is nothing.
std::optional<double> num(const CellValue& v);
// Numbers, unary signs, + - * / and brackets, worked out; nothing for any
// other token, a missing operand or bracket, tokens left over, division by
// zero or nesting too deep. A result too big for a double is infinite.
std::optional<double> _arith(std::string_view expr);
// The number when it is finite, else nothing.
std::optional<double> _finite(std::optional<double> x);
// An ISO day from a date, an Excel day number (1990-01-01 to 2099-12-31) or
// text in one of the accepted layouts; other text is given back trimmed as
// it was found; nothing for nothing, blanks or a formula.
std::optional<std::string> iso(const CellValue& v);
// Inserts the record's stored columns of `table` as given (no value check)
// and returns the new row's id. Does not commit.
int64_t _store(db::Connection& conn, std::string_view table, const Map& data);
// A cached formula result as a number: numbers and flags only.
std::optional<double> cached(const CellValue& v);

// A reader's result as a stored value, nothing as null.
inline Value stored(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
inline Value stored(const std::optional<double>& x) { return x ? Value(*x) : Value(); }

// The text form of a value as findings and messages write it: numbers in
// their shortest round-trip form, flags as True/False, days as ISO days.
std::string value_text(const CellValue& v);

}  // namespace kr::importer
