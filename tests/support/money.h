// The test kit of the money reports.
//
// RawBooks: the real tables of a database made by init_db, opened again
// with a bare connection (no temporary views or triggers), and plain tables
// named like the derived views holding only the columns the reports read
// (order ids match without regard to case, as the views' do).
// The reports' own logic is then tested on figures written straight in,
// apart from how the views work them out.
//
// Books: a real data folder with the real views and guard triggers; rows go
// in under books_unlocked, so a closed-books test can write its history.
#pragma once

#include <memory>
#include <string>

#include "db/connection.h"
#include "db/db.h"
#include "support/fixture.h"

namespace kr::testing {

class RawBooks : public ::testing::Test {
 protected:
  void SetUp() override {
    db::set_schema_path(paths::schema_path());
    auto made = upgrade::init_db();
    const auto path = made->path();
    made->close();
    conn = db::Connection::open(path);
    conn->executescript(R"(
      CREATE TABLE v_order (order_id TEXT COLLATE NOCASE, order_date TEXT, customer_id TEXT, status TEXT, ship_date TEXT,
        subtotal REAL, discount REAL, product_sales REAL, payment_fee REAL, shipping REAL, tax REAL,
        order_total REAL, payment_cost REAL, goodwill_revenue REAL, cogs REAL, returned_cost REAL,
        postage_cost REAL, balance_due REAL, overpaid REAL, reship_of TEXT, affiliate_id TEXT, commission REAL,
        commission_gross REAL,
        commission_rate REAL, commission_per_vial REAL, commission_vials REAL, rep_pays_discount INTEGER,
        rep_discount REAL);
      CREATE TABLE v_order_line (id INTEGER, order_id TEXT COLLATE NOCASE, order_date TEXT, order_status TEXT,
        unit_cost REAL, line_cost REAL);
      CREATE TABLE v_lot (lot_id TEXT, inventory_value REAL, total_lot_spend REAL, testing_fee REAL,
        dead_value REAL);
      CREATE TABLE v_lot_cost (lot_id TEXT, loaded_vial_cost REAL, total_lot_spend REAL, testing_fee REAL,
        vials_received REAL, test_vials REAL);
      CREATE TABLE v_qc (lot_id TEXT, category TEXT, date TEXT, value REAL);
    )");
  }
  int64_t add(const std::string& table, const Cols& cols) { return put(*conn, table, cols); }
  // An order row of v_order and of orders (the cash figures join either).
  void order(const Cols& view, const std::string& id, const Value& date, const std::string& status = "Delivered") {
    Cols row{{"order_id", Value(id)}, {"order_date", date}, {"status", Value(status)}};
    row.insert(row.end(), view.begin(), view.end());
    add("v_order", row);
    add("orders", {{"order_id", Value(id)}, {"order_date", date}, {"status", Value(status)}});
  }
  void meta(const std::string& key, const std::string& value) { db::set_meta(*conn, key, Value(value)); }

  DataDir data;
  std::unique_ptr<db::Connection> conn;
};

class Books : public FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    open_books = std::make_unique<db::BooksUnlocked>(*conn);
  }
  void TearDown() override { open_books.reset(); }
  std::unique_ptr<db::BooksUnlocked> open_books;
};

}  // namespace kr::testing
