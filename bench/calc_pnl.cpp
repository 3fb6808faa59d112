// The P&L over the fixture business with the money records at 1,000, 2,000
// and 20,000 orders, for all time and for one month, beside the floor: the very statements it ran (captured
// by the statement trace with their values bound), prepared once and stepped
// bare through SQLite on the same connection. The statement count per call
// is a counter; it should not change with the window or the size.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "calc/reports/pnl.h"
#include "db/db.h"
#include "support/statements.h"
#include "synthetic_business.h"

namespace {

namespace calc = kr::calc;

struct Setup {
  std::unique_ptr<kr::bench::SyntheticBusiness> biz;
  std::unique_ptr<kr::db::Connection> conn;
};

Setup& business(int orders) {
  static std::map<int, Setup> made;
  Setup& s = made[orders];
  if (!s.biz) {
    s.biz = std::make_unique<kr::bench::SyntheticBusiness>("pnl", orders, kr::bench::Records::money);
    s.conn = kr::db::connect(s.biz->db);
  }
  return s;
}

// The month before the business's last: a full month of orders.
calc::Window month(kr::db::Connection& c) {
  std::string last = c.execute("SELECT MAX(order_date) FROM orders").scalar().str();
  kr::clock::Day d = kr::clock::parse_day(last.substr(0, 10)).value_or(kr::clock::Day{});
  d = d.month == 1 ? kr::clock::Day{d.year - 1, 12, 1} : kr::clock::Day{d.year, d.month - 1, 1};
  std::string ym = kr::clock::iso(d).substr(0, 7);
  return {ym + "-01", ym + "-31"};
}

calc::Window window_of(kr::db::Connection& c, int64_t which) { return which ? month(c) : calc::Window{}; }

void BM_Pnl(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)));
  const calc::Window w = window_of(*s.conn, state.range(1));
  kr::testing::StatementCounter counter(*s.conn);
  for (auto _ : state) benchmark::DoNotOptimize(calc::pnl(*s.conn, w));
  state.counters["statements_per_call"] =
      static_cast<double>(counter.count()) / static_cast<double>(state.iterations());
}

void BM_PnlBareStatements(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)));
  const calc::Window w = window_of(*s.conn, state.range(1));
  kr::testing::BareStatements bare(*s.conn, [&] { calc::pnl(*s.conn, w); });
  if (!bare.error().empty()) {
    state.SkipWithError(bare.error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bare.run());
  state.counters["statements_per_call"] = static_cast<double>(bare.size());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t orders : {1000, 2000, 20000})
    for (int64_t which : {0, 1}) b->Args({orders, which});
  b->ArgNames({"orders", "month"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Pnl)->Apply(sizes);
BENCHMARK(BM_PnlBareStatements)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
