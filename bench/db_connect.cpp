// How long opening a connection takes (one is opened per request), how fast
// the typed insert path writes, and what a one-order read of v_order costs,
// on the fixture business of 20,000 orders.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/db.h"
#include "paths/paths.h"
#include "synthetic_business.h"

namespace {

namespace fs = std::filesystem;
using kr::Value;

// The business is built on the first call and then shared by the benchmarks here, so each must
// leave its rows as it found them.
kr::bench::SyntheticBusiness& fixture() {
  static kr::bench::SyntheticBusiness f("db", 20000);
  return f;
}

// Sorts the caller's samples in place, then picks by index: 200 samples give us[100] and us[190].
// With no samples it sets no counters.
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
    // Closing falls before the clock is read again, so a sample covers opening and closing
    // together.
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
  // One transaction spans the whole loop, so no insert pays for a commit of its own, and the
  // rollback takes the rows out of the shared fixture again.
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
    // The remainder is taken before 1 is added, so the number passed stays within 1 to 20000: the
    // first read asks for 2, the 20,000th wraps round to 1.
    auto row = c->execute_plain("SELECT * FROM v_order WHERE order_id = ?", {kr::fixture::order_id(++i % 20000 + 1)})
                   .fetchone();
    benchmark::DoNotOptimize(row);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  report_percentiles(state, us);
}
BENCHMARK(BM_OneOrderPlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
