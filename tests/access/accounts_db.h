// A real database file made from the program's schema, and helpers to fill it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/clock.h"
#include "db/connection.h"
#include "db/db.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

namespace kr::testing {

// Made by Python's werkzeug.security.generate_password_hash("correct horse",
// method="pbkdf2:sha1:1000"): cheap to check, so sign-in tests stay quick.
inline const std::string CHEAP_HASH = "pbkdf2:sha1:1000$Ft8RHJCUwAe8HcZx$66fd771ac4cd2cf88eed488e6bd747056ea4950c";
inline const std::string CHEAP_PASSWORD = "correct horse";

class AccessDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's own schema, made once per test program the way the
    // program makes it, then copied for each test.
    static TempDir made;
    static const fs::path templ = [] {
      fs::path p = made.path() / "template.db";
      upgrade::init_db(p)->close();
      return p;
    }();
    fs::copy_file(templ, dir.path() / "kestrum.db");
    conn = db::connect(dir.path() / "kestrum.db");
  }

  // An account with the cheap fixture hash; returns its id.
  int64_t add_user(const std::string& name, const std::string& role = "owner", int active = 1,
                   const std::string& hash = CHEAP_HASH) {
    auto cur =
        conn->execute("INSERT INTO users (username, password_hash, role, active, created_at) VALUES (?, ?, ?, ?, ?)",
                      {Value(name), Value(hash), Value(role), Value(int64_t{active}), Value(clock::now_iso())});
    conn->commit();
    return cur.lastrowid();
  }

  Value col(int64_t id, const std::string& column) {
    return conn->execute("SELECT " + column + " FROM users WHERE id = ?", {Value(id)}).scalar();
  }

  int64_t count(const std::string& sql) { return conn->execute(sql).scalar().as_int(); }

  static clock::TimePoint at(int64_t unix_seconds) {
    return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(unix_seconds));
  }

  TempDir dir;
  std::unique_ptr<db::Connection> conn;
};

}  // namespace kr::testing
