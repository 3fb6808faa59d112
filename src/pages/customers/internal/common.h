// What the customer area's files share among themselves.
#pragma once

#include <vector>

#include "calc/blocked.h"
#include "core/value.h"

namespace kr::pages::internal {

// Lookalike hits as pages draw them: [{customer, reasons, level}].
List hits_value(const std::vector<calc::BlockedMatch>& hits);

}  // namespace kr::pages::internal
