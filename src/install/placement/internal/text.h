// Small helpers shared by the placement files.
#pragma once

#include <string>
#include <vector>

#include "install/placement/placement.h"

namespace kr::placement {

// The value of an environment variable from `env`, or from the process's
// environment when no map is given; empty when unset.
std::string env_value(const OptEnv& env, const std::string& name);
// Fills each "{}" of `text` with the next value, in order.
std::string fill(std::string text, const std::vector<std::string>& values);

}  // namespace kr::placement
