// The balance sheet for the last day of the synthetic business with its
// money records (2,000 and 20,000 orders), with no undated record and with
// one undated expense, beside one P&L to that day; and the orders position
// beside its one statement run bare through SQLite on the same connection.
// The statement counts per call are counters: they should not change with
// the size of the data.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "balance/position.h"
#include "balance/sheet.h"
#include "calc/base/vocab.h"
#include "calc/reports/pnl.h"
#include "db/db.h"
#include "support/statements.h"
#include "synthetic_business.h"

namespace {

namespace balance = kr::balance;
namespace calc = kr::calc;

struct Setup {
  std::unique_ptr<kr::bench::SyntheticBusiness> biz;
  std::unique_ptr<kr::db::Connection> conn;
  std::string day;
};

bool any_undated(kr::db::Connection& c) {
  return calc::truthy(
      calc::_one(c, ("SELECT EXISTS (" + calc::SqlFragment::fill(calc::UNDATED_SQL(), "lot_extra", "") + ")").text()));
}

// The business at `orders`, every record dated; with `undated`, one expense
// without a date added on top.
Setup& business(int orders, bool undated) {
  static std::map<std::pair<int, bool>, Setup> made;
  Setup& s = made[{orders, undated}];
  if (!s.biz) {
    s.biz = std::make_unique<kr::bench::SyntheticBusiness>(undated ? "bs-undated" : "bs", orders,
                                                           kr::bench::Records::money);
    s.conn = kr::db::connect(s.biz->db);
    {
      auto open = kr::db::books_unlocked(*s.conn);
      s.conn->execute("UPDATE expenses SET date = '2020-01-01' WHERE COALESCE(date, '') = ''");
      s.conn->execute("UPDATE qc_entries SET date = '2020-01-01' WHERE COALESCE(date, '') = ''");
      s.conn->execute("UPDATE orders SET order_date = '2020-01-01' WHERE COALESCE(order_date, '') = ''");
      s.conn->execute(
          "UPDATE lots SET date_received = '2020-01-01' WHERE status <> 'On Order' AND COALESCE(date_received, '') = "
          "''");
      if (undated) s.conn->execute("INSERT INTO expenses (category, amount) VALUES ('Other', 12.5)");
      s.conn->commit();
    }
    s.day = s.conn->execute("SELECT MAX(order_date) FROM orders").scalar().str();
  }
  return s;
}

void BM_BalanceSheet(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)), state.range(1) != 0);
  kr::testing::StatementCounter counter(*s.conn);
  for (auto _ : state) benchmark::DoNotOptimize(balance::balance_sheet(*s.conn, s.day));
  state.counters["statements_per_call"] =
      static_cast<double>(counter.count()) / static_cast<double>(state.iterations());
  state.counters["undated_found"] = any_undated(*s.conn) ? 1 : 0;
}

void BM_PnlToTheDay(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(calc::pnl(*s.conn, calc::Window{"", s.day}));
}

void BM_OrdersPosition(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)), false);
  kr::testing::StatementCounter counter(*s.conn);
  for (auto _ : state) benchmark::DoNotOptimize(balance::orders_position(*s.conn, s.day));
  state.counters["statements_per_call"] =
      static_cast<double>(counter.count()) / static_cast<double>(state.iterations());
}

// The floor: the position's one statement over every order, bare.
void BM_OrdersPositionBare(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)), false);
  const balance::Statement st = balance::_orders_position_sql(s.day);
  kr::testing::BareStatements bare(*s.conn, [&] { s.conn->execute(st.sql, st.args).fetchall(); });
  if (!bare.error().empty()) {
    state.SkipWithError(bare.error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bare.run());
  state.counters["statements_per_call"] = static_cast<double>(bare.size());
}

void with_undated(benchmark::internal::Benchmark* b) {
  for (int64_t orders : {2000, 20000})
    for (int64_t undated : {0, 1}) b->Args({orders, undated});
  b->ArgNames({"orders", "undated"})->Unit(benchmark::kMillisecond);
}
void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t orders : {2000, 20000}) b->Args({orders});
  b->ArgNames({"orders"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_BalanceSheet)->Apply(with_undated);
BENCHMARK(BM_PnlToTheDay)->Apply(with_undated);
BENCHMARK(BM_OrdersPosition)->Apply(sizes);
BENCHMARK(BM_OrdersPositionBare)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
