// The fresh database with short ways to add accounts and read them back.
#pragma once

#include <string>

#include "support/fixture.h"

namespace kr::testing {

class AccessDb : public FreshDb {
 protected:
  // An account with the cheap fixture hash; returns its id.
  int64_t add_user(const std::string& name, const std::string& role = "owner", int active = 1,
                   const std::string& hash = CHEAP_HASH) {
    return testing::add_user(*conn, name, role, active, hash);
  }

  Value col(int64_t id, const std::string& column) {
    return one("SELECT " + column + " FROM users WHERE id = ?", {Value(id)});
  }

  int64_t count(const std::string& sql) { return one(sql).as_int(); }
};

}  // namespace kr::testing
