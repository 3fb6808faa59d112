// Sales by state and the sales-tax report over 50,000 orders, with the
// number of SQL statements each call runs (counted with SQLite's statement
// trace), and the starting tax rate and a customer's research-use record on
// the same database.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "calc/customers/ruo.h"
#include "calc/money/prices.h"
#include "calc/money/tax.h"
#include "calc/reports/salestax.h"
#include "db/db.h"
#include "upgrade/upgrade.h"

namespace {

namespace calc = kr::calc;
using kr::Value;

constexpr int kOrders = 50000;

// Owns a temporary directory, the database in it and a running count of the statements run on its
// connection. The trace callback holds a plain pointer to this object, so it must not be copied or
// moved once built; data() keeps it in one static place.
struct Data {
  std::filesystem::path dir;
  std::unique_ptr<kr::db::Connection> conn;
  int64_t statements = 0;

  Data() {
    // A writable array, not a pointer to a literal, because mkdtemp puts the real name over the
    // X's in place.
    char tmpl[] = "/tmp/kr-bench-calc-XXXXXX";
    dir = ::mkdtemp(tmpl);
    conn = kr::upgrade::init_db(dir / "kestrum.db");
    auto& c = *conn;
    // Mixes codes, full names, lower case and one value that is no state, dealt out by i % 8. Of
    // the 500 customers, 10 are in Canada (every 50th) and 14 are tax exempt (every 37th, 0 to
    // 481).
    const char* states[] = {"NY", "Texas", "ca", "Florida", "WA", "Washington DC", "Ohio", "nowhere"};
    std::vector<kr::db::Params> customers, orders, lines, refunds;
    for (int i = 0; i < 500; ++i)
      customers.push_back({Value("C-" + std::to_string(i)), Value("Customer " + std::to_string(i)),
                           Value(states[i % 8]), Value(i % 50 == 0 ? "Canada" : ""), Value(i % 37 == 0 ? 1 : 0)});
    c.execute("INSERT INTO products (sku, product_name, retail_price) VALUES ('A', 'Alpha', 25)");
    c.executemany(
        "INSERT INTO customers (customer_id, name, ship_to_state, country, tax_exempt) VALUES (?, ?, ?, ?, ?)",
        customers);
    // Dates cycle through 900 days, 2024-01-01 to 2026-06-18, so the reports' date ranges fall
    // inside the data. Every 997th order has an empty date, 51 in all, and every 41st is
    // cancelled. Every 20th has a refund, dated by the computed day even where the order's own
    // date is left empty, as for order 0; every third refund is marked excess.
    for (int i = 0; i < kOrders; ++i) {
      std::string id = "ORD-" + std::to_string(i);
      int day = i % 900;
      std::string date = kr::clock::iso(kr::clock::add_days({2024, 1, 1}, day));
      orders.push_back({Value(id), Value("C-" + std::to_string(i % 500)), Value(i % 997 == 0 ? "" : date),
                        Value(i % 3 == 0 ? 2.0 : 0.0), Value(i % 5 == 0 ? 12.0 : 0.0),
                        Value(i % 41 == 0 ? "Cancelled" : "Pending")});
      lines.push_back({Value(id), Value(1 + i % 4), Value(20.0 + i % 17)});
      if (i % 20 == 0) refunds.push_back({Value(id), Value(10.0), Value(date), Value(i % 60 == 0 ? 1 : 0)});
    }
    c.executemany(
        "INSERT INTO orders (order_id, customer_id, order_date, tax, shipping, status) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        orders);
    c.executemany("INSERT INTO order_lines (order_id, sku, quantity, price_override) VALUES (?, 'A', ?, ?)", lines);
    c.executemany("INSERT INTO refunds (order_id, amount, date, excess) VALUES (?, ?, ?, ?)", refunds);
    c.execute("INSERT INTO meta (k, v) VALUES ('tax_rate_default', '7')");
    c.commit();
    // Registered last, after the commit, so that none of the inserts above are counted.
    sqlite3_trace_v2(
        c.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void*, void*) {
          ++static_cast<Data*>(ctx)->statements;
          return 0;
        },
        this);
  }
  ~Data() {
    // Members outlive the destructor's body, so without this reset the database would still be
    // open while its directory is deleted.
    conn.reset();
    std::filesystem::remove_all(dir);
  }
};

Data& data() {
  static Data d;
  return d;
}

// The count in Data runs on across all the benchmarks, so each takes the difference from its own
// start: 130 before and 190 after, over 20 iterations, is 3 per call.
template <class F>
void measure(benchmark::State& state, F&& call) {
  Data& d = data();
  int64_t before = d.statements;
  for (auto _ : state) call(*d.conn);
  state.counters["statements_per_call"] =
      static_cast<double>(d.statements - before) / static_cast<double>(state.iterations());
  state.counters["orders"] = kOrders;
}

void BM_SalesByState(benchmark::State& state) {
  measure(state, [](kr::db::Connection& c) { benchmark::DoNotOptimize(calc::sales_by_state(c, "2025-06-30")); });
}
BENCHMARK(BM_SalesByState)->Unit(benchmark::kMillisecond);

void BM_SalesTaxReport(benchmark::State& state) {
  measure(state, [](kr::db::Connection& c) {
    benchmark::DoNotOptimize(calc::sales_tax_report(c, "2025-01-01", "2025-03-31"));
  });
}
BENCHMARK(BM_SalesTaxReport)->Unit(benchmark::kMillisecond);

void BM_TaxRateFor(benchmark::State& state) {
  // C-1 has the state Texas, no country and no exemption, so this is an ordinary customer rather
  // than one of the edge cases.
  measure(state, [](kr::db::Connection& c) { benchmark::DoNotOptimize(calc::tax_rate_for(c, Value("C-1"))); });
}
BENCHMARK(BM_TaxRateFor);

void BM_CustomerRuo(benchmark::State& state) {
  measure(state, [](kr::db::Connection& c) { benchmark::DoNotOptimize(calc::customer_ruo(c, Value("C-1"))); });
}
BENCHMARK(BM_CustomerRuo);

void BM_PriceMap(benchmark::State& state) {
  measure(state, [](kr::db::Connection& c) { benchmark::DoNotOptimize(calc::price_map(c, Value(1))); });
}
BENCHMARK(BM_PriceMap);

}  // namespace

BENCHMARK_MAIN();
