// kestrum-dev env: folders, the count word and locked secrets.
#include <iostream>

#include "core/json.h"
#include "core/paths.h"
#include "core/wording.h"
#include "dev.h"

namespace {

int env_cmd(const std::vector<std::string>& a) {
  if (!a.empty() && a[0] == "describe") {
    std::cout << kr::json::dumps(kr::Value(kr::paths::describe())) << "\n";
    return 0;
  }
  if (a.size() >= 2 && a[0] == "say") {
    std::cout << kr::wording::say(a[1]) << "\n";
    return 0;
  }
  if (a.size() >= 2 && a[0] == "swap") {
    std::cout << kr::wording::swap_words(a[1]) << "\n";
    return 0;
  }
  std::cerr << "usage: kestrum-dev env describe | say TEXT | swap TEXT\n";
  return 2;
}

KR_DEV_COMMAND("env", "describe | say TEXT | swap TEXT", env_cmd);

}  // namespace
