// A fresh data folder with a database made by init_db, for the db tests.
#pragma once

#include <gtest/gtest.h>

#include "db/db.h"
#include "paths/paths.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

namespace kr::dbtest {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::set_schema_path(paths::schema_path());
    conn = upgrade::init_db();
  }
  // Runs one statement and gives the first column of its first row.
  Value one(const std::string& sql, const db::Params& params = {}) { return conn->execute(sql, params).scalar(); }

  testing::DataDir data;
  std::unique_ptr<db::Connection> conn;
};

}  // namespace kr::dbtest
