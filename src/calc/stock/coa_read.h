// Reading the figures of a certificate of analysis. Labs write numbers in
// more than one national style (1,005.3 and 99,49) and list several vials'
// masses in one cell; every certificate figure goes through these readers.
// Pure functions: no database, no state, nothing raised for any text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/value.h"

namespace kr::calc {

// The thousands shape: 1 to 3 digits not starting with 0, then groups of a
// comma and three digits, then an optional fraction.
extern const char* const _GROUPED;

// The number `text` holds, or none. A lone comma in a text without a point
// is a decimal comma, except in the thousands shape (5,125), which reads as
// thousands unless `decimal_comma` is set or `near` (> 0) is nearer by ratio
// to the decimal reading. None, false and empty values read as empty text.
std::optional<double> coa_number(const Value& text, bool decimal_comma = false,
                                 std::optional<double> near = std::nullopt);

// The value to store in a COA column of `kind` for `raw`, or none when it
// doesn't fit: "number" reads a number (a trailing % or mg dropped; purity
// with a decimal comma and within (0, 100]; a tested mass near the label's
// `strength`); "result" one of the COA results, ignoring case; any other
// kind the trimmed text.
Value coa_value(const std::string& kind, const Value& raw, const std::string& key = "",
                std::optional<double> strength = std::nullopt);

// A tested mass more than three times the label's mg is a kit's total.
bool kit_total(std::optional<double> mg, std::optional<double> strength);

// The per-vial masses in mg in a lab's mass text, in the order written.
// Labels, tolerances, counts and percentages are dropped. A unit written
// anywhere applies to bare numbers unless mg is written somewhere. A number
// is taken whole; one followed by letters that are not a mass unit (10.5 mL)
// gives nothing. Kept when 0 < mg < 100000.
std::vector<double> masses(const Value& text, std::optional<double> near = std::nullopt);

}  // namespace kr::calc
