// A small shipping business on a fresh database: products, lots and short
// ways to add orders and their lines.
#pragma once

#include <string>

#include "support/fixture.h"

namespace kr::shipping_tests {

using kr::testing::Cols;

// Seeds each test's database with two products, a testing service and three available lots, then
// offers one-row inserts on top. A line refers to its order, product and lot by id, so tests add
// those first. The defaults give a pending order with no customer, which lets a test spell out
// only what it checks.
class Business : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    // Overriding SetUp replaces the base's, so it is called here, ahead of the inserts that rely
    // on it.
    FreshDb::SetUp();
    add("products", {{"sku", "X"}, {"product_name", "Product X"}, {"retail_price", 10}});
    add("products", {{"sku", "Y"}, {"product_name", "Product Y"}, {"retail_price", 20}});
    add("products", {{"sku", "LAB"}, {"product_name", "Lab test"}, {"product_type", "Testing service"}});
    lot("A", "X", 10, "Available");
    lot("B", "X", 100000, "Available");
    lot("Y1", "Y", 10, "Available");
  }
  void lot(const std::string& id, const std::string& sku, int vials, const std::string& status) {
    add("lots", {{"lot_id", id}, {"sku", sku}, {"vials_received", vials}, {"status", status}});
  }
  void order(const std::string& id, const std::string& date = "2026-05-01", const std::string& status = "Pending",
             Value customer = Value()) {
    // An empty date is stored as null, not as empty text.
    add("orders", {{"order_id", id},
                   {"order_date", date.empty() ? Value() : Value(date)},
                   {"status", status},
                   {"customer_id", customer}});
  }
  void line(const std::string& order_id, const std::string& sku, Value lot, Value qty, int seq) {
    add("order_lines", {{"order_id", order_id}, {"sku", sku}, {"lot_id", lot}, {"quantity", qty}, {"seq", seq}});
  }
  Value order_row(const std::string& id) {
    return conn->execute("SELECT order_id, status FROM orders WHERE order_id = ?", {Value(id)}).fetchone()->to_value();
  }
};

}  // namespace kr::shipping_tests
