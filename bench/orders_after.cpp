// The invoice page and the reship page at 1,000 and 20,000 orders of the
// synthetic business: GET through the real server on loopback, each beside
// the bare read of its main record (the order's v_order row, and for the
// reship page the order's lines from v_order_line_full) on the same file.
// Both pages should stay within 2x between the two sizes. Beside the reship
// page, the floor of what it reads per line: the lot picker's statements for
// the order's lines (captured, prepared once, stepped bare), with the lots
// they offer. The synthetic business keeps adding lots as it grows, so a
// product has many more lots in stock at 20,000 orders than at 1,000, and
// the page lists each of them.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>

#include "calc/stock/pick.h"
#include "db/db.h"
#include "serving.h"
#include "stores/stores.h"
#include "support/statements.h"
#include "synthetic_business.h"

namespace {

struct Picked {
  std::string invoiced;  // an order with lines, numbered already
  std::string shipped;   // a sent order with product lines
};
using Served = kr::bench::Served<Picked>;

Served& served(int orders) {
  return kr::bench::served<Picked>("orders-after", orders, [orders](kr::bench::SyntheticBusiness& b, Picked& p) {
    auto c = kr::db::connect(b.db);
    const char* with_lines =
        "SELECT o.order_id FROM orders o WHERE o.customer_id IS NOT NULL AND {} AND EXISTS "
        "(SELECT 1 FROM order_lines l WHERE l.order_id = o.order_id AND l.lot_id IS NOT NULL) ORDER BY o.order_id "
        "LIMIT 1 OFFSET ?";
    auto pick = [&](const std::string& cond) {
      std::string sql = with_lines;
      sql.replace(sql.find("{}"), 2, cond);
      auto v = c->execute(sql, {kr::Value(orders / 4)}).scalar();
      return v.is_none() ? std::string() : v.str();
    };
    p.shipped = pick("o.ship_date IS NOT NULL AND o.status <> 'Cancelled'");
    p.invoiced = pick("o.status <> 'Cancelled'");
    // Numbered once up front, so every timed opening only shows it.
    c->execute(
        "UPDATE orders SET invoice_number = COALESCE(invoice_number, 'INV-BENCH'), invoice_date = "
        "COALESCE(invoice_date, order_date), due_date = COALESCE(due_date, order_date) WHERE order_id = ?",
        {kr::Value(p.invoiced)});
    c->commit();
  });
}

void get_page(benchmark::State& state, const std::string& path) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  for (auto _ : state) {
    auto r = client.Get(path);
    if (!r || r->status != 200) state.SkipWithError(("no 200 from " + path).c_str());
  }
}

void BM_InvoicePage(benchmark::State& state) {
  get_page(state, "/orders/" + served(static_cast<int>(state.range(0))).invoiced + "/invoice");
}
BENCHMARK(BM_InvoicePage)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_InvoiceRowBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        c->execute("SELECT * FROM v_order WHERE order_id = ?", {kr::Value(s.invoiced)}).fetchone());
}
BENCHMARK(BM_InvoiceRowBare)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_ReshipPage(benchmark::State& state) {
  get_page(state, "/orders/" + served(static_cast<int>(state.range(0))).shipped + "/reship");
}
BENCHMARK(BM_ReshipPage)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_ReshipLinesBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        c->execute("SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", {kr::Value(s.shipped)})
            .fetchall());
}
BENCHMARK(BM_ReshipLinesBare)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_ReshipOfferedLotsBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  const auto store = kr::stores::order_store(*c, s.shipped);
  const std::string method = kr::calc::lot_pick(*c);
  std::vector<std::string> skus;
  for (const auto& r : c->execute("SELECT ol.sku FROM order_lines ol JOIN products p ON p.sku = ol.sku "
                                  "WHERE ol.order_id = ? AND p.product_type <> 'Testing service' ORDER BY ol.seq",
                                  {kr::Value(s.shipped)})
                           .fetchall())
    skus.push_back(r[0].str());
  size_t offered = 0;
  kr::testing::BareStatements bare(*c, [&] {
    for (const auto& sku : skus)
      offered += kr::calc::sellable_lots(*c, kr::calc::PickQuery{.sku = sku, .method = method, .store = store}).size();
  });
  if (!bare.error().empty()) state.SkipWithError(bare.error().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(bare.run());
  state.counters["lines"] = static_cast<double>(skus.size());
  state.counters["lots_offered"] = static_cast<double>(offered);
  state.counters["statements"] = static_cast<double>(bare.size());
}
BENCHMARK(BM_ReshipOfferedLotsBare)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
