// The document emails and the weekly summary on the synthetic business at
// 1,000 and 20,000 orders, with an order of 50 lines that has 200 logged
// emails.
//
// (1) The invoice email page, GET /orders/<id>/email through the real
// server on loopback, beside the order's invoice page (which draws the same
// document) and beside the page's statements run bare; the statements the
// page runs are counted (every connection of the server is traced). Goal:
// within 1.5 times the invoice page and 2 times its bare statements, and a
// statement count that grows neither with the email log nor with the
// business.
// (2) summary::figures of one week beside the two calc::pnl calls and the
// badge count it makes. Goal: within 1.3 times their sum.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "calc/reports/pnl.h"
#include "calc/reports/undated.h"
#include "core/clock.h"
#include "db/db.h"
#include "documents/summary/figures.h"
#include "page_timing.h"
#include "seen_statements.h"
#include "serving.h"
#include "synthetic_business.h"

namespace {

using kr::Value;

const char* ORDER = "B-EMAIL";
const char* UNLOGGED = "B-EMAIL-0";  // the same order without emails

struct Business {
  std::unique_ptr<kr::bench::SyntheticBusiness> business;
  std::unique_ptr<kr::bench::Serving> server;
};

// The order of 50 lines with its 200 emails, and its copy without emails,
// for a customer of the business.
void add_order(kr::db::Connection& c) {
  const Value customer = c.execute("SELECT customer_id FROM customers ORDER BY customer_id LIMIT 1").scalar();
  const Value lot = c.execute("SELECT lot_id FROM lots WHERE sku IS NOT NULL ORDER BY lot_id LIMIT 1").scalar();
  const Value sku = c.execute("SELECT sku FROM lots WHERE lot_id = ?", {lot}).scalar();
  for (const char* order : {ORDER, UNLOGGED}) {
    c.execute("INSERT INTO orders (order_id, order_date, customer_id, status) VALUES (?, ?, ?, 'Pending')",
              {Value(order), Value(kr::clock::today()), customer});
    for (int i = 1; i <= 50; ++i)
      c.execute("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES (?, ?, ?, ?, 1)",
                {Value(order), Value(i), sku, lot});
  }
  for (int i = 0; i < 200; ++i)
    c.execute(
        "INSERT INTO email_log (sent_at, kind, order_id, customer_id, to_addr, subject, ok) VALUES (?, 'invoice', "
        "?, ?, 'buyer@example.org', ?, 1)",
        {Value(kr::clock::now_iso()), Value(ORDER), customer, Value("Invoice email " + std::to_string(i))});
}

Business& served(int orders) {
  static std::map<int, std::unique_ptr<Business>> made;
  auto& b = made[orders];
  if (!b) {
    b = std::make_unique<Business>();
    b->business = std::make_unique<kr::bench::SyntheticBusiness>("email", orders);
    {
      auto c = kr::db::connect(b->business->db);
      add_order(*c);
      c->commit();
    }
    b->server = std::make_unique<kr::bench::Serving>(b->business->dir,
                                                     kr::bench::traced(b->business->db, kr::bench::trace_count));
  }
  kr::bench::use_data_dir(b->business->dir);
  return *b;
}

using kr::bench::timed;

void page(benchmark::State& state, const std::string& path) {
  Business& b = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", b.server->port());
  auto get = [&] {
    auto r = client.Get(path);
    if (!r || r->status != 200) state.SkipWithError(("no page at " + path).c_str());
  };
  get();  // numbers the invoice once
  int64_t statements = 0;
  timed(state, [&] {
    const int64_t before = kr::bench::statements_run().load();
    get();
    statements = kr::bench::statements_run().load() - before;
  });
  state.counters["statements"] = static_cast<double>(statements);
}

void BM_InvoiceEmailPage(benchmark::State& state) { page(state, std::string("/orders/") + ORDER + "/email"); }
void BM_InvoiceEmailPageNoLog(benchmark::State& state) { page(state, std::string("/orders/") + UNLOGGED + "/email"); }
void BM_InvoicePage(benchmark::State& state) { page(state, std::string("/orders/") + ORDER + "/invoice"); }

// The floor: what the email page reads, as bare statements.
void BM_InvoiceEmailBare(benchmark::State& state) {
  Business& b = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(b.business->db);
  const Value id(ORDER);
  timed(state, [&] {
    auto order = c->execute("SELECT * FROM v_order WHERE order_id = ?", {id}).fetchone();
    benchmark::DoNotOptimize(
        c->execute("SELECT * FROM v_customer WHERE customer_id = ?", {(*order)["customer_id"]}).fetchall());
    benchmark::DoNotOptimize(
        c->execute("SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", {id}).fetchall());
    benchmark::DoNotOptimize(
        c->execute("SELECT * FROM payments WHERE order_id = ? ORDER BY COALESCE(date,''), id", {id}).fetchall());
    benchmark::DoNotOptimize(c->execute("SELECT * FROM refunds WHERE order_id = ?", {id}).fetchall());
    benchmark::DoNotOptimize(c->execute("SELECT k, v FROM meta").fetchall());
    benchmark::DoNotOptimize(
        c->execute("SELECT * FROM email_log WHERE order_id = ? ORDER BY id DESC LIMIT 10", {id}).fetchall());
  });
}

// (2) The summary's figures of last week, and the three calls it is built on.
std::pair<kr::clock::Day, kr::clock::Day> last_week() {
  const kr::clock::Day end = kr::clock::add_days(kr::clock::today_day(), -1);
  return {kr::clock::add_days(end, -6), end};
}

void BM_SummaryFigures(benchmark::State& state) {
  Business& b = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(b.business->db);
  const auto [start, end] = last_week();
  timed(state, [&] { benchmark::DoNotOptimize(kr::summary::figures(*c, start, end)); });
}

void BM_SummaryReference(benchmark::State& state) {
  Business& b = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(b.business->db);
  const auto [start, end] = last_week();
  const kr::calc::Window now{kr::clock::iso(start), kr::clock::iso(end)};
  const kr::calc::Window before{kr::clock::iso(kr::clock::add_days(start, -7)),
                                kr::clock::iso(kr::clock::add_days(end, -7))};
  timed(state, [&] {
    benchmark::DoNotOptimize(kr::calc::pnl(*c, now));
    benchmark::DoNotOptimize(kr::calc::pnl(*c, before));
    benchmark::DoNotOptimize(kr::calc::exception_count(*c));
  });
}

#define SIZES(bm) \
  BENCHMARK(bm)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()
SIZES(BM_InvoiceEmailPage);
SIZES(BM_InvoiceEmailPageNoLog);
SIZES(BM_InvoicePage);
SIZES(BM_InvoiceEmailBare);
SIZES(BM_SummaryFigures);
SIZES(BM_SummaryReference);

}  // namespace

KR_BENCHMARK_MAIN();
