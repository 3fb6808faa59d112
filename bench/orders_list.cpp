// The order list, the pack page and a phone step at 1,000 and 20,000 orders
// of the synthetic business (the list also at 50,000), through the real
// server on loopback, each beside SQLite's time for the page's main
// statement run bare on the same file. The default list reads at most 301
// rows: its count and totals come from window sums in the same statement;
// `all=1` and `store=none` read every matching row.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "db/db.h"
#include "serving.h"
#include "synthetic_business.h"

namespace {

struct Picked {
  std::string order;  // an order from the middle, with lines
};
using Served = kr::bench::Served<Picked>;

Served& served(int orders) {
  return kr::bench::served<Picked>("orders-list", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) {
    auto c = kr::db::connect(b.db);
    p.order = c->execute(
                   "SELECT order_id FROM orders o WHERE EXISTS (SELECT 1 FROM order_lines l WHERE l.order_id = "
                   "o.order_id) ORDER BY order_id LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM orders)")
                  .scalar()
                  .str();
  });
}

void page(benchmark::State& state, const std::string& path) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  client.set_read_timeout(120, 0);  // the whole list at 50,000 orders takes seconds
  std::string target = path;
  if (const auto at = target.find("{order}"); at != std::string::npos) target.replace(at, 7, s.order);
  for (auto _ : state) {
    auto r = client.Get(target);
    if (!r || r->status != 200) state.SkipWithError(("no 200 from " + target).c_str());
  }
}

void bare(benchmark::State& state, const std::string& sql, bool order_param = false) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  size_t rows = 0;
  for (auto _ : state) rows = (order_param ? c->execute(sql, {kr::Value(s.order)}) : c->execute(sql)).fetchall().size();
  state.counters["rows"] = static_cast<double>(rows);
}

const char* const WINDOWED =
    "SELECT *, COUNT(*) OVER () AS _count, "
    "SUM(CASE WHEN status <> 'Cancelled' THEN order_total ELSE 0 END) OVER () AS _sum_revenue, "
    "SUM(CASE WHEN status <> 'Cancelled' THEN cogs ELSE 0 END) OVER () AS _sum_cogs, "
    "SUM(CASE WHEN status <> 'Cancelled' THEN gross_profit ELSE 0 END) OVER () AS _sum_profit, "
    "SUM(CASE WHEN status <> 'Cancelled' THEN revenue ELSE 0 END) OVER () AS _sum_sales, "
    "SUM(CASE WHEN status <> 'Cancelled' THEN amount_paid ELSE 0 END) OVER () AS _sum_paid, "
    "SUM(CASE WHEN status <> 'Cancelled' THEN balance_due ELSE 0 END) OVER () AS _sum_due "
    "FROM v_order WHERE 1=1 ORDER BY order_date DESC, order_id DESC LIMIT 301";

#define SIZES(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()
#define LIST_SIZES(name)              \
  BENCHMARK(name)                     \
      ->Arg(1000)                     \
      ->Arg(20000)                    \
      ->Arg(50000)                    \
      ->Unit(benchmark::kMillisecond) \
      ->Repetitions(5)                \
      ->ReportAggregatesOnly()

void BM_OrderList(benchmark::State& state) { page(state, "/orders"); }
LIST_SIZES(BM_OrderList);
void BM_OrderListBare(benchmark::State& state) { bare(state, WINDOWED); }
LIST_SIZES(BM_OrderListBare);

void BM_OrderListAll(benchmark::State& state) { page(state, "/orders?all=1"); }
LIST_SIZES(BM_OrderListAll);
void BM_OrderListStoreNone(benchmark::State& state) { page(state, "/orders?store=none"); }
LIST_SIZES(BM_OrderListStoreNone);
void BM_OrderListAllBare(benchmark::State& state) {
  bare(state, "SELECT * FROM v_order WHERE 1=1 ORDER BY order_date DESC, order_id DESC");
}
LIST_SIZES(BM_OrderListAllBare);

void BM_PackPage(benchmark::State& state) { page(state, "/orders/{order}/pack"); }
SIZES(BM_PackPage);
void BM_PackBare(benchmark::State& state) { bare(state, "SELECT * FROM v_order WHERE order_id = ?", true); }
SIZES(BM_PackBare);

void BM_ReviewStep(benchmark::State& state) { page(state, "/orders/{order}/steps/review"); }
SIZES(BM_ReviewStep);
void BM_ReviewStepBare(benchmark::State& state) {
  bare(state, "SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", true);
}
SIZES(BM_ReviewStepBare);

}  // namespace

// `--print PATH ORDERS [PREFS]` writes the page at PATH of a business of
// ORDERS orders instead, to compare what two builds draw; PREFS (JSON, for
// example {"orders_cols": [...], "list_view": "compact"}) are the owner's
// list choices to draw it with.
int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--print") {
    Served& s = served(std::stoi(argv[3]));
    if (argc == 5) {
      auto c = kr::db::connect(s.business->db);
      kr::db::set_meta(*c, "ui_prefs", kr::Value(argv[4]));
      c->commit();
    }
    httplib::Client client("127.0.0.1", s.server->port());
    client.set_read_timeout(120, 0);
    auto r = client.Get(argv[2]);
    if (!r || r->status != 200) {
      kr::bench::stop_serving();
      return 1;
    }
    std::fputs(r->body.c_str(), stdout);
    kr::bench::stop_serving();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kr::bench::stop_serving();
  return 0;
}
