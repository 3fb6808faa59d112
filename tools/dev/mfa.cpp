// kestrum-dev mfa: 2-step codes and secrets.
#include "mfa/mfa.h"

#include <iostream>

#include "core/num.h"
#include "dev.h"

namespace mfa_verbs {

namespace {

int mfa_cmd(const std::vector<std::string>& a) {
  namespace mfa = kr::mfa;
  if ((a.size() == 2 || a.size() == 3) && a[0] == "totp") {
    // Left empty when no time is given, and passed to now_step that way. A time that doesn't parse
    // returns 2, so main prints the usage.
    std::optional<double> when;
    if (a.size() == 3) {
      auto t = kr::num::parse_number(a[2]);
      if (!t) return 2;
      when = *t;
    }
    try {
      std::cout << mfa::code_at(a[1], mfa::now_step(when)) << "\n";
    } catch (const mfa::BadSecret& e) {
      std::cerr << "not a usable secret: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  if (!a.empty() && a.size() <= 3 && a[0] == "secret") {
    // Makes a new secret on each run and stores nothing here. The spaced form is for display; the
    // URI is built from the same secret without the spacing, and only when a username is given.
    std::string s = mfa::new_secret();
    std::cout << mfa::spaced(s) << "\n";
    if (a.size() >= 2)
      std::cout << mfa::uri(s, a[1], a.size() == 3 ? std::optional<std::string>(a[2]) : std::nullopt) << "\n";
    return 0;
  }
  return 2;
}

KR_DEV_COMMAND("mfa", "totp SECRET [UNIX_TIME]\nsecret [USERNAME [COMPANY]]", mfa_cmd, "totp", "secret");

}  // namespace

}  // namespace mfa_verbs
