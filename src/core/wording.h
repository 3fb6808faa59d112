// The business's count word: texts written with "vial" follow the setting
// (vials or units) when they are shown.
#pragma once

#include <memory>
#include <string>

#include "core/value.h"

namespace kr::wording {

// True when the business counts in units rather than vials.
bool in_units();
// The setting has just changed; the current request reads it again.
void forget();
// The text with the business's word in it. Markup in gives markup out.
std::string say(const std::string& text);
Value say(const Value& text);
// A label whose shown text follows the setting when it is printed; it
// compares, hashes and sorts as the written text.
Value later(const std::string& written);
// The label of the kit choice on an order.
std::string kit_label(const Value& size);

}  // namespace kr::wording
