// kr::helpers: how stored values look on every page.
//
// The filters turn stored figures, dates and addresses into the one house
// style (money as "$1,234.50" with a true minus sign, dates as
// "Nov 18, 2026" held together by no-break spaces), and the typed-value tests
// read what a form sent the same way on every page.
//
// A display filter never throws over a bad stored value: a page with
// thousands of rows must not fail because one cell holds text from an old
// import. What can't be read as a number shows as the em dash; what can't be
// read as a date comes back unchanged. All functions here are pure apart from
// the clock (the current year); the money filters are given the person
// looking (helpers/looking.h), so any thread may call them at any time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "access/viewer.h"
#include "core/clock.h"
#include "core/value.h"

namespace kr::helpers {

inline constexpr const char* DASH = "\u2014";   // no value, not a number, hidden
inline constexpr const char* MINUS = "\u2212";  // before the $ of a negative amount
inline constexpr const char* NBSP = "\u00a0";   // holds a date's words together

// ---- numbers, money and quantities ----

// The value as a finite number: numbers as they are; text when it reads as
// a decimal number (blanks around it, a sign, a fraction, an exponent,
// single underscores between digits); none for no value, empty text, other
// text, other kinds, and anything not finite (inf, nan, 1e999).
std::optional<double> _number(const Value& v);

// "$1,234.50"; "−$36.05" for -0.005 or less (so -0.004 shows $0.00); the em
// dash for a non-number or when `viewer` may not see amounts.
std::string f_money(const Value& v, const access::Viewer& viewer);
// Whole dollars, ties to even; the sign only when the rounded amount isn't 0.
std::string f_money0(const Value& v, const access::Viewer& viewer);
// The same texts without asking who is looking (for code that has decided).
std::string money_text(const Value& v);
std::string money0_text(const Value& v);
// "12.5%" for 0.125; below 0.0005 either way "0.0%". Never hidden.
std::string f_pct(const Value& v);
// "20" for a whole number, else two decimals ("2.50").
std::string f_qty(const Value& v);

// The kit size of an order line (a map with kit_size), or none for a line
// sold by the vial (no field, no value, 0, not a number, not a map).
std::optional<double> _kit(const Value& line);
// "2 kits + 5 vials (25 vials)" for a kit line (without the bracket when
// `vials` is false), the quantity alone for a vial line.
std::string f_line_qty(const Value& line, bool vials = true);
// The number typed for a line: kits for a kit line, else vials.
std::string f_line_units(const Value& line);
// The line's price per kit for a kit line (rounded to the cent), else the
// stored value unchanged (no value stays no value).
Value f_line_unit_price(const Value& line, std::string_view field = "unit_price");
// The em dash for no value or empty text; anything else unchanged.
Value f_blank(const Value& v);
// An amount as it goes into an input box: "" for none or empty text; two
// decimals when the amount is whole cents (within 1e-6), else the shortest
// text that reads back the same; a value that isn't a finite number comes
// back unchanged (so a refused form shows what was typed).
Value f_box_money(const Value& v);
// A promo code's terms; the commission only for a viewer with view_money.
std::string f_code_terms(const Value& code, const access::Viewer& viewer);
// "1023 B", "1.5 KB", ..., GB the largest unit; the em dash for a non-number.
std::string f_bytes(const Value& v);
// A size in bytes as the document store writes it: no value counts as 0.
std::string human_bytes(double n);
// An order's notes as customer documents print them; null when nothing is left.
Value _customer_notes_filter(const Value& notes);

// ---- address label lines ----

// Street, suite, "City, ST 12345" and the country unless it is one of the
// spellings of the United States; empty parts dropped. Empty when the record
// is missing or has no street, city or ZIP. Missing fields read as empty.
List f_address_lines(const Value& record);
// The country spellings left off a label (compared in lower case).
bool is_us(std::string_view country);

// ---- dates ----

// "Nov 18, 2026" ("Nov 18" with style "short" in the current year), plus
// ", 2:05 PM" when a time is stored (never with style "day"); every space a
// no-break space. Empty text for no value or empty text; any other value
// that doesn't start with a date comes back unchanged.
Value f_date(const Value& v, std::string_view style = "");
// "Oct 4, 2026" with ordinary spaces, never a time.
Value f_longdate(const Value& v);
// "Thursday, November 19".
Value f_dayname(const Value& v);
// Each number joined to its unit ("10 mg") by a no-break space; non-text
// values unchanged.
Value f_keepunits(const Value& v);
// An http(s) link for text, else empty text.
std::string f_weblink(const Value& v);
// The shown label of a certificate's query flag; other flags as stored,
// none or empty as the em dash.
Value f_flag_label(const Value& v);
// "Oct 1 – 5, 2026", "Sep 6 – Oct 5, 2026", "Dec 1, 2025 – Jan 5, 2026",
// "Oct 1, 2026" for one day; none without a start.
std::optional<std::string> _date_range(const std::optional<clock::Day>& start, const clock::Day& end);
// The first ten characters read as an ISO 8601 date (YYYY-MM-DD, YYYYMMDD,
// or a week date), else none.
std::optional<clock::Day> iso_day(std::string_view first_ten);

// ---- typed form values ----

// A real calendar day written exactly YYYY-MM-DD.
bool _is_date(const Value& text);
// A typed number as a float; none for blank, not a number, inf or nan.
std::optional<double> num_or_none(const Value& v);

}  // namespace kr::helpers
