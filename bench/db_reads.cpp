// The database layer's read-side speed-ups and the start-up sequence, on the
// fixture business (one to three lines an order, a customer for every six
// orders): the four one-record reads with and without their rewrite at
// two sizes (the rewritten time should not grow with the order count), a
// dashboard-like batch of view reads held and not held, taking a snapshot,
// and init_db on a file that is already up to date.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "paths/paths.h"
#include "synthetic_business.h"
#include "upgrade/upgrade.h"

namespace {

namespace fs = std::filesystem;
using kr::Value;

kr::bench::SyntheticBusiness& business(int orders) {
  static std::map<int, std::unique_ptr<kr::bench::SyntheticBusiness>> made;
  auto& b = made[orders];
  if (!b) b = std::make_unique<kr::bench::SyntheticBusiness>("reads", orders);
  ::setenv("KR_DATA_DIR", b->dir.c_str(), 1);
  kr::paths::load();
  return *b;
}

struct Shape {
  const char* sql;
  bool by_customer;  // keyed by a customer id, else by an order id
};
const Shape kShapes[] = {
    {"SELECT * FROM v_order WHERE order_id = ?", false},
    {"SELECT * FROM v_order WHERE customer_id = ? ORDER BY order_date DESC", true},
    {"SELECT * FROM v_customer WHERE customer_id = ?", true},
    {"SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", false},
};

// range(0): the shape; range(1): the order count; range(2): 1 with the rewrite.
void BM_OneRecordRead(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  auto& b = business(static_cast<int>(state.range(1)));
  auto c = kr::db::connect(b.db);
  const auto& keys = s.by_customer ? b.made.customer_ids : b.made.order_ids;
  size_t i = 0;
  for (auto _ : state) {
    Value key(keys[(i++ * 7919) % keys.size()]);
    auto rows = state.range(2) ? c->execute(s.sql, {key}).fetchall() : c->execute_plain(s.sql, {key}).fetchall();
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_OneRecordRead)
    ->ArgNames({"shape", "orders", "rewrite"})
    ->ArgsProduct({{0, 1, 2, 3}, {5000, 20000}, {1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneRecordRead)
    ->ArgNames({"shape", "orders", "rewrite"})
    ->ArgsProduct({{0, 1, 2, 3}, {5000, 20000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A dashboard-like page: 24 reads over the four heavy views.
void dashboard(kr::db::Connection& c, const kr::fixture::Business& made) {
  for (int k = 0; k < 3; ++k) {
    c.execute_plain("SELECT COUNT(*), SUM(order_total), SUM(balance_due) FROM v_order WHERE status = ?",
                    {Value(k ? "Pending" : "Delivered")})
        .fetchall();
    c.execute_plain("SELECT * FROM v_order ORDER BY order_date DESC, order_id DESC LIMIT 10").fetchall();
    c.execute_plain("SELECT * FROM v_order WHERE customer_id = ?",
                    {Value(made.customer_ids[static_cast<size_t>(k + 17)])})
        .fetchall();
    c.execute_plain(
         "SELECT lot_id, vials_on_hand FROM v_lot WHERE status = 'Available' ORDER BY vials_on_hand LIMIT 20")
        .fetchall();
    c.execute_plain("SELECT * FROM v_lot WHERE lot_id = ?", {Value(made.lot_ids[static_cast<size_t>(k + 5)])})
        .fetchall();
    c.execute_plain("SELECT sku, SUM(quantity) FROM v_order_line GROUP BY sku ORDER BY 2 DESC LIMIT 10").fetchall();
    c.execute_plain("SELECT * FROM v_order_line WHERE order_id = ?",
                    {Value(made.order_ids[static_cast<size_t>(k + 99)])})
        .fetchall();
    c.execute_plain("SELECT * FROM v_sku ORDER BY sku").fetchall();
  }
}

void BM_DashboardBatch(benchmark::State& state) {
  auto& b = business(20000);
  auto c = kr::db::connect(b.db);
  for (auto _ : state) {
    if (state.range(0)) {
      auto held = kr::db::hold_views(*c);
      dashboard(*c, b.made);
      kr::db::release_views(*c, held);
    } else {
      dashboard(*c, b.made);
    }
  }
}
BENCHMARK(BM_DashboardBatch)->ArgName("held")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HoldViews(benchmark::State& state) {
  auto& b = business(20000);
  auto c = kr::db::connect(b.db);
  for (auto _ : state) {
    auto held = kr::db::hold_views(*c);
    state.PauseTiming();
    kr::db::release_views(*c, held);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HoldViews)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Snapshot(benchmark::State& state) {
  auto& b = business(20000);
  auto c = kr::db::connect(b.db);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(b.db)) / (1024.0 * 1024.0);
  for (auto _ : state) {
    auto snap = kr::db::snapshot(*c);
    benchmark::DoNotOptimize(snap.get());
  }
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_InitDbUpToDate(benchmark::State& state) {
  auto& b = business(20000);
  kr::upgrade::init_db(b.db)->close();
  for (auto _ : state) kr::upgrade::init_db(b.db)->close();
}
BENCHMARK(BM_InitDbUpToDate)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
