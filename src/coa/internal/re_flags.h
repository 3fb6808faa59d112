// The pattern flags the COA reader's steps write their patterns with.
#pragma once

#include "core/re.h"

namespace kr::coa {

inline constexpr unsigned I = re::IGNORECASE;
inline constexpr unsigned IM = re::IGNORECASE | re::MULTILINE;

}  // namespace kr::coa
