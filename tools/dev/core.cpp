// kestrum-dev core: number parsing and printing, and text helpers.
#include <iostream>

#include "core/num.h"
#include "core/text.h"
#include "dev.h"

namespace core_verbs {

namespace {

int core_cmd(const std::vector<std::string>& a) {
  // The size test comes first so that a[0] and a[1] exist when read; words after TEXT are ignored.
  if (a.size() >= 2 && a[0] == "number") {
    auto v = kr::num::parse_number(a[1]);
    // Text that does not parse ends with status 1, kept apart from the 2 below for an unknown verb
    // or missing TEXT.
    if (!v) {
      std::cout << "refused\n";
      return 1;
    }
    std::cout << kr::num::repr(*v) << "\n";
    return 0;
  }
  if (a.size() >= 2 && a[0] == "strip") {
    std::cout << kr::text::strip(a[1]) << "\n";
    return 0;
  }
  return 2;
}

KR_DEV_COMMAND("core", "number TEXT\nstrip TEXT", core_cmd, "number", "strip");

}  // namespace

}  // namespace core_verbs
