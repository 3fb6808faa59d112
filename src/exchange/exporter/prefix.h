// The start of every download's file name for the accountant.
#pragma once

#include <string>

#include "db/connection.h"

namespace kr::exporter {

// The business's name made safe for a file name: the company name (the
// program's name when none is set), every run of characters other than
// A-Z, a-z and 0-9 as one underscore, underscores trimmed from both ends;
// the program's name when nothing is left.
std::string file_prefix(db::Connection& conn);

}  // namespace kr::exporter
