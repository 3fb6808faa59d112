// What every download of the exports shares.
#pragma once

#include <string>

namespace kr::exporter {

// The local date and time now as YYYYMMDD-HHMM, for the names of
// downloaded files.
std::string stamp();

}  // namespace kr::exporter
