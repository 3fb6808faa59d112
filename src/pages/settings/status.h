// The overview's status lines: one short line per Settings entry saying
// where that part of the settings stands.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "access/viewer.h"
#include "core/value.h"
#include "db/connection.h"

namespace kr::pages::routes_settings {

struct StatusLine {
  std::string key, text;
  bool warn = false;
};

// Who the lines are worked out for.
struct StatusAsker {
  access::Viewer viewer;     // the person looking (the list view, 2-step)
  bool server_mode = false;  // the copy runs with a server password
};

// The lines for the entries in `keys`, in their fixed order. `meta` is the
// whole meta store as read once by the caller. A line whose entry is not in
// `keys` is never started; a line that fails, or works out to nothing, is
// left off without a word. Reads only; worked out afresh on every call.
std::vector<StatusLine> _settings_status(db::Connection& c, const Map& meta, const std::set<std::string>& keys,
                                         const StatusAsker& asker);

// The lines as the page takes them: key -> [text, warn], in their order.
Map status_value(const std::vector<StatusLine>& lines);

}  // namespace kr::pages::routes_settings
