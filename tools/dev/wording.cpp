// kestrum-dev wording: the count word of the data folder's database.
#include "wording/wording.h"

#include <iostream>

#include "dev.h"

namespace wording_verbs {

namespace {

int wording_cmd(const std::vector<std::string>& a) {
  if (a.size() >= 2 && a[0] == "say") {
    std::cout << kr::wording::say(a[1]) << "\n";
    return 0;
  }
  if (a.size() >= 2 && a[0] == "swap") {
    std::cout << kr::wording::swap_words(a[1]) << "\n";
    return 0;
  }
  return 2;
}

KR_DEV_COMMAND("wording", "say TEXT\nswap TEXT", wording_cmd, "say", "swap");

}  // namespace

}  // namespace wording_verbs
