// kestrum-dev paths: the folders, the build stamp and the missing parts.
#include "paths/paths.h"

#include <iostream>

#include "core/json.h"
#include "dev.h"

namespace paths_verbs {

namespace {

// Each verb returns 0 once its output is printed, even when there was nothing to print; an unknown
// verb falls through to 2.
int paths_cmd(const std::vector<std::string>& a) {
  const std::string& cmd = a[0];
  if (cmd == "list") {
    for (const auto& [k, v] : kr::paths::describe()) std::cout << k << ": " << v.str() << "\n";
    return 0;
  }
  if (cmd == "describe") {
    // The same entries as list, but as one JSON value instead of a line each.
    std::cout << kr::json::dumps(kr::Value(kr::paths::describe())) << "\n";
    return 0;
  }
  if (cmd == "stamp") {
    std::cout << kr::paths::build_stamp().value_or("(none)") << "\n";
    return 0;
  }
  if (cmd == "missing") {
    // Without a LIST argument the lookup gets an empty string.
    for (const auto& m : kr::paths::missing_parts(a.size() > 1 ? a[1] : "")) std::cout << m << "\n";
    return 0;
  }
  return 2;
}

KR_DEV_COMMAND("paths", "list\ndescribe\nstamp\nmissing [LIST]", paths_cmd, "list", "describe", "stamp", "missing");

}  // namespace

}  // namespace paths_verbs
