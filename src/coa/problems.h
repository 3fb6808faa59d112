// What a certificate's own results show to be wrong, in plain words: a
// failed test, an overall FAIL, a low purity, a net content far from the
// label, a vial under its label. Shown before the operator confirms.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coa/field_record.h"

namespace kr::coa {

inline constexpr double PURITY_FAIL = 90.0;
inline constexpr double PURITY_CHECK = 98.0;  // also the usual specification quoted
inline constexpr double CONTENT_FAIL = 0.85;
inline constexpr double CONTENT_CHECK = 0.9;
inline constexpr double CONTENT_HIGH = 1.3;

// Test result keys and the names the texts give them, in flag order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> RESULT_NAMES = {{
    {"identity_result", "Identity"},
    {"endotoxin_result", "Endotoxin"},
    {"sterility_result", "Sterility"},
    {"heavy_metals_result", "Heavy metals"},
}};

struct Problem {
  std::string level;  // "bad" or "warn"
  std::string field;  // the field key it is about
  std::string text;
};

// The flags in a fixed order: failed tests, the overall result, purity, net
// content against the label, content per vial. `labeled_mg` is the strength
// of the lot the certificate is filed on (0 or absent: unknown).
std::vector<Problem> problems(const FieldRecord& fields, std::optional<double> labeled_mg = std::nullopt);

}  // namespace kr::coa
