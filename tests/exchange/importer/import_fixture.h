// A data folder with a fresh database and the inventory workbook the
// importer's tests write into it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "db/db.h"
#include "support/inventory_book.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

namespace kr::importer {

class ImportTest : public ::testing::Test {
 protected:
  kr::testing::DataDir data;
  std::unique_ptr<db::Connection> conn = upgrade::init_db();
  kr::testing::InventoryBook book;
  std::filesystem::path file = data.path() / "Inventory 2026.xlsx";

  // A second connection, to see what was committed.
  std::unique_ptr<db::Connection> other() { return db::connect(); }
  int64_t count(const std::string& table, db::Connection* c = nullptr) {
    return (c ? *c : *conn).execute("SELECT COUNT(*) FROM " + table).scalar().as_int();
  }
};

}  // namespace kr::importer
