// kestrum-dev secrets: locking and unlocking stored secrets with the data key.
#include "secrets/secrets.h"

#include <iostream>

#include "dev.h"

namespace secrets_verbs {

namespace {

int secrets_cmd(const std::vector<std::string>& a) {
  const std::string& cmd = a[0];
  if (a.size() >= 2 && cmd == "lock") {
    std::cout << kr::secrets::lock(a[1]) << "\n";
    return 0;
  }
  if (a.size() >= 2 && cmd == "unlock") {
    std::string s = kr::secrets::unlock(a[1]);
    if (s.empty()) {
      std::cout << (kr::secrets::locked_away(a[1]) ? "(locked away: type it again)" : "(nothing usable)") << "\n";
      return 1;
    }
    std::cout << s << "\n";
    return 0;
  }
  if (cmd == "has-key") {
    // Says whether there is a data key and where it comes from; never the key.
    if (!kr::secrets::data_key())
      std::cout << "no data key\n";
    else
      std::cout << (kr::secrets::key_travels() ? "KR_DATA_KEY" : "key file") << "\n";
    return 0;
  }
  return 2;
}

KR_DEV_COMMAND("secrets", "lock SECRET\nunlock STORED\nhas-key", secrets_cmd, "lock", "unlock", "has-key");

}  // namespace

}  // namespace secrets_verbs
