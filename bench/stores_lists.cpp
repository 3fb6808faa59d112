// The Store filter and the order labels at 1,000 and 20,000 orders of the
// synthetic business, two in five of them brought in from two stores, each
// beside its own SELECT statements (captured by the statement trace with
// their values bound) stepped bare through SQLite on the same connection;
// and a store's settings view and meta key read outside a scope with five
// stores and a 5 KB record, beside one bare meta read and JSON parse.
//
//   BM_StorePick / BM_StorePickBare     the test for store 2 made and applied to every order
//   BM_OrderStores / BM_OrderStoresBare the label of every order that is a store's
//   BM_Settings, BM_Mkey / BM_RecordBare per call
//
// statements is a counter: the same at both sizes.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "core/json.h"
#include "db/db.h"
#include "stores/settings.h"
#include "stores/stores.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "two_stores.h"

namespace {

using kr::Value;
namespace st = kr::stores;

struct Business {
  std::unique_ptr<kr::bench::SyntheticBusiness> made;
  std::unique_ptr<kr::db::Connection> conn;
  std::vector<std::string> order_ids;
};

Business& business(int n) {
  static std::map<int, Business> all;
  auto [it, fresh] = all.try_emplace(n);
  Business& b = it->second;
  if (!fresh) return b;
  b.made = std::make_unique<kr::bench::SyntheticBusiness>("stores-lists", n);
  b.conn = kr::db::connect(b.made->db);
  auto& c = *b.conn;
  b.order_ids = kr::bench::bring_in_from_two_stores(c);
  return b;
}

// Runs `work` on the business of the benchmark's size, counting the
// statements of the last run; `work` returns how many results it gave.
template <class F>
void counted(benchmark::State& state, const char* results, F&& work) {
  Business& b = business(static_cast<int>(state.range(0)));
  int64_t statements = 0;
  size_t n = 0;
  for (auto _ : state) {
    kr::testing::StatementCounter counter(*b.conn);
    n = work(b);
    statements = counter.count();
  }
  state.counters["statements"] = static_cast<double>(statements);
  state.counters[results] = static_cast<double>(n);
}

template <class F>
void bare(benchmark::State& state, F&& call) {
  Business& b = business(static_cast<int>(state.range(0)));
  kr::testing::BareStatements statements(*b.conn, call);
  if (!statements.error().empty()) state.SkipWithError(statements.error().c_str());
  double sink = 0;
  for (auto _ : state) sink += statements.run();
  benchmark::DoNotOptimize(sink);
  state.counters["statements"] = static_cast<double>(statements.size());
}

void BM_StorePick(benchmark::State& state) {
  counted(state, "kept", [](Business& b) {
    auto test = st::store_pick(*b.conn, "2");
    size_t kept = 0;
    for (const auto& id : b.order_ids) kept += (*test)(id);
    return kept;
  });
}
void BM_StorePickBare(benchmark::State& state) {
  Business& b = business(static_cast<int>(state.range(0)));
  bare(state, [&] { st::store_pick(*b.conn, "2"); });
}

void BM_OrderStores(benchmark::State& state) {
  counted(state, "labels", [](Business& b) { return st::order_stores(*b.conn).size(); });
}
void BM_OrderStoresBare(benchmark::State& state) {
  Business& b = business(static_cast<int>(state.range(0)));
  bare(state, [&] { st::order_stores(*b.conn); });
}

#define SIZES(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()
SIZES(BM_StorePick);
SIZES(BM_StorePickBare);
SIZES(BM_OrderStores);
SIZES(BM_OrderStoresBare);

// Five stores in use, store 1 disconnected so the work outside a scope goes
// to store 2 and its record of about 5 KB.
kr::db::Connection& five_stores() {
  static std::unique_ptr<kr::bench::EmptyBusiness> folder;
  static std::unique_ptr<kr::db::Connection> conn;
  if (conn) return *conn;
  folder = std::make_unique<kr::bench::EmptyBusiness>("stores-settings", 0);
  conn = kr::upgrade::init_db(folder->db);
  conn->execute(
      "INSERT OR REPLACE INTO woo_stores (id, name, active) VALUES (1, 'Old', 0), (2, 'B', 1), (3, 'C', 1), "
      "(4, 'D', 1), (5, 'E', 1), (6, 'F', 1)");
  kr::Map record{{"url", "https://shop.example"},
                 {"key", "ck_0123456789"},
                 {"secret", "b64:c2VjcmV0"},
                 {"statuses", Value(kr::List{Value("processing"), Value("on-hold")})}};
  kr::Map brand;
  for (int i = 0; i < 60; ++i) brand.set("line_" + std::to_string(i), Value(std::string(70, 'a' + i % 26)));
  record.set("brand", Value(std::move(brand)));
  kr::db::set_meta(*conn, "woo_settings:2", Value(kr::json::dumps(Value(record))));
  conn->commit();
  return *conn;
}

void BM_Settings(benchmark::State& state) {
  auto& c = five_stores();
  for (auto _ : state) benchmark::DoNotOptimize(st::settings(c));
}
BENCHMARK(BM_Settings)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_Mkey(benchmark::State& state) {
  auto& c = five_stores();
  for (auto _ : state) benchmark::DoNotOptimize(st::_mkey(c, "woo_settings"));
}
BENCHMARK(BM_Mkey)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_RecordBare(benchmark::State& state) {
  auto& c = five_stores();
  state.counters["bytes"] = static_cast<double>(kr::db::get_meta(c, "woo_settings:2").str().size());
  for (auto _ : state) benchmark::DoNotOptimize(kr::json::parse(kr::db::get_meta(c, "woo_settings:2").str()));
}
BENCHMARK(BM_RecordBare)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
