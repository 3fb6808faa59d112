// A fresh data folder with the shipped schema, and short ways to put
// products, lots, orders and the rest into it for the stock rules' tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "db/db.h"
#include "paths/paths.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

namespace kr::stocktest {

using Cols = std::vector<std::pair<std::string, Value>>;

using kr::testing::local_noon;

class StockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::set_schema_path(paths::schema_path());
    conn = upgrade::init_db();
  }

  // Inserts one row with the given columns; returns its rowid.
  int64_t add(const std::string& table, const Cols& cols) {
    std::string names, marks;
    db::Params params;
    for (const auto& [k, v] : cols) {
      names += (names.empty() ? "" : ", ") + db::quote_ident(k);
      marks += marks.empty() ? "?" : ", ?";
      params.push_back(v);
    }
    return conn->execute("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", params).lastrowid();
  }
  void product(const std::string& sku, Cols more = {}) {
    more.insert(more.begin(), {{"sku", sku}, {"product_name", "Product " + sku}});
    add("products", more);
  }
  // An Available lot of `sku` with `received` vials and the extra columns.
  void lot(const std::string& id, const std::string& sku, int received, Cols more = {}) {
    Cols cols{{"lot_id", id}, {"sku", sku}, {"vials_received", received}};
    bool has_status = false;
    for (const auto& [k, v] : more) has_status |= k == "status";
    if (!has_status) cols.emplace_back("status", "Available");
    cols.insert(cols.end(), more.begin(), more.end());
    add("lots", cols);
  }
  void order(const std::string& id, const std::string& date, Cols more = {}) {
    more.insert(more.begin(), {{"order_id", id}, {"order_date", date}});
    add("orders", more);
  }
  int64_t line(const std::string& order_id, const std::string& sku, const Value& lot_id, int qty, Cols more = {}) {
    more.insert(more.begin(), {{"order_id", order_id}, {"sku", sku}, {"lot_id", lot_id}, {"quantity", qty}});
    return add("order_lines", more);
  }
  void meta(const std::string& k, const std::string& v) { db::set_meta(*conn, k, Value(v)); }

  Value one(const std::string& sql, const db::Params& params = {}) { return conn->execute(sql, params).scalar(); }
  std::vector<db::Row> rows(const std::string& sql, const db::Params& params = {}) {
    return conn->execute(sql, params).fetchall();
  }
  std::string status(const std::string& lot_id) {
    return one("SELECT status FROM lots WHERE lot_id = ?", {Value(lot_id)}).str();
  }

  testing::DataDir data;
  std::unique_ptr<db::Connection> conn;
};

}  // namespace kr::stocktest
