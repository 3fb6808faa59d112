// A fresh data folder holding a database made by init_db, the way the
// program makes one, and short ways to fill it and read it back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "db/connection.h"
#include "db/db.h"
#include "paths/paths.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

namespace kr::testing {

// "correct horse" in the stored hash format, with PBKDF2-SHA1 and only 1,000
// rounds: cheap to check, so sign-in tests stay quick.
inline const std::string CHEAP_HASH = "pbkdf2:sha1:1000$Ft8RHJCUwAe8HcZx$66fd771ac4cd2cf88eed488e6bd747056ea4950c";
inline const std::string CHEAP_PASSWORD = "correct horse";

// Adds an account with the password hash and commits; returns its id.
inline int64_t add_user(db::Connection& conn, const std::string& name, const std::string& role = "owner",
                        int active = 1, const std::string& hash = CHEAP_HASH) {
  auto cur =
      conn.execute("INSERT INTO users (username, password_hash, role, active, created_at) VALUES (?, ?, ?, ?, ?)",
                   {Value(name), Value(hash), Value(role), Value(int64_t{active}), Value(clock::now_iso())});
  conn.commit();
  return cur.lastrowid();
}

// The columns of one row and their values, in order.
using Cols = std::vector<std::pair<std::string, Value>>;

// Inserts one row with the given columns into `table`; returns its rowid.
inline int64_t put(db::Connection& conn, const std::string& table, const Cols& cols) {
  std::string names;
  db::Params params;
  for (const auto& [k, v] : cols) {
    names += (names.empty() ? "" : ", ") + db::quote_ident(k);
    params.push_back(v);
  }
  return conn
      .execute("INSERT INTO " + table + " (" + names + ") VALUES (" + db::placeholders(params.size()) + ")", params)
      .lastrowid();
}

// The live database (paths::db_path()) opened by init_db; when there is no
// file yet, it starts as init_db makes a new one. The first such call in a
// process makes that file in a folder of its own; later ones copy it into
// place, which init_db then finds up to date: making a new file costs a few
// hundred milliseconds per test.
inline std::unique_ptr<db::Connection> ready_db() {
  namespace fs = std::filesystem;
  if (!fs::exists(paths::db_path())) {
    static std::unique_ptr<TempDir> made;
    if (!made) {
      auto dir = std::make_unique<TempDir>();
      upgrade::init_db(*dir / paths::DB_NAME)->close();
      made = std::move(dir);
    }
    fs::create_directories(paths::db_path().parent_path());
    fs::copy_file(*made / paths::DB_NAME, paths::db_path());
  }
  return upgrade::init_db();
}

class FreshDb : public ::testing::Test {
 protected:
  void SetUp() override {
    db::set_schema_path(paths::schema_path());
    conn = ready_db();
  }

  // Runs one statement and gives the first column of its first row.
  Value one(const std::string& sql, const db::Params& params = {}) { return conn->execute(sql, params).scalar(); }
  std::vector<db::Row> rows(const std::string& sql, const db::Params& params = {}) {
    return conn->execute(sql, params).fetchall();
  }
  // Inserts one row with the given columns; returns its rowid.
  int64_t add(const std::string& table, const Cols& cols) { return put(*conn, table, cols); }
  void meta(const std::string& key, const std::string& value) { db::set_meta(*conn, key, Value(value)); }

  DataDir data;
  std::unique_ptr<db::Connection> conn;
};

}  // namespace kr::testing
