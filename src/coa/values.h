// The small readers the certificate field readers share: a printed date as
// an ISO date, the mean of a few measured numbers, a line cut into table
// cells (columns survive in the text as runs of three or more blanks), the
// value beside or below a label cell, a label split over two lines, and the
// first of several patterns that matches. All are pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/re.h"

namespace kr::coa {

// Pattern texts that callers join to patterns of their own.
// The date shapes certificates print; exactly one capturing group, around
// the whole alternation. Used case-insensitively only.
inline constexpr std::string_view DATE =
    R"(([0-9]{1,2}[/-][0-9]{1,2}[/-][0-9]{2,4}|\d{4}-\d{2}-\d{2}|\d{4}[./]\d{2}[./]\d{2}|\d{1,2}\s+[A-Za-z]{3,9}\.?\s+(?:\d{4}|'\d{2})|\d{1,2}\s*(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]{0,6}\.?\s*\d{4}|(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]{0,6}\.?\s*\d{1,2},?\s*\d{4}))";
// The words that head a table column; no capturing group.
inline constexpr std::string_view HEADING_WORDS =
    R"((?:purity|results?|npc|id|specification|method|test|date|units|quantity|content|manufacturer|analyte|status|product\s+code|sample\s+name|lot|batch|form|identity|appearance|(?:test\s+)?deta?i?ls|identi?fi?er))";
// Whole words that show a text is not a person's name.
inline constexpr std::string_view NOT_NAME =
    R"(\b(?:date|signature|name|largest|single|impurity|test|sample|report|results?|time|page|limulus|amebocyte|lysate|assay|endotoxin|method|instrument)\b)";

// A value and the trimmed text it was read from.
struct Found {
  std::string value;
  std::string evidence;
};

// A printed date ("05/08/2024", "5 Aug '24", "August 5, 2024", ...) as
// "YYYY-MM-DD", or nullopt when no known shape reads it or the day does not
// exist. Where both readings are possible the first number is the month.
// Digits other than ASCII 0-9 give no date.
std::optional<std::string> iso_date(std::string_view raw);

// The mean rounded to three decimals (half to even on the exact double);
// nullopt for no values. A text that is not a decimal number throws
// coa::Error.
std::optional<double> avg(const std::vector<double>& values);
std::optional<double> avg(const std::vector<std::string>& values);

// The trimmed line cut at every run of three or more blanks, pieces trimmed,
// empty pieces dropped.
std::vector<std::string> cells(std::string_view line);

// The value of the first label cell (top to bottom, left to right) that
// full-matches `label` case-insensitively, trailing colons aside: the next
// cell on its row, or the cell at the same position on the very next line.
// The value is tidied (leading colons and spaces dropped, blanks around
// hyphens removed); the evidence is the label's line, or both lines joined
// by " / ".
std::optional<Found> cell_value(std::string_view text, std::string_view label);

// A label whose upper half full-matches `top` in one row and lower half
// `bottom` in the same column of the next row, rows with as many cells: the
// value is the next column's two cells joined by a space (the upper one cut
// before a "published/received/reported/date" word, the lower one dropped
// then or when it is a time of day).
std::optional<Found> two_line_cell(std::string_view text, std::string_view top, std::string_view bottom);

// The first pattern, in the order given, that matches anywhere: (its group
// `group` trimmed, the whole match trimmed). `flags` replace the default.
std::optional<Found> search(std::string_view text, const std::vector<std::string>& patterns, size_t group = 1,
                            unsigned flags = re::IGNORECASE);

}  // namespace kr::coa
