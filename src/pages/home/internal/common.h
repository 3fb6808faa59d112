// What the home page's files share among themselves.
#pragma once

#include <string>

#include "core/value.h"

namespace kr::pages::home::internal {

// A row's text as a card line shows it: `fallback` for null, empty text,
// zero and anything else that counts as false.
inline std::string text_or(const Value& v, const std::string& fallback) { return v.truthy() ? v.str() : fallback; }

}  // namespace kr::pages::home::internal
