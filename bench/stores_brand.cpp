// The store whose details go on each packing slip of a page of 1,000
// orders, at 1,000 and 20,000 orders of the synthetic business, two in five
// of them brought in from two stores that both have details of their own.
//
//   BM_BrandStorePage   the store choices worked out once, then brand_store
//                       with `several` for each order, as the slips page does
//   BM_OrderStorePage   the reference: order_store alone for the same orders
//   BM_OwnStoreBare     the floor: the one store-order read per order in
//                       hand-written SQL on the same connection
//
// brand_store should stay within 2x of order_store. store_list_reads counts
// the reads of the store list during one page: 1 at both sizes.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "db/db.h"
#include "stores/brand.h"
#include "stores/stores.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "two_stores.h"

namespace {

using kr::Value;
namespace st = kr::stores;

constexpr size_t PAGE = 1000;

struct Business {
  std::unique_ptr<kr::bench::SyntheticBusiness> made;
  std::unique_ptr<kr::db::Connection> conn;
  std::vector<Value> page;  // the order ids of one page of slips
};

Business& business(int n) {
  static std::map<int, Business> all;
  auto [it, fresh] = all.try_emplace(n);
  Business& b = it->second;
  if (!fresh) return b;
  b.made = std::make_unique<kr::bench::SyntheticBusiness>("stores-brand", n);
  b.conn = kr::db::connect(b.made->db);
  auto& c = *b.conn;
  c.execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('woo_settings', ?), ('woo_settings:2', ?)",
            {Value(R"({"url": "https://main.test", "brand": {"name": "Main Shop", "address": "1 Main Rd"}})"),
             Value(R"({"url": "https://wholesale.test", "brand": {"name": "Wholesale Co", "logo_file": "s.png"}})")});
  const std::vector<std::string> ids = kr::bench::bring_in_from_two_stores(c);
  // The newest page: the slips are printed for the orders waiting now.
  for (size_t k = ids.size() > PAGE ? ids.size() - PAGE : 0; k < ids.size(); ++k) b.page.push_back(Value(ids[k]));
  return b;
}

void BM_BrandStorePage(benchmark::State& state) {
  Business& b = business(static_cast<int>(state.range(0)));
  int64_t statements = 0, list_reads = 0, branded = 0;
  for (auto _ : state) {
    kr::testing::StatementCounter counter(*b.conn, true);
    const bool several = !st::store_choices(*b.conn).empty();
    branded = 0;
    for (const Value& id : b.page)
      if (st::brand_store(*b.conn, {id}, several)) ++branded;
    statements = counter.count();
    list_reads = 0;
    for (const auto& text : counter.texts())
      if (text.find("FROM woo_stores WHERE active = 1 OR") != std::string::npos) ++list_reads;
  }
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["store_list_reads"] = static_cast<double>(list_reads);
  state.counters["branded"] = static_cast<double>(branded);
}
BENCHMARK(BM_BrandStorePage)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly();

void BM_OrderStorePage(benchmark::State& state) {
  Business& b = business(static_cast<int>(state.range(0)));
  int64_t stored = 0;
  for (auto _ : state) {
    stored = 0;
    for (const Value& id : b.page)
      if (st::order_store(*b.conn, id.text_or_empty())) ++stored;
  }
  state.counters["from_a_store"] = static_cast<double>(stored);
}
BENCHMARK(BM_OrderStorePage)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly();

void BM_OwnStoreBare(benchmark::State& state) {
  Business& b = business(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (const Value& id : b.page)
      benchmark::DoNotOptimize(
          b.conn->execute("SELECT store_id FROM woo_orders WHERE order_id = ? AND state = 'imported'", {id})
              .fetchone());
}
BENCHMARK(BM_OwnStoreBare)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
