// Closing the books and the P&L by payment method on the synthetic business
// with its money records, measured beside one all-time P&L in the same run.
//
//   BM_Pnl                    one all-time P&L: the yardstick
//   BM_CloseFromScratch       closing through the last day with nothing kept
//   BM_CloseOneMonthLater     closing through the last day, the books already
//                             closed through the month before (one new month)
//   BM_PnlByMethod            the all-time split by payment method
//   BM_PnlByMethodBare        its own statements (captured by the statement
//                             trace with their values bound) stepped bare
//                             through SQLite on the same connection: the floor
//
// Every closing is rolled back, so each iteration starts from the same file.
// statements_per_call is a counter: for the split it must not grow with the
// number of payments (compare the two sizes).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "calc/reports/books.h"
#include "calc/reports/periods.h"
#include "calc/reports/pnl.h"
#include "calc/reports/splits.h"
#include "db/db.h"
#include "support/statements.h"
#include "synthetic_business.h"

namespace {

namespace calc = kr::calc;

struct Setup {
  std::unique_ptr<kr::bench::SyntheticBusiness> biz;
  std::unique_ptr<kr::db::Connection> conn;
  std::string last, month_before;  // the last record day; the end of the month before it
};

Setup& business(int orders) {
  static std::map<int, Setup> made;
  Setup& s = made[orders];
  if (!s.biz) {
    s.biz = std::make_unique<kr::bench::SyntheticBusiness>("books", orders, kr::bench::Records::money);
    s.conn = kr::db::connect(s.biz->db);
    s.last = s.conn->execute("SELECT MAX(order_date) FROM orders").scalar().str().substr(0, 10);
    kr::clock::Day d = kr::clock::parse_day(s.last).value_or(kr::clock::Day{});
    s.month_before = kr::clock::iso(kr::clock::add_days(kr::clock::Day{d.year, d.month, 1}, -1));
  }
  return s;
}

// The closings need their day on or before today.
kr::clock::Pin& pinned(const Setup& s) {
  static kr::clock::Pin pin = [&] {
    kr::clock::Day d = kr::clock::parse_day(s.last).value_or(kr::clock::Day{});
    d = kr::clock::add_days(d, 1);
    return kr::clock::Pin(std::chrono::system_clock::from_time_t(kr::clock::days_from_civil(d) * 86400 + 43200));
  }();
  return pin;
}

void BM_Pnl(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(calc::pnl(*s.conn));
}

void close_through(benchmark::State& state, Setup& s, const std::string& day) {
  if (auto refused = calc::close_books(*s.conn, day)) state.SkipWithError(refused->c_str());
  s.conn->rollback();
}

void BM_CloseFromScratch(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)));
  pinned(s);
  calc::close_books(*s.conn, "");
  s.conn->commit();
  for (auto _ : state) close_through(state, s, s.last);
  state.counters["months"] = static_cast<double>(
      s.conn->execute("SELECT (julianday(?) - julianday(MIN(order_date))) / 30.44 FROM orders", {kr::Value(s.last)})
          .scalar()
          .as_real());
}

void BM_CloseOneMonthLater(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)));
  pinned(s);
  if (auto refused = calc::close_books(*s.conn, s.month_before)) state.SkipWithError(refused->c_str());
  s.conn->commit();
  for (auto _ : state) close_through(state, s, s.last);
  calc::close_books(*s.conn, "");
  s.conn->commit();
}

void BM_PnlByMethod(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)));
  kr::testing::StatementCounter counter(*s.conn);
  for (auto _ : state) benchmark::DoNotOptimize(calc::pnl_by_method(*s.conn));
  state.counters["statements_per_call"] =
      static_cast<double>(counter.count()) / static_cast<double>(state.iterations());
  state.counters["payments"] = static_cast<double>(s.conn->execute("SELECT COUNT(*) FROM payments").scalar().as_int());
}

void BM_PnlByMethodBare(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)));
  kr::testing::BareStatements bare(*s.conn, [&] { calc::pnl_by_method(*s.conn); });
  if (!bare.error().empty()) {
    state.SkipWithError(bare.error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bare.run());
  state.counters["statements_per_call"] = static_cast<double>(bare.size());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t orders : {2000, 20000}) b->Args({orders});
  b->ArgNames({"orders"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Pnl)->Apply(sizes);
BENCHMARK(BM_CloseFromScratch)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_CloseOneMonthLater)->Apply(sizes);
BENCHMARK(BM_PnlByMethod)->Apply(sizes);
BENCHMARK(BM_PnlByMethodBare)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
