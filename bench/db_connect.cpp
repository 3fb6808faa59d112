// How long opening a connection takes (one is opened per request), how fast
// the typed insert path writes, and what a one-order read of v_order costs,
// on a synthetic business of 20,000 orders, 60,000 lines, 2,000 lots and
// 5,000 customers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/paths.h"

namespace {

namespace fs = std::filesystem;
using kr::Value;

struct Fixture {
  fs::path dir;
  fs::path db;
  Fixture() {
    dir = fs::temp_directory_path() / ("kr-bench-db-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("KR_DATA_DIR", dir.c_str(), 1);
    kr::paths::load();
    db = dir / "kestrum.db";
    auto c = kr::db::init_db(db);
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
    for (int i = 1; i <= 20000; ++i) {
      std::string id = "ORD-" + std::to_string(i);
      c->execute("INSERT INTO orders (order_id, order_date, customer_id, status, shipping) VALUES (?, ?, ?, ?, 10)",
                 {id, "2025-06-01", "C-" + std::to_string(i % 5000 + 1), "Pending"});
      for (int j = 0; j < 3; ++j)
        c->execute("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES (?, ?, ?, ?, 2)",
                   {id, j + 1, "SKU-" + std::to_string((i + j) % 50 + 1), "L" + std::to_string((i * 3 + j) % 2000 + 1)});
      c->execute("INSERT INTO payments (order_id, date, amount, method) VALUES (?, '2025-06-02', 50, 'Zelle')", {id});
    }
    c->commit();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void report_percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p95_us"] = us[std::min(us.size() - 1, us.size() * 95 / 100)];
}

void BM_Connect(benchmark::State& state) {
  auto& f = fixture();
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto c = kr::db::connect(f.db);
    benchmark::DoNotOptimize(c.get());
    c->close();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  report_percentiles(state, us);
}
BENCHMARK(BM_Connect)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_TypedInsert(benchmark::State& state) {
  auto& f = fixture();
  auto c = kr::db::connect(f.db);
  kr::Map row;
  row.set("date", "2026-01-05");
  row.set("category", "Office");
  row.set("payee_vendor", "Paper Co");
  row.set("amount", "12.50");
  row.set("notes", "bench");
  c->execute("BEGIN");
  for (auto _ : state) benchmark::DoNotOptimize(kr::db::insert(*c, "expenses", row));
  c->rollback();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypedInsert);

void BM_OneOrderPlainRead(benchmark::State& state) {
  auto& f = fixture();
  auto c = kr::db::connect(f.db);
  int i = 0;
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto row = c->execute_plain("SELECT * FROM v_order WHERE order_id = ?", {"ORD-" + std::to_string(++i % 20000 + 1)})
                   .fetchone();
    benchmark::DoNotOptimize(row);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  report_percentiles(state, us);
}
BENCHMARK(BM_OneOrderPlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
