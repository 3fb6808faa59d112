// Stock on a day and the year's roll-forward, the movement log made again,
// whole and for one save, and the lot picker,
// on a synthetic business of 2,000 lots and a growing number of orders
// (about two lines each, with QC entries, returns and stock moves).
//
//   bench_stock_bench --benchmark_filter=Regenerate
//   bench_stock_bench --benchmark_filter='StockOnDay|Rollforward'
//
// A whole run grows with the records; a run for one order and two lots, and
// a pick for a new line, should stay flat as the orders and the log grow.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "calc/stock/movements.h"
#include "calc/stock/pick.h"
#include "calc/stock/stock_day.h"
#include "db/db.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

namespace {

namespace fs = std::filesystem;
namespace calc = kr::calc;
using kr::Value;

constexpr int kLots = 2000;
constexpr int kSkus = 200;

std::string lot_id(int i) { return "LOT-" + std::to_string(i); }
std::string sku(int i) { return "SKU-" + std::to_string(i % kSkus); }
std::string order_id(int i) { return "ORD-" + std::to_string(100000 + i); }
std::string day(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "20%02d-%02d-%02d", 24 + (i / 336) % 3, 1 + (i / 28) % 12, 1 + i % 28);
  return buf;
}

struct Business {
  fs::path dir;
  std::unique_ptr<kr::db::Connection> conn;
  Business() = default;
  Business(Business&&) = default;
  Business& operator=(Business&&) = default;
  // The database goes with the run.
  ~Business() {
    if (!conn) return;
    conn.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// One database per order count, made once and kept for the whole run.
kr::db::Connection& business(int orders) {
  static std::map<int, Business> made;
  auto it = made.find(orders);
  if (it != made.end()) return *it->second.conn;
  Business b;
  b.dir = fs::temp_directory_path() / ("kr-stock-bench-" + std::to_string(::getpid()) + "-" + std::to_string(orders));
  fs::remove_all(b.dir);
  fs::create_directories(b.dir);
  kr::db::set_schema_path(kr::paths::schema_path());
  b.conn = kr::upgrade::init_db(b.dir / "bench.db");
  auto& c = *b.conn;
  std::mt19937 rng(42);
  std::vector<kr::db::Params> rows;
  for (int i = 0; i < kSkus; ++i) rows.push_back({Value(sku(i)), Value("Product " + std::to_string(i)), Value(90.0)});
  c.executemany("INSERT INTO products (sku, product_name, retail_price) VALUES (?, ?, ?)", rows);
  rows.clear();
  for (int i = 0; i < kLots; ++i)
    rows.push_back({Value(lot_id(i)), Value(sku(i)), Value(i % 50 == 0 ? "On Order" : "Available"),
                    Value(500 + static_cast<int>(rng() % 500)), Value(day(i)), Value(day(i + 700)),
                    Value(2.0 + (rng() % 100) / 10.0), Value(static_cast<int>(rng() % 3))});
  c.executemany(
      "INSERT INTO lots (lot_id, sku, status, vials_received, mfg_date, expiration_date, vial_cost, "
      "prior_depletion_vials) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      rows);
  rows.clear();
  std::vector<kr::db::Params> lines;
  for (int i = 0; i < orders; ++i) {
    rows.push_back({Value(order_id(i)), Value(day(i)), Value(i % 40 == 0 ? "Cancelled" : "Delivered")});
    int n = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) {
      int l = static_cast<int>(rng() % kLots);
      lines.push_back({Value(order_id(i)), Value(sku(l)), Value(lot_id(l)), Value(1 + static_cast<int>(rng() % 4))});
    }
  }
  c.executemany("INSERT INTO orders (order_id, order_date, status) VALUES (?, ?, ?)", rows);
  c.executemany("INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES (?, ?, ?, ?)", lines);
  rows.clear();
  for (int i = 0; i < kLots; ++i)
    rows.push_back({Value(day(i)), Value(lot_id(i)), Value(i % 3 ? "QC / Testing" : "Damaged"), Value(1)});
  c.executemany("INSERT INTO qc_entries (date, lot_id, category, vials) VALUES (?, ?, ?, ?)", rows);
  rows.clear();
  std::vector<kr::db::Params> items;
  for (int i = 0; i < orders / 40; ++i) {
    rows.push_back({Value(i + 1), Value(order_id(i * 37 % orders)), Value(day(i)), Value("Damaged")});
    items.push_back({Value(i + 1), Value(lot_id(i % kLots)), Value(1), Value(1)});
  }
  c.executemany("INSERT INTO refunds (id, order_id, date, reason) VALUES (?, ?, ?, ?)", rows);
  c.executemany("INSERT INTO returned_items (refund_id, lot_id, quantity, restock) VALUES (?, ?, ?, ?)", items);
  rows.clear();
  for (int i = 0; i < 200; ++i)
    rows.push_back({Value(day(i)), Value(i % 2 ? "out" : "back"), Value(lot_id(i * 7 % kLots)),
                    Value(lot_id((i * 7 + 1) % kLots)), Value(2)});
  c.executemany("INSERT INTO stock_moves (date, kind, from_lot, to_lot, vials) VALUES (?, ?, ?, ?, ?)", rows);
  c.commit();
  calc::regenerate_movements(c);
  auto& conn = *(made[orders] = std::move(b)).conn;
  return conn;
}

int64_t log_rows(kr::db::Connection& c) { return c.execute("SELECT COUNT(*) FROM movements").scalar().as_int(); }

void BM_RegenerateWhole(benchmark::State& state) {
  auto& c = business(static_cast<int>(state.range(0)));
  for (auto _ : state) calc::regenerate_movements(c);
  state.counters["log_rows"] = static_cast<double>(log_rows(c));
  state.counters["statements"] = 8;  // one delete, then one insert per kind
}

void BM_RegeneratePartial(benchmark::State& state) {
  auto& c = business(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    ++i;
    calc::regenerate_movements(c, calc::Ids{order_id(i % 1000)},
                               calc::Ids{lot_id(i % kLots), lot_id((i * 13) % kLots)});
  }
  state.counters["log_rows"] = static_cast<double>(log_rows(c));
}

void BM_PickLot(benchmark::State& state) {
  auto& c = business(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    auto lot = calc::pick_lot(c, {sku(++i)});
    benchmark::DoNotOptimize(lot);
  }
  state.counters["log_rows"] = static_cast<double>(log_rows(c));
}

// Stock at the end of a past day, strict: the balance sheet's figure.
void BM_StockOnDay(benchmark::State& state) {
  auto& c = business(static_cast<int>(state.range(0)));
  size_t lots = 0;
  for (auto _ : state) {
    auto st = calc::inventory_at(c, "2025-06-30", true);
    lots = st.lots.size();
    benchmark::DoNotOptimize(st);
  }
  state.counters["lots_in_stock"] = static_cast<double>(lots);
}

// A year's roll-forward: the stock at both ends and every part between.
void BM_Rollforward(benchmark::State& state) {
  auto& c = business(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto rf = calc::inventory_rollforward(c, "2025-01-01", "2025-12-31");
    benchmark::DoNotOptimize(rf);
  }
}

BENCHMARK(BM_StockOnDay)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rollforward)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegenerateWhole)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegeneratePartial)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickLot)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
