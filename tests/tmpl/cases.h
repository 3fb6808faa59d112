// The table of template cases shared by the table test and the comparison
// with the reference engine.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kr::tmpl::testing {

// kRefusedHere: Jinja2 renders the case but the engine refuses it on
// purpose (whole numbers past 64 bits); the comparison checks just that.
enum : int { kTrim = 1, kLstrip = 2, kKeepNewline = 4, kRefusedHere = 8 };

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
