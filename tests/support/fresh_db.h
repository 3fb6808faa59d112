// A fresh data folder holding a database made by init_db, the way the
// program makes one, and short ways to fill it and read it back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/db.h"
#include "support/testing.h"

namespace kr::testing {

// Made by Python's werkzeug.security.generate_password_hash("correct horse",
// method="pbkdf2:sha1:1000"): cheap to check, so sign-in tests stay quick.
inline const std::string CHEAP_HASH = "pbkdf2:sha1:1000$Ft8RHJCUwAe8HcZx$66fd771ac4cd2cf88eed488e6bd747056ea4950c";
inline const std::string CHEAP_PASSWORD = "correct horse";

// Adds an account with the password hash and commits; returns its id.
int64_t add_user(db::Connection& conn, const std::string& name, const std::string& role = "owner", int active = 1,
                 const std::string& hash = CHEAP_HASH);

// The columns of one row and their values, in order.
using Cols = std::vector<std::pair<std::string, Value>>;

class FreshDb : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs one statement and gives the first column of its first row.
  Value one(const std::string& sql, const db::Params& params = {});
  std::vector<db::Row> rows(const std::string& sql, const db::Params& params = {});
  // Inserts one row with the given columns; returns its rowid.
  int64_t add(const std::string& table, const Cols& cols);
  void meta(const std::string& key, const std::string& value);

  DataDir data;
  std::unique_ptr<db::Connection> conn;
};

}  // namespace kr::testing
