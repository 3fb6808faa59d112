// The small rules of the common template context that other pages call too.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::helpers {

// The research-use line printed on customer documents: the packing slip
// template's text (trimmed) when show_ruo is on, with " Terms: " and the
// terms address when one is set; none when off or the text is blank.
// Reads only.
std::optional<std::string> _ruo_line(db::Connection& c);

// The business's initials: the first three characters of a one-word name,
// else the first character of each of the first three words (hyphens count
// as spaces), in capitals; "KR" for a blank name.
std::string _initials(const Value& name);

// Whether the one-off import of the business's earlier workbook is offered:
// KR_WORKBOOK_IMPORT exactly "1", or a database set up from such a workbook
// (meta imported_from not empty). Reads only.
bool _workbook_tools(db::Connection& c);

}  // namespace kr::helpers
