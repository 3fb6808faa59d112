// Which optional parts of the application already hold records.
#pragma once

#include <string>
#include <vector>

#include "db/connection.h"

namespace kr::calc {

// The keys of FEATURE_KEYS whose part already holds a record, in order: one
// LIMIT 1 read per part; a read that fails leaves its part out.
std::vector<std::string> features_in_use(db::Connection& conn);

}  // namespace kr::calc
