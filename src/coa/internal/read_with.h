// The COA read with the field parser handed in, so a test can watch what
// the parser is given and hand back a record of its own.
#pragma once

#include <functional>
#include <string>

#include "coa/reader.h"

namespace kr::coa::internal {

using Parser = std::function<FieldRecord(const std::string&)>;

// `parse` is called once, and only with a non-empty text.
ReadResult read_with(const std::string& path, const std::string& mime, const Parser& parse);

}  // namespace kr::coa::internal
