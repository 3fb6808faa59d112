// The fresh database with short ways to put products, lots, orders and
// their lines into it, for the stock rules' tests.
#pragma once

#include <string>

#include "core/clock.h"
#include "support/fixture.h"

namespace kr::stocktest {

using kr::testing::Cols;
using kr::testing::local_noon;

class StockTest : public kr::testing::FreshDb {
 protected:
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
  std::string status(const std::string& lot_id) {
    return one("SELECT status FROM lots WHERE lot_id = ?", {Value(lot_id)}).str();
  }
};

}  // namespace kr::stocktest
