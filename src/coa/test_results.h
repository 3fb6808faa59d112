// The quality tests a certificate reports besides purity and content:
// bacterial endotoxin, identity, sterility and heavy metals. For each, the
// measured amount (endotoxin and heavy metals) and the lab's verdict are
// proposed into the field record; a limit printed beside a result is told
// apart from the result itself.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "coa/field_record.h"

namespace kr::coa {

struct QualityTest {
  std::string_view key;     // field keys are key + "_value" / "_result"
  std::string_view label;   // searched as \b(?:label)\b, case-insensitive
  std::string_view amount;  // group 1 the whole amount; empty: no amount
};

inline constexpr std::array<QualityTest, 4> TESTS = {{
    {"endotoxin", R"((?:bacterial\s+)?endotoxins?(?:\s*\(lal\))?|bacterial(?=[^\n]*\n[^\n]*endotoxin))",
     "((?:[<>\u2264\u2265]=?\\s*)?\\d+(?:\\.\\d+)?\\s*(?:(?:EU|IU)\\s*/\\s*(?:mg|ml|vial|dose|\u00b5g|ug|g)|EU\\b))"},
    {"identity", R"(identity(?:\s*\((?:ms|lc-?ms|hplc|mass\s+spec\w*)\))?)", ""},
    {"sterility", "sterility", ""},
    {"heavy_metals", R"(heavy\s+metals?)",
     "((?:[<>\u2264\u2265]=?\\s*)?\\d+(?:\\.\\d+)?\\s*(?:ppm|ppb|\u00b5g/g|ug/g|mg/kg))"},
}};

// A lab's verdict word as printed (group 1); searched case-insensitively.
inline constexpr std::string_view VERDICT =
    R"(\b(does\s+not\s+conform|not\s+confirmed|non-?sterile|fail(?:ed|s)?|positive|pass(?:ed|es)?|conforms?|complies|confirmed|negative|no\s+growth|sterile|not\s+tested|n/?t|(?:all\s*)?below\s*limits?|within\s*limits?)\b)";

// "Pass", "Fail" or "Not tested" for a verdict word.
std::string verdict_word(std::string_view word);

// Blanks collapsed, one space put between a number and its unit, trimmed:
// "12.3EU/vial" -> "12.3 EU/vial".
std::string tidy_amount(std::string_view v);

// One occurrence of an amount pattern in a row; offsets are bytes.
struct Amount {
  std::string text;    // the whole match
  std::string amount;  // group 1
  size_t start = 0, end = 0;
};

// The occurrence of `amount` in `row` that is the reported result rather
// than a limit or specification, or nullopt.
std::optional<Amount> amount_result(std::string_view amount, std::string_view row);

using Put = std::function<void(std::string_view, const std::optional<FieldValue>&, double, std::string)>;

// Proposes the test amounts and verdicts through `put`. `fields` (may be
// null) is the record `put` writes; it is read to see whether a result is
// already proposed.
void extract_tests(std::string_view text, const Put& put, const FieldRecord* fields);
// The same, writing into `record` through its own put.
void extract_tests(std::string_view text, FieldRecord& record);

}  // namespace kr::coa
