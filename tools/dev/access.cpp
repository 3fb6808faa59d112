// kestrum-dev access: password hashes and accounts.
#include "access/access.h"

#include <iostream>

#include "db/db.h"
#include "dev.h"

namespace access_verbs {

namespace {

// Returns the exit code: 0 when done, 1 for a wrong password or a refused user, 2 when the
// arguments fit none of the forms. The size is tested before a[0], so an empty list ends at 2.
int access_cmd(const std::vector<std::string>& a) {
  namespace acc = kr::access;
  if (a.size() == 2 && a[0] == "hash") {
    std::cout << acc::hash_password(a[1]) << "\n";
    return 0;
  }
  // The hash comes first, then the password to try against it.
  if (a.size() == 3 && a[0] == "check") {
    bool ok = acc::check_password_hash(a[1], a[2]);
    std::cout << (ok ? "right" : "wrong") << "\n";
    return ok ? 0 : 1;
  }
  if ((a.size() == 4 || a.size() == 5) && a[0] == "create-user") {
    auto conn = kr::db::connect();
    auto made =
        acc::create_user(*conn, a[1], a[2], a[3], a.size() == 5 ? std::optional<std::string>(a[4]) : std::nullopt);
    if (!made.id) {
      std::cerr << "User not added: " << made.problem.value_or("") << "\n";
      return 1;
    }
    // Reached only with an id, so a refused user returns above without a commit.
    conn->commit();
    std::cout << "added user " << *made.id << "\n";
    return 0;
  }
  return 2;
}

KR_DEV_COMMAND("access", "hash PASSWORD\ncheck HASH PASSWORD\ncreate-user USERNAME PASSWORD ROLE [DISPLAY_NAME]",
               access_cmd, "hash", "check", "create-user");

}  // namespace

}  // namespace access_verbs
