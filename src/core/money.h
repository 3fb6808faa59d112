// Money as a person types it into a form: "$1,250.50" is 1250.5, and text
// that isn't plainly an amount is refused rather than guessed at. One reader
// for every money box a person fills in; files read by their own rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace kr::num {

// Optional blanks around, an optional sign and dollar sign in either order
// ("-$5", "$-5"), digits whose whole part may group thousands with commas
// ("1,250.50", never "1,25" or "12,50"), an optional point and cents.
// "1250.5" and "$1,250.50" read as 1250.5; "12x", "forty five", "1e3", "$"
// and blank text are refused (none). Not rounded.
std::optional<double> parse_typed_money(std::string_view s);

// What a money box held.
struct TypedMoney {
  bool blank = true;               // nothing typed (none or blank text)
  std::optional<double> amount{};  // the amount; none when blank or not an amount
  // Something was typed that isn't an amount ("12x", "forty five").
  bool bad() const { return !blank && !amount; }
};
// A form value read by parse_typed_money; a number value (finite) is taken
// as it is.
TypedMoney typed_money(const Value& v);

// "The {label} must be a number.": the refusal of a typed amount that isn't
// one.
std::string not_a_number(std::string_view label);

}  // namespace kr::num
