// kestrum-dev env: folders, the build stamp, the count word and locked secrets.
#include <iostream>

#include "core/json.h"
#include "dev.h"
#include "paths/paths.h"
#include "secrets/secrets.h"
#include "wording/wording.h"

namespace {

const char* kUsage = "describe | stamp | missing [LIST] | say TEXT | swap TEXT | lock SECRET | unlock STORED | has-key";

// No arguments give an empty verb, which matches nothing and ends at the usage text. Verbs that
// need a value check the count first, so leaving it out ends there too; extra arguments are
// ignored.
int env_cmd(const std::vector<std::string>& a) {
  const std::string cmd = a.empty() ? "" : a[0];
  if (cmd == "describe") {
    std::cout << kr::json::dumps(kr::Value(kr::paths::describe())) << "\n";
    return 0;
  }
  if (cmd == "stamp") {
    std::cout << kr::paths::build_stamp().value_or("(none)") << "\n";
    return 0;
  }
  if (cmd == "missing") {
    for (const auto& m : kr::paths::missing_parts(a.size() > 1 ? a[1] : "")) std::cout << m << "\n";
    return 0;
  }
  if (a.size() >= 2 && cmd == "say") {
    std::cout << kr::wording::say(a[1]) << "\n";
    return 0;
  }
  if (a.size() >= 2 && cmd == "swap") {
    std::cout << kr::wording::swap_words(a[1]) << "\n";
    return 0;
  }
  if (a.size() >= 2 && cmd == "lock") {
    std::cout << kr::secrets::lock(a[1]) << "\n";
    return 0;
  }
  if (a.size() >= 2 && cmd == "unlock") {
    // An empty result counts as failure, and locked_away then picks which of the two explanations
    // to print. Both go to standard output like a real secret would, so a script must check for
    // exit status 1.
    std::string s = kr::secrets::unlock(a[1]);
    if (s.empty()) {
      std::cout << (kr::secrets::locked_away(a[1]) ? "(locked away: type it again)" : "(nothing usable)") << "\n";
      return 1;
    }
    std::cout << s << "\n";
    return 0;
  }
  // Exits 0 with or without a key, so a caller has to read the text to tell.
  if (cmd == "has-key") {
    // Says whether there is a data key and where it comes from; never the key.
    if (!kr::secrets::data_key())
      std::cout << "no data key\n";
    else
      std::cout << (kr::secrets::key_travels() ? "KR_DATA_KEY" : "key file") << "\n";
    return 0;
  }
  std::cerr << "usage: kestrum-dev env " << kUsage << "\n";
  return 2;
}

KR_DEV_COMMAND("env", kUsage, env_cmd);

}  // namespace
