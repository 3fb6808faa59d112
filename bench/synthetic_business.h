// A synthetic business for the database benchmarks: 50 products, 2,000 lots,
// 5,000 customers, and orders of three lines and one payment each (a third
// of them pending, the rest shipped), in a data folder of its own that goes
// with the object.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/db.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

namespace kr::bench {

struct SyntheticBusiness {
  std::filesystem::path dir, db;
  int orders;

  SyntheticBusiness(const std::string& tag, int n) : orders(n) {
    namespace fs = std::filesystem;
    dir = fs::temp_directory_path() / ("kr-bench-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    fs::create_directories(dir);
    ::setenv("KR_DATA_DIR", dir.c_str(), 1);
    kr::paths::load();
    kr::db::set_schema_path(fs::path(KR_SOURCE_RESOURCES) / "schema.sql");
    db = dir / "kestrum.db";
    auto c = upgrade::init_db(db);
    c->execute("BEGIN");
    for (int i = 1; i <= 50; ++i)
      c->execute("INSERT INTO products (sku, product_name, retail_price) VALUES (?, ?, ?)",
                 {"SKU-" + std::to_string(i), "Product " + std::to_string(i), 40.0 + i});
    for (int i = 1; i <= 2000; ++i)
      c->execute(
          "INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status, date_received) "
          "VALUES (?, ?, 500, 12.5, 'Available', '2025-01-01')",
          {"L" + std::to_string(i), "SKU-" + std::to_string(i % 50 + 1)});
    for (int i = 1; i <= 5000; ++i)
      c->execute("INSERT INTO customers (customer_id, name) VALUES (?, ?)",
                 {"C-" + std::to_string(i), "Customer " + std::to_string(i)});
    for (int i = 1; i <= n; ++i) {
      std::string id = "ORD-" + std::to_string(i);
      c->execute("INSERT INTO orders (order_id, order_date, customer_id, status, shipping) VALUES (?, ?, ?, ?, 10)",
                 {id, "2025-06-01", "C-" + std::to_string(i % 5000 + 1), i % 3 ? "Shipped" : "Pending"});
      for (int j = 0; j < 3; ++j)
        c->execute(
            "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES (?, ?, ?, ?, 2)",
            {id, j + 1, "SKU-" + std::to_string((i + j) % 50 + 1), "L" + std::to_string((i * 3 + j) % 2000 + 1)});
      c->execute("INSERT INTO payments (order_id, date, amount, method) VALUES (?, '2025-06-02', 50, 'Zelle')", {id});
    }
    c->commit();
  }
  ~SyntheticBusiness() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  SyntheticBusiness(const SyntheticBusiness&) = delete;
  SyntheticBusiness& operator=(const SyntheticBusiness&) = delete;
};

}  // namespace kr::bench
