// The business's name as the exports print it and as the start of every
// download's file name for the accountant.
#pragma once

#include <string>

#include "db/connection.h"

namespace kr::exporter {

// The company name exactly as stored, spaces included; the program's name
// when none is stored or it is empty. A database failure passes on.
std::string company(db::Connection& conn);

// The company name made safe for a file name: every run of characters other
// than A-Z, a-z and 0-9 as one underscore, underscores trimmed from both
// ends; the program's name when nothing is left.
std::string file_prefix(db::Connection& conn);

}  // namespace kr::exporter
