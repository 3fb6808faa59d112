// The order page at 1,000 and 20,000 orders of the synthetic business: GET
// /orders/<order_id> through the real server on loopback, beside the bare
// read of the page's main record (the order's v_order row) on the same file.
// The page should stay within 2x between the two sizes; the v_order read
// shows how much of any growth is the view's own.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <string>

#include "db/db.h"
#include "orders/orders.h"
#include "serving.h"
#include "synthetic_business.h"

namespace {

struct Picked {
  std::string order;
};
using Served = kr::bench::Served<Picked>;

Served& served(int orders) {
  return kr::bench::served<Picked>("order-page", orders, [orders](kr::bench::SyntheticBusiness& b, Picked& p) {
    // An order from the middle of the business, with lines and a customer.
    auto c = kr::db::connect(b.db);
    p.order = c->execute(
                   "SELECT o.order_id FROM orders o WHERE o.customer_id IS NOT NULL AND EXISTS "
                   "(SELECT 1 FROM order_lines l WHERE l.order_id = o.order_id) ORDER BY o.order_id "
                   "LIMIT 1 OFFSET ?",
                   {kr::Value(orders / 2)})
                  .scalar()
                  .str();
  });
}

void BM_OrderPage(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  const std::string path = "/orders/" + s.order;
  for (auto _ : state) {
    auto r = client.Get(path);
    if (!r || r->status != 200) state.SkipWithError("the order page did not answer 200");
  }
}
BENCHMARK(BM_OrderPage)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_OrderRowBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  for (auto _ : state)
    benchmark::DoNotOptimize(c->execute("SELECT * FROM v_order WHERE order_id = ?", {kr::Value(s.order)}).fetchone());
}
BENCHMARK(BM_OrderRowBare)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The frame alone: a page drawn in the frame with nothing of its own (the
// answer of a page not built yet), so the order page's own share shows.
void BM_FrameOnly(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  for (auto _ : state) {
    auto r = client.Get("/more");
    if (!r || r->status != 501) state.SkipWithError("the stand-in page did not answer 501");
  }
}
BENCHMARK(BM_FrameOnly)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The parts of the page that read more than the order's own records.
void BM_PhoneEditor(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  kr::Value order = c->execute("SELECT * FROM v_order WHERE order_id = ?", {kr::Value(s.order)}).fetchone()->to_value();
  for (auto _ : state) benchmark::DoNotOptimize(kr::orders::_phone_editor(*c, order));
}
BENCHMARK(BM_PhoneEditor)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_EveryCustomer(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  for (auto _ : state) benchmark::DoNotOptimize(c->execute("SELECT * FROM customers ORDER BY name").fetchall());
}
BENCHMARK(BM_EveryCustomer)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
