// The ship queue on a business with 5,000 orders waiting to ship (20,000
// lines, 3,000 customers with their agreements), measured beside its own
// statements run bare in the same run.
//
//   BM_ShipQueue       shipping::_ship_queue: every waiting order with its
//                      customer, address lines, box, agreement state,
//                      attention codes and waiting days
//   BM_ShipQueueBare   the statements it ran (captured by the statement trace
//                      with their values bound) stepped bare through SQLite
//                      on the same connection: the floor
//
// statements_per_call is a counter: it follows the 400-key chunks of the
// customer and line readers, never the number of orders.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "db/db.h"
#include "paths/paths.h"
#include "shipping/queue.h"
#include "support/statements.h"
#include "upgrade/upgrade.h"

namespace {

using kr::Value;

constexpr int ORDERS = 5000, LINES_PER_ORDER = 4, CUSTOMERS = 3000, PRODUCTS = 40;

struct Business {
  std::filesystem::path dir;
  std::unique_ptr<kr::db::Connection> conn;

  Business() {
    namespace fs = std::filesystem;
    dir = fs::temp_directory_path() / ("kr-bench-queue-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("KR_DATA_DIR", dir.c_str(), 1);
    kr::paths::load();
    kr::db::set_schema_path(fs::path(KR_SOURCE_RESOURCES) / "schema.sql");
    conn = kr::upgrade::init_db(dir / "kestrum.db");
    auto& c = *conn;
    c.execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('ruo_mode', 'records')");
    c.execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('ruo_version', 'v2')");
    for (int p = 0; p < PRODUCTS; ++p) {
      const std::string sku = "SKU-" + std::to_string(p);
      c.execute("INSERT INTO products (sku, product_name, retail_price, product_type) VALUES (?, ?, ?, ?)",
                {Value(sku), Value("Product " + std::to_string(p) + " 5 mg"), Value(20.0 + p),
                 Value(p == 0 ? "Testing service" : "Vial")});
      // Two lots per product, one of them now and then still on order.
      for (int l = 0; l < 2; ++l)
        c.execute("INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES (?, ?, ?, ?, ?)",
                  {Value(sku + "-L" + std::to_string(l)), Value(sku), Value(int64_t{l == 0 ? 100000 : 300}),
                   Value(p % 13 == 5 && l == 1 ? "On Order" : "Available"), Value("2026-01-01")});
    }
    for (int i = 0; i < CUSTOMERS; ++i) {
      const std::string id = "CUST-" + std::to_string(i);
      c.execute(
          "INSERT INTO customers (customer_id, name, address_line1, city, ship_to_state, postal_code, status) "
          "VALUES (?, ?, ?, 'Springfield', 'IL', '62701', ?)",
          {Value(id), Value("Customer " + std::to_string(i)), Value(i % 50 == 7 ? "" : "1 Main St"),
           Value(i % 97 == 3 ? "Blocked" : "Active")});
      if (i % 5 != 0)
        c.execute("INSERT INTO ruo_agreements (customer_id, accepted_date, method, version) VALUES (?, ?, 'web', ?)",
                  {Value(id), Value("2026-02-01"), Value(i % 7 == 0 ? "v1" : "v2")});
    }
    for (int o = 0; o < ORDERS; ++o) {
      const std::string id = "ORD-" + std::to_string(100000 + o);
      c.execute("INSERT INTO orders (order_id, order_date, customer_id, status) VALUES (?, ?, ?, 'Pending')",
                {Value(id), Value("2026-0" + std::to_string(1 + o % 9) + "-1" + std::to_string(o % 10)),
                 Value("CUST-" + std::to_string(o % CUSTOMERS))});
      for (int l = 0; l < LINES_PER_ORDER; ++l) {
        const int p = (o * 7 + l * 3) % PRODUCTS;
        const std::string sku = "SKU-" + std::to_string(p);
        c.execute(
            "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity, price_override) VALUES (?, ?, ?, ?, ?, ?)",
            {Value(id), Value(int64_t{l + 1}), Value(sku), Value(sku + "-L" + std::to_string(o % 11 == 0 ? 1 : 0)),
             Value(int64_t{1 + l % 2}), o % 3 == 0 ? Value() : Value(0.0)});
      }
    }
    c.commit();
  }
  ~Business() {
    conn.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Business& business() {
  static Business b;
  return b;
}

void BM_ShipQueue(benchmark::State& state) {
  Business& b = business();
  kr::testing::StatementCounter counter(*b.conn);
  size_t n = 0;
  for (auto _ : state) {
    auto q = kr::shipping::_ship_queue(*b.conn);
    n = q.size();
    benchmark::DoNotOptimize(q);
  }
  state.counters["orders"] = static_cast<double>(n);
  state.counters["statements_per_call"] =
      static_cast<double>(counter.count()) / static_cast<double>(state.iterations());
}

void BM_ShipQueueBare(benchmark::State& state) {
  Business& b = business();
  kr::testing::BareStatements bare(*b.conn, [&] { kr::shipping::_ship_queue(*b.conn); });
  if (!bare.error().empty()) {
    state.SkipWithError(bare.error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bare.run());
  state.counters["statements_per_call"] = static_cast<double>(bare.size());
}

BENCHMARK(BM_ShipQueue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShipQueueBare)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
