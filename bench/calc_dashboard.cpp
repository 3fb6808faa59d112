// The dashboard and exception figures over the fixture business with the
// money records at 20,000 orders, a few blocked customers with look-alikes
// and rows in every bucket: the badge count beside the exception lists,
// the dashboard figures and the sales trend over 12 and 120 months, each
// beside the floor (the very statements it ran, captured by the statement
// trace with their values bound, prepared once and stepped bare through
// SQLite on the same connection); and the monthly chart for 12 and 120
// months as a regression guard.
#include <benchmark/benchmark.h>

#include <memory>

#include "calc/customers/blocked.h"
#include "calc/customers/ruo.h"
#include "calc/reports/dashboard.h"
#include "calc/reports/exceptions.h"
#include "calc/reports/salestax.h"
#include "calc/reports/trend.h"
#include "calc/reports/undated.h"
#include "charts/charts.h"
#include "db/db.h"
#include "support/statements.h"
#include "synthetic_business.h"

namespace {

namespace calc = kr::calc;

// Shared by the benchmarks here that read the database, so their figures are comparable with one
// another; the only sizes that vary are the months of the trend and the chart.
constexpr int ORDERS = 20000;

// Records for the buckets the fixture business leaves empty.
void add_exceptions(kr::db::Connection& c) {
  // The result is kept in a named variable so that it lives to the end of the function, past the
  // commit. Unnamed, it would be destroyed at the end of this line, before the first write.
  auto open = kr::db::books_unlocked(c);
  c.execute("BEGIN");
  // The order of the first three matters: the look-alikes and the BLK- orders select customers by
  // status 'Blocked', which the first statement sets. A look-alike copies the email in upper case,
  // so it pairs with the blocked customer only where case is ignored. The two modulo updates pick
  // sparse rows by id: ids 1, 501, 1001 for the custom COA (less lines of cancelled orders), and
  // 5, 1002, 1999 for the missing lot. The BLK- orders are dated three days before the run, so
  // they stay recent whenever it is run.
  for (const char* sql : {
           // Three blocked customers, each with a look-alike sharing the email.
           "UPDATE customers SET status = 'Blocked' WHERE customer_id IN (SELECT customer_id FROM customers "
           "WHERE email IS NOT NULL ORDER BY customer_id LIMIT 3)",
           "INSERT INTO customers (customer_id, name, email) SELECT customer_id || '-again', 'Someone Else', "
           "UPPER(email) FROM customers WHERE status = 'Blocked'",
           "INSERT INTO orders (order_id, order_date, status, customer_id) SELECT 'BLK-' || customer_id, "
           "date('now', '-3 days'), 'Pending', customer_id FROM customers WHERE status = 'Blocked'",
           "INSERT INTO products (sku, product_name) VALUES ('BENCH-NOPRICE', 'Not priced yet')",
           "INSERT INTO lots (lot_id, sku, vials_received, status) SELECT 'BENCH-UNDATED', sku, 10, 'Available' "
           "FROM products WHERE product_type <> 'Testing service' AND retail_price IS NOT NULL LIMIT 1",
           "INSERT INTO lots (lot_id, sku, vials_received, status, date_received) SELECT 'BENCH-SOLDOUT', sku, 10, "
           "'Sold Out', '2025-01-01' FROM products WHERE product_type <> 'Testing service' LIMIT 1",
           "INSERT INTO coa_files (lot_id, doc_type, filename) VALUES ('NO-SUCH-LOT', 'COA', 'orphan.pdf')",
           "INSERT INTO expenses (date, category, amount) VALUES ('46300', 'Other', 12.5), ('', 'Office', 3)",
           "UPDATE order_lines SET custom_coa = 1, coa_client = 'Lab' WHERE id IN (SELECT l.id FROM order_lines l "
           "JOIN orders o ON o.order_id = l.order_id WHERE o.status <> 'Cancelled' AND l.id % 500 = 1)",
           "UPDATE order_lines SET lot_id = NULL WHERE id % 997 = 5",
       })
    c.execute(sql);
  c.commit();
}

// Members are destroyed in reverse order, so the connection closes before the business whose
// database it has open goes. Keep conn after biz.
struct Setup {
  std::unique_ptr<kr::bench::SyntheticBusiness> biz;
  std::unique_ptr<kr::db::Connection> conn;
};

// Builds the business on the first call and hands back the same one afterwards. The callers ask
// for it before their timed loop, so the build is not in the figures; they must leave the data as
// they found it, since later benchmarks read the same rows.
Setup& business() {
  static Setup s;
  if (!s.biz) {
    s.biz = std::make_unique<kr::bench::SyntheticBusiness>("dashboard", ORDERS, kr::bench::Records::money);
    s.conn = kr::db::connect(s.biz->db);
    add_exceptions(*s.conn);
  }
  return s;
}

// Times `call` on the shared connection. The counter is attached after business() returns, so the
// statements that build the data are not counted, and the total is divided by the iterations: 24
// statements over 3 iterations give 8 per call. What `call` returns is dropped here, so it has to
// keep its own result from being optimised away.
template <class F>
void measured(benchmark::State& state, F call) {
  Setup& s = business();
  kr::testing::StatementCounter counter(*s.conn);
  for (auto _ : state) call(*s.conn);
  state.counters["statements_per_call"] =
      static_cast<double>(counter.count()) / static_cast<double>(state.iterations());
}

// The floor for the same `call`: it is run once to capture its statements, then only those
// statements are stepped in the timed loop. The size is already the number for one call, so it is
// not divided by the iterations.
template <class F>
void bare(benchmark::State& state, F call) {
  Setup& s = business();
  kr::testing::BareStatements statements(*s.conn, [&] { call(*s.conn); });
  // A failed capture leaves nothing fair to time, so the benchmark is marked as skipped and
  // returns before the loop and the counter.
  if (!statements.error().empty()) {
    state.SkipWithError(statements.error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(statements.run());
  state.counters["statements_per_call"] = static_cast<double>(statements.size());
}

void count(kr::db::Connection& c) { benchmark::DoNotOptimize(calc::exception_count(c)); }
// Adds up the rows of every list, so the whole result is walked and the sum depends on all of it.
void lists(kr::db::Connection& c) {
  auto ex = calc::exceptions(c);
  int64_t n = 0;
  for (const auto& [key, rows] : ex) n += static_cast<int64_t>(rows.size());
  benchmark::DoNotOptimize(n);
}
void figures(kr::db::Connection& c) { benchmark::DoNotOptimize(calc::dashboard(c)); }

void BM_ExceptionCount(benchmark::State& state) { measured(state, count); }
void BM_ExceptionCountBare(benchmark::State& state) { bare(state, count); }
void BM_Exceptions(benchmark::State& state) {
  measured(state, lists);
  Setup& s = business();
  // Asked for after measured() has returned and its counter is gone, so this extra call adds
  // nothing to statements_per_call or to the time.
  state.counters["actionable"] = static_cast<double>(calc::exception_count(*s.conn));
}
void BM_ExceptionsBare(benchmark::State& state) { bare(state, lists); }
void BM_Dashboard(benchmark::State& state) { measured(state, figures); }
void BM_DashboardBare(benchmark::State& state) { bare(state, figures); }
void BM_SalesTrend(benchmark::State& state) {
  const int months = static_cast<int>(state.range(0));
  measured(state, [months](kr::db::Connection& c) { benchmark::DoNotOptimize(calc::sales_trend(c, months)); });
}
void BM_SalesTrendBare(benchmark::State& state) {
  const int months = static_cast<int>(state.range(0));
  bare(state, [months](kr::db::Connection& c) { benchmark::DoNotOptimize(calc::sales_trend(c, months)); });
}
void BM_MonthlyChart(benchmark::State& state) {
  Setup& s = business();
  // The trend is read once, before the loop, so only the drawing of the chart is timed and no
  // database work is in the figure.
  const auto rows = calc::sales_trend(*s.conn, static_cast<int>(state.range(0))).rows;
  for (auto _ : state) benchmark::DoNotOptimize(kr::charts::monthly_chart(rows, true));
}

// The badge's steps that are other parts' lists, each alone.
void BM_BadgeListStep(benchmark::State& state) {
  // The step number picks one list; a number outside 0 to 4 would match no branch and time an
  // empty call. A new step needs both a branch here and a wider range where the benchmark is
  // registered.
  const int64_t which = state.range(0);
  measured(state, [which](kr::db::Connection& c) {
    size_t n = 0;
    if (which == 0) n = calc::blocked_open_orders(c).size();
    if (which == 1) n = calc::blocked_lookalikes(c).size();
    if (which == 2) n = calc::states_reached(c).size();
    if (which == 3) n = calc::ruo_open_orders(c).size();
    if (which == 4) n = calc::_custom_coa_late(c).size();
    benchmark::DoNotOptimize(n);
  });
}

// DenseRange includes both ends, so this makes five runs, steps 0 to 4.
BENCHMARK(BM_BadgeListStep)->DenseRange(0, 4)->ArgName("step")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExceptionCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExceptionCountBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exceptions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExceptionsBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dashboard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DashboardBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SalesTrend)->Arg(12)->Arg(120)->ArgName("months")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SalesTrendBare)->Arg(12)->Arg(120)->ArgName("months")->Unit(benchmark::kMillisecond);
// Reported in microseconds, unlike the others here: 1,000 of these make one of their units.
BENCHMARK(BM_MonthlyChart)->Arg(12)->Arg(120)->ArgName("months")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
