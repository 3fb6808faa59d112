// Dates, amounts and postal codes as imported files write them: shipments
// files, form orders, store exports and supplier cost lists all read their
// values through these three, so none of them is tuned for one file alone.
// Plain functions of text: none raises on text it can't read.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kr::calc {

// A date or date-and-time text as an ISO day, or none. After trimming, an
// ISO date-time keeps what stands before its T and a US date followed by a
// time keeps the date; then the first of twelve forms that reads the whole
// text and gives a real day wins (ISO, m/d/Y, m/d/y, Y/m/d, "Oct 23, 2026",
// "October 23, 2026", "23-Oct-2026", and m/d/Y or ISO with a time). Years
// of two digits: 69-99 are 19xx, 00-68 20xx. Month names are English, in
// any letter case.
std::optional<std::string> parse_date(std::string_view text);

// The day the first of `formats` (strptime patterns: %Y %y %m %d %b %B and
// literal characters) that reads the whole of `text` gives, as an ISO day,
// or none. Days that don't exist fail their pattern. Nothing is trimmed.
std::optional<std::string> parse_date_as(std::string_view text, std::initializer_list<std::string_view> formats);

// An amount text in dollars rounded to cents (half to even on the double),
// or none. A comma followed by one or two final digits (and maybe a
// currency code) is a decimal comma when no period follows it; everything
// but digits, periods and hyphen-minus is then dropped, and what is left
// must be a plain decimal number.
std::optional<double> parse_money(std::string_view text);

// The first five ASCII digits of a postal code (fewer when it has fewer;
// "" when none).
std::string _zip5(std::string_view z);

}  // namespace kr::calc
