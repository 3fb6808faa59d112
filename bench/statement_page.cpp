// The customer statement: (1) the page at 1,000 and 20,000 orders of the
// synthetic business, GET /customers/<id>/statement through the real server
// on loopback, beside the bare SQLite reads of its record; goal within 2x
// between the two sizes. (2) One customer with 2,000 orders and 500
// payments beside one with 20 orders and 5 payments: the record in process
// with the statements it runs, the page and the PDF; goal the same number
// of statements at both sizes and the page within 50 ms at 2,000 orders
// once its invoices are numbered (the first request numbers them).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/clock.h"
#include "db/db.h"
#include "page_timing.h"
#include "pages/shared/documents.h"
#include "serving.h"
#include "support/statements.h"
#include "synthetic_business.h"

namespace {

struct Picked {
  std::string customer;                            // from the middle of the business
  std::string small = "C-9020", large = "C-9200";  // made here: 20 and 2,000 orders
};
using Served = kr::bench::Served<Picked>;

// A customer of `orders` unpaid orders with a payment on every fourth.
void add_customer(kr::db::Connection& c, const std::string& id, int orders) {
  c.execute("INSERT INTO customers (customer_id, name, email) VALUES (?, ?, 'bench@example.org')",
            {kr::Value(id), kr::Value("Bench " + id)});
  for (int i = 0; i < orders; ++i) {
    const std::string order = "B-" + id + "-" + std::to_string(i);
    const std::string day = kr::clock::iso(kr::clock::add_days(kr::clock::today_day(), -(i % 400)));
    c.execute(
        "INSERT INTO orders (order_id, order_date, customer_id, status, shipping) VALUES (?, ?, ?, 'Pending', 50)",
        {kr::Value(order), kr::Value(day), kr::Value(id)});
    if (i % 4 == 0)
      c.execute("INSERT INTO payments (order_id, date, amount, method) VALUES (?, ?, 20, 'Wire')",
                {kr::Value(order), kr::Value(day)});
  }
}

Served& served(int orders) {
  return kr::bench::served<Picked>("statement", orders, [orders](kr::bench::SyntheticBusiness& b, Picked& p) {
    auto c = kr::db::connect(b.db);
    p.customer = c->execute(
                      "SELECT customer_id FROM orders WHERE customer_id IS NOT NULL ORDER BY order_id "
                      "LIMIT 1 OFFSET ?",
                      {kr::Value(orders / 2)})
                     .scalar()
                     .str();
    add_customer(*c, p.small, 20);
    add_customer(*c, p.large, 2000);
    c->commit();
  });
}

using kr::bench::timed;

void get_ok(benchmark::State& state, httplib::Client& client, const std::string& path) {
  auto r = client.Get(path);
  if (!r || r->status != 200) state.SkipWithError(("no page at " + path).c_str());
}

// (1) The page of a customer from the middle, by business size.
void BM_StatementPage(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  const std::string path = "/customers/" + s.customer + "/statement";
  get_ok(state, client, path);  // numbers its open invoices once
  timed(state, [&] { get_ok(state, client, path); });
}
BENCHMARK(BM_StatementPage)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The floor: the record's reads, bare.
void BM_StatementReadsBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  const kr::Value id(s.customer);
  timed(state, [&] {
    benchmark::DoNotOptimize(c->execute("SELECT * FROM v_customer WHERE customer_id = ?", {id}).fetchall());
    benchmark::DoNotOptimize(c->execute("SELECT * FROM v_order WHERE customer_id = ? AND COALESCE(status, '') <> "
                                        "'Cancelled' ORDER BY COALESCE(order_date, ''), order_id",
                                        {id})
                                 .fetchall());
    benchmark::DoNotOptimize(c->execute("SELECT * FROM v_payment WHERE customer_id = ? AND COALESCE(order_status, "
                                        "'') <> 'Cancelled' ORDER BY COALESCE(date, ''), id",
                                        {id})
                                 .fetchall());
    benchmark::DoNotOptimize(c->execute("SELECT r.* FROM refunds r JOIN orders o ON o.order_id = r.order_id WHERE "
                                        "o.customer_id = ? AND COALESCE(o.status, '') <> 'Cancelled'",
                                        {id})
                                 .fetchall());
    benchmark::DoNotOptimize(c->execute("SELECT k, v FROM meta").fetchall());
  });
}
BENCHMARK(BM_StatementReadsBare)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

const std::string& customer_of(Served& s, int orders) { return orders == 20 ? s.small : s.large; }

// (2) The record in process for 20 and 2,000 orders, with its statements.
void BM_StatementRecord(benchmark::State& state) {
  Served& s = served(1000);
  auto c = kr::db::connect(s.business->db);
  const kr::Value cust = c->execute("SELECT * FROM v_customer WHERE customer_id = ?",
                                    {kr::Value(customer_of(s, static_cast<int>(state.range(0))))})
                             .fetchone()
                             ->to_value();
  kr::testing::StatementCounter counter(*c);
  int64_t statements = 0;
  timed(state, [&] {
    statements =
        counter.during([&] { benchmark::DoNotOptimize(kr::pages::_statement_context(*c, cust, "open", nullptr)); });
  });
  state.counters["statements"] = static_cast<double>(statements);
}
BENCHMARK(BM_StatementRecord)
    ->Arg(20)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_StatementPageBySize(benchmark::State& state) {
  Served& s = served(1000);
  httplib::Client client("127.0.0.1", s.server->port());
  const std::string path = "/customers/" + customer_of(s, static_cast<int>(state.range(0))) + "/statement";
  get_ok(state, client, path);
  timed(state, [&] { get_ok(state, client, path); });
}
BENCHMARK(BM_StatementPageBySize)
    ->Arg(20)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_StatementPdfBySize(benchmark::State& state) {
  Served& s = served(1000);
  httplib::Client client("127.0.0.1", s.server->port());
  const std::string path = "/customers/" + customer_of(s, static_cast<int>(state.range(0))) + "/statement.pdf";
  get_ok(state, client, path);
  timed(state, [&] { get_ok(state, client, path); });
}
BENCHMARK(BM_StatementPdfBySize)
    ->Arg(20)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
