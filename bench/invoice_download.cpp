// The invoice download at 1,000 and 20,000 orders of the synthetic business,
// with an RGBA logo: GET /orders/<order_id>/invoice.pdf through the real
// server on loopback, beside the same document drawn in process
// (pages::_invoice_pdf on one connection) and the bare SQLite reads it
// makes. Goal: p50 under 10 ms and p99 under 25 ms, within 2x between the
// two sizes; the bare reads show how much of any growth is the views' own.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "page_timing.h"
#include "pages/shared/documents.h"
#include "serving.h"
#include "support/images.h"
#include "synthetic_business.h"

namespace {

struct Picked {
  std::string order;
};
using Served = kr::bench::Served<Picked>;

Served& served(int orders) {
  return kr::bench::served<Picked>("invoice-pdf", orders, [orders](kr::bench::SyntheticBusiness& b, Picked& p) {
    // The logo: a 240 x 120 RGBA PNG, decoded for its soft mask each time.
    std::filesystem::create_directories(b.dir / "branding");
    std::ofstream(b.dir / "branding" / "logo.png", std::ios::binary)
        << kr::testing::make_png({240, 120, 8, 6, false, kr::testing::logo_pixels(240, 120)});
    auto c = kr::db::connect(b.db);
    kr::db::set_meta(*c, "logo_file", kr::Value("logo.png"));
    kr::db::set_meta(*c, "logo_mime", kr::Value("image/png"));
    // An order from the middle of the business, with lines and a customer.
    p.order = c->execute(
                   "SELECT o.order_id FROM orders o WHERE o.customer_id IS NOT NULL AND EXISTS "
                   "(SELECT 1 FROM order_lines l WHERE l.order_id = o.order_id) ORDER BY o.order_id "
                   "LIMIT 1 OFFSET ?",
                   {kr::Value(orders / 2)})
                  .scalar()
                  .str();
    c->commit();
  });
}

// Times each pass of `body` and reports its p50 and p99 in milliseconds.
using kr::bench::timed;

void BM_InvoiceDownload(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  const std::string path = "/orders/" + s.order + "/invoice.pdf";
  timed(state, [&] {
    auto r = client.Get(path);
    if (!r || r->status != 200 || r->body.find("/Subtype /Image") == std::string::npos)
      state.SkipWithError("the download did not answer a PDF with the logo");
  });
}
BENCHMARK(BM_InvoiceDownload)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_InvoiceInProcess(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  const kr::Value order =
      c->execute("SELECT * FROM v_order WHERE order_id = ?", {kr::Value(s.order)}).fetchone()->to_value();
  timed(state, [&] { benchmark::DoNotOptimize(kr::pages::_invoice_pdf(*c, order, nullptr)); });
}
BENCHMARK(BM_InvoiceInProcess)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The floor: the statements the document reads, bare.
void BM_InvoiceReadsBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  const kr::Value id(s.order);
  timed(state, [&] {
    auto o = c->execute("SELECT * FROM v_order WHERE order_id = ?", {id}).fetchone();
    benchmark::DoNotOptimize(
        c->execute("SELECT * FROM v_customer WHERE customer_id = ?", {o->get("customer_id")}).fetchall());
    benchmark::DoNotOptimize(
        c->execute("SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", {id}).fetchall());
    benchmark::DoNotOptimize(
        c->execute("SELECT * FROM payments WHERE order_id = ? ORDER BY COALESCE(date,''), id", {id}).fetchall());
    benchmark::DoNotOptimize(
        c->execute("SELECT * FROM refunds WHERE order_id = ? ORDER BY COALESCE(date,''), id", {id}).fetchall());
    benchmark::DoNotOptimize(c->execute("SELECT k, v FROM meta").fetchall());
  });
}
BENCHMARK(BM_InvoiceReadsBare)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
