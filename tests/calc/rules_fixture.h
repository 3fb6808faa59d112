// A small database for the rules that read and write: its order view is a
// plain table of given figures, so each case states the money it is about.
#pragma once

#include <memory>
#include <string>

#include "db/connection.h"
#include "support/testing.h"

namespace kr::rulestest {

using kr::Value;
using kr::db::Connection;

// Gives each test a fresh database file and helpers that fill it. This script creates the tables;
// the constructor runs it on the open connection, and the helpers then insert rows through run().
// orders holds the order as written and v_order its money under the same order_id, so the two must
// be kept in step, which order() does. A column that an insert leaves out takes its default from
// here, or NULL if it has none.
inline constexpr const char* kFixture = R"SQL(
CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);
CREATE TABLE customers (customer_id TEXT PRIMARY KEY, name TEXT, payment_terms_days, tax_exempt INTEGER DEFAULT 0,
  ship_to_state TEXT, country TEXT, telegram TEXT, whatsapp TEXT, discord TEXT, phone TEXT);
CREATE TABLE orders (order_id TEXT PRIMARY KEY, status TEXT DEFAULT 'Pending', customer_id TEXT, order_date TEXT,
  ship_date TEXT, invoice_number TEXT, invoice_date TEXT, due_date TEXT, promo_code TEXT DEFAULT '',
  code_discount REAL, commission_rate REAL, commission_per_vial REAL, rep_pays_discount INTEGER,
  sales_person_id INTEGER, ship_state TEXT);
CREATE UNIQUE INDEX ux_orders_invoice ON orders(invoice_number) WHERE invoice_number IS NOT NULL;
CREATE TABLE v_order (order_id TEXT PRIMARY KEY, customer_id TEXT, status TEXT DEFAULT 'Pending', order_date TEXT,
  promo_code TEXT DEFAULT '', promo_code_known INTEGER DEFAULT 0, subtotal REAL DEFAULT 0, discount REAL DEFAULT 0,
  shipping REAL DEFAULT 0, tax REAL DEFAULT 0, tax_shipping INTEGER DEFAULT 0, order_total REAL DEFAULT 0,
  refunded REAL DEFAULT 0, payments_total REAL DEFAULT 0, refunded_out REAL DEFAULT 0, balance_due REAL DEFAULT 0,
  invoice_date TEXT, due_date TEXT);
CREATE TABLE promo_codes (code TEXT PRIMARY KEY, discount_type TEXT, discount_value REAL, affiliate_id TEXT,
  commission_type TEXT, commission_pct REAL, commission_per_vial REAL, rep_pays_discount INTEGER DEFAULT 0,
  active INTEGER DEFAULT 1, expiry_date TEXT DEFAULT '', usage_limit INTEGER);
CREATE TABLE sales_people (id INTEGER PRIMARY KEY, name TEXT, promo_code TEXT);
CREATE TABLE price_lists (id INTEGER PRIMARY KEY, percent_off REAL);
CREATE TABLE price_list_items (price_list_id INTEGER, sku TEXT, price REAL);
CREATE TABLE products (sku TEXT PRIMARY KEY, retail_price REAL, product_type TEXT DEFAULT 'Vial',
  not_for_sale INTEGER DEFAULT 0, sell_unit TEXT DEFAULT 'vial', kit_size INTEGER, kit_price REAL);
CREATE TABLE order_lines (id INTEGER PRIMARY KEY, order_id TEXT, sku TEXT, kit_size INTEGER,
  price_list_price REAL, price_override REAL, packed_by TEXT);
CREATE TABLE refunds (id INTEGER PRIMARY KEY, order_id TEXT, amount REAL, date TEXT, reason TEXT,
  created_by TEXT, excess INTEGER DEFAULT 0);
CREATE TABLE ruo_agreements (id INTEGER PRIMARY KEY, customer_id TEXT, accepted_date TEXT, method TEXT, version TEXT);
CREATE TABLE state_tax (state TEXT, no_sales_tax INTEGER DEFAULT 0, sales_threshold REAL, order_threshold INTEGER,
  rule TEXT, registered INTEGER DEFAULT 0, registered_date TEXT, notes TEXT);
CREATE TABLE tax_rates (state TEXT, rate REAL);
)SQL";

struct Fixture : ::testing::Test {
  // Must stay above conn: members are built top down and destroyed bottom up, so the folder exists
  // before the database is opened in it and outlives the connection.
  kr::testing::TempDir dir;
  std::unique_ptr<Connection> conn = Connection::open(dir / "fixture.db");
  // conn is already open when this body runs, and the tables exist before a derived fixture's own
  // members and constructor, which can therefore insert at once.
  Fixture() { conn->executescript(kFixture); }
  Connection& c() { return *conn; }
  void run(const std::string& sql, const kr::db::Params& p = {}) { conn->execute(sql, p); }
  // k is the primary key, so setting a key a second time replaces its value.
  void meta(const std::string& k, const std::string& v) {
    run("INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)", {Value(k), Value(v)});
  }
  // An order in both the table and the figures view.
  void order(const std::string& id, const std::string& cust, const std::string& date, double total, double tax,
             double refunded = 0, const std::string& status = "Pending") {
    // An empty cust or date is stored as NULL, not as empty text. invoice_number stays NULL, and
    // the unique index leaves NULLs out, so many orders can stand without a number.
    run("INSERT INTO orders (order_id, customer_id, order_date, status) VALUES (?, ?, ?, ?)",
        {Value(id), cust.empty() ? Value() : Value(cust), date.empty() ? Value() : Value(date), Value(status)});
    // The subtotal is total less tax: a total of 107 with tax 7 gives 100. payments_total and
    // balance_due stay 0 whatever the total, and refunded gets no matching row in refunds, so a
    // case about payments or refund rows has to add them itself.
    run("INSERT INTO v_order (order_id, customer_id, order_date, status, order_total, tax, refunded, subtotal) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {Value(id), cust.empty() ? Value() : Value(cust), date.empty() ? Value() : Value(date), Value(status),
         Value(total), Value(tax), Value(refunded), Value(total - tax)});
  }
  // Unlike in order(), empty text stays empty text: the default country is stored as '' and not as
  // NULL.
  void customer(const std::string& id, const std::string& state, const std::string& country = "", int exempt = 0) {
    run("INSERT INTO customers (customer_id, name, ship_to_state, country, tax_exempt) VALUES (?, ?, ?, ?, ?)",
        {Value(id), Value("Name " + id), Value(state), Value(country), Value(exempt)});
  }
};

}  // namespace kr::rulestest
