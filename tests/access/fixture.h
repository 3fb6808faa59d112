// A real SQLite file with the sign-in tables, and helpers to fill it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/sqlite.h"
#include "support/testing.h"

namespace kr::testing {

// Made by Python's werkzeug.security.generate_password_hash("correct horse",
// method="pbkdf2:sha1:1000"): cheap to check, so sign-in tests stay quick.
inline const std::string CHEAP_HASH = "pbkdf2:sha1:1000$Ft8RHJCUwAe8HcZx$66fd771ac4cd2cf88eed488e6bd747056ea4950c";
// The password CHEAP_HASH was made from; change the two together or sign-ins with it fail.
inline const std::string CHEAP_PASSWORD = "correct horse";

// Gives each test its own database file, with the tables created directly here. Tests reach it
// through conn and use the helpers for adding accounts and reading single values.
class AccessDb : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = db::Connection::open(dir.path() / "kestrum.db");
    // The CHECK clauses make SQLite refuse an unknown role or a switch other than 0 or 1, so a
    // test can't seed such a row by accident. User names are unique with case counted, so "Ann"
    // and "ann" could both exist.
    conn->executescript(R"sql(
      CREATE TABLE users (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        username TEXT NOT NULL UNIQUE,
        display_name TEXT,
        password_hash TEXT NOT NULL,
        role TEXT NOT NULL CHECK (role IN ('owner','manager','order_entry','shipping','read_only','sales')),
        can_see_money INTEGER NOT NULL DEFAULT 0,
        created_at TEXT,
        failed_logins INTEGER NOT NULL DEFAULT 0,
        locked_until TEXT,
        last_login_at TEXT,
        session_ver INTEGER NOT NULL DEFAULT 1,
        active INTEGER NOT NULL DEFAULT 1,
        dashboard_layout TEXT,
        ui_prefs TEXT,
        can_remove_users INTEGER NOT NULL DEFAULT 1 CHECK (can_remove_users IN (0,1)),
        sales_person_id INTEGER,
        mfa_on INTEGER NOT NULL DEFAULT 0 CHECK (mfa_on IN (0,1)),
        mfa_secret TEXT,
        mfa_backup TEXT,
        mfa_last_step INTEGER,
        mfa_failed INTEGER NOT NULL DEFAULT 0,
        mfa_locked_until TEXT,
        mfa_since TEXT);
      CREATE TABLE signed_out (sid TEXT PRIMARY KEY, until TEXT NOT NULL);
      CREATE TABLE mfa_devices (token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL,
                                created_at TEXT NOT NULL, expires_at TEXT NOT NULL);
      CREATE TABLE activity_log (id INTEGER PRIMARY KEY, at TEXT NOT NULL, user_id INTEGER, username TEXT,
                                 action TEXT NOT NULL, target TEXT, outcome TEXT NOT NULL DEFAULT 'ok');
      CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);
      CREATE TABLE sales_people (id INTEGER PRIMARY KEY, name TEXT, active INTEGER NOT NULL DEFAULT 1);
    )sql");
  }

  // An account with the cheap fixture hash; returns its id.
  int64_t add_user(const std::string& name, const std::string& role = "owner", int active = 1,
                   const std::string& hash = CHEAP_HASH) {
    // Columns not named here take the table's defaults: session_ver 1, can_see_money 0,
    // can_remove_users 1, and no lock or second step.
    auto cur = conn->execute("INSERT INTO users (username, password_hash, role, active, created_at) VALUES (?, ?, ?, ?, ?)",
                             {Value(name), Value(hash), Value(role), Value(int64_t{active}), Value(clock::now_iso())});
    // Committed at once, so the row is visible to other connections and no transaction is left
    // open for the test.
    conn->commit();
    // The id column is an INTEGER PRIMARY KEY, so the last row id is the account's id.
    return cur.lastrowid();
  }

  // The column name is joined into the SQL because a placeholder can stand only for a value; pass
  // fixed names.
  Value col(int64_t id, const std::string& column) {
    return conn->execute("SELECT " + column + " FROM users WHERE id = ?", {Value(id)}).scalar();
  }

  int64_t count(const std::string& sql) { return conn->execute(sql).scalar().as_int(); }

  static clock::TimePoint at(int64_t unix_seconds) {
    return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(unix_seconds));
  }

  // Declared before conn: members are destroyed in reverse order, so the connection goes before
  // the folder that holds its file.
  TempDir dir;
  std::unique_ptr<db::Connection> conn;
};

}  // namespace kr::testing
