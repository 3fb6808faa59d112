// kestrum-dev access: password hashes, 2-step codes and accounts.
#include "access/access.h"

#include <iostream>

#include "core/num.h"
#include "db/db.h"
#include "dev.h"
#include "mfa/mfa.h"

namespace {

int usage() {
  std::cerr << "usage: kestrum-dev access hash PASSWORD\n"
               "       kestrum-dev access check HASH PASSWORD\n"
               "       kestrum-dev access totp SECRET [UNIX_TIME]\n"
               "       kestrum-dev access secret [USERNAME [COMPANY]]\n"
               "       kestrum-dev access create-user USERNAME PASSWORD ROLE [DISPLAY_NAME]\n";
  return 2;
}

int access_cmd(const std::vector<std::string>& a) {
  namespace acc = kr::access;
  namespace mfa = kr::mfa;
  if (a.size() == 2 && a[0] == "hash") {
    std::cout << acc::hash_password(a[1]) << "\n";
    return 0;
  }
  if (a.size() == 3 && a[0] == "check") {
    bool ok = acc::check_password_hash(a[1], a[2]);
    std::cout << (ok ? "right" : "wrong") << "\n";
    return ok ? 0 : 1;
  }
  if ((a.size() == 2 || a.size() == 3) && a[0] == "totp") {
    std::optional<double> when;
    if (a.size() == 3) {
      auto t = kr::num::parse_number(a[2]);
      if (!t) return usage();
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
    std::string s = mfa::new_secret();
    std::cout << mfa::spaced(s) << "\n";
    if (a.size() >= 2)
      std::cout << mfa::uri(s, a[1], a.size() == 3 ? std::optional<std::string>(a[2]) : std::nullopt) << "\n";
    return 0;
  }
  if ((a.size() == 4 || a.size() == 5) && a[0] == "create-user") {
    auto conn = kr::db::connect();
    auto made =
        acc::create_user(*conn, a[1], a[2], a[3], a.size() == 5 ? std::optional<std::string>(a[4]) : std::nullopt);
    if (!made.id) {
      std::cerr << "User not added: " << made.problem.value_or("") << "\n";
      return 1;
    }
    conn->commit();
    std::cout << "added user " << *made.id << "\n";
    return 0;
  }
  return usage();
}

KR_DEV_COMMAND("access", "hash | check | totp | secret | create-user", access_cmd);

}  // namespace
