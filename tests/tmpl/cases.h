// The table of template cases shared by the table test and the comparison
// with the reference engine.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kr::tmpl::testing {

enum : int { kTrim = 1, kLstrip = 2, kKeepNewline = 4 };

struct Case {
  std::string title;
  std::string name;  // the template rendered; its extension chooses escaping
  std::string source;
  std::string context;  // a JSON object
  // The output; for a failure "!<line>:<part of the message>".
  std::string expected;
  int options = 0;
  std::vector<std::pair<std::string, std::string>> others = {};  // more templates by name
};

const std::vector<Case>& cases();

}  // namespace kr::tmpl::testing
