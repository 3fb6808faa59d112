// Shipments files read and matched, each beside its floor in the same run
// (the workbook side of read_table is in xlsx_read.cpp, beside the reader).
//
//   BM_ReadTableCsv        read_table on a 20,001-record, 100-column CSV
//                          (UTF-8; the dialect guessed)
//   BM_CsvFloor            the same bytes split by hand on commas and line
//                          feeds into rows of text
//   BM_MatchRows           shipping::match_rows: 20,000 rows against 50,000
//                          orders; 19,800 rows name an order holding the
//                          same number already ("same"), 200 an order with
//                          none ("new", each asking the readiness rule,
//                          whose own reads are most of the time).
//                          statements_per_call is the five bulk reads plus
//                          the readiness checks' statements.
//   BM_MatchBulkReadsBare  the five bulk reads stepped bare through SQLite
//
// peak_growth_MB is the growth of the process's peak resident memory over
// the run of that benchmark.
#include "shipping/shipments.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "shipping/match.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "upgrade/upgrade.h"

namespace {

using kr::Value;

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

const std::string& csv() {
  static const std::string t = [] {
    std::string out;
    for (int r = 0; r < 20001; ++r) {
      for (int c = 0; c < 100; ++c) {
        if (c) out += ',';
        out += r == 0 ? "Column " + std::to_string(c) : "v" + std::to_string(r) + "-" + std::to_string(c);
      }
      out += "\r\n";
    }
    return out;
  }();
  return t;
}

void BM_ReadTableCsv(benchmark::State& state) {
  const double before = peak_mb();
  size_t rows = 0;
  for (auto _ : state) rows = kr::shipping::read_table("labels.csv", csv()).rows.size();
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_growth_MB"] = peak_mb() - before;
}
BENCHMARK(BM_ReadTableCsv)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_CsvFloor(benchmark::State& state) {
  size_t rows = 0;
  for (auto _ : state) {
    const std::string& t = csv();
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> row;
    std::string field;
    for (char ch : t) {
      if (ch == ',') {
        row.push_back(std::move(field));
        field.clear();
      } else if (ch == '\n') {
        row.push_back(std::move(field));
        field.clear();
        out.push_back(std::move(row));
        row.clear();
      } else if (ch != '\r') {
        field.push_back(ch);
      }
    }
    rows = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_CsvFloor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// ---- matching ----

constexpr int ORDERS = 50000, CUSTOMERS = 10000, ROWS = 20000;

struct Business : kr::bench::EmptyBusiness {
  std::unique_ptr<kr::db::Connection> conn;
  std::vector<std::vector<std::string>> rows;
  Business() : EmptyBusiness("shipments-match", ORDERS) {
    conn = kr::upgrade::init_db(db);
    auto& c = *conn;
    c.execute("BEGIN");
    c.execute("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10)");
    c.execute("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('A', 'X', 10000000, 'Available')");
    std::vector<kr::db::Params> customers, orders, lines;
    for (int i = 0; i < CUSTOMERS; ++i)
      customers.push_back({Value("C-" + std::to_string(i)), Value("Customer " + std::to_string(i)),
                           Value(std::to_string(10000 + i)), Value("c" + std::to_string(i) + "@example.com")});
    for (int o = 0; o < ORDERS; ++o) {
      const std::string id = "ORD-" + std::to_string(10000 + o);
      // All but 200 of the orders the labels name hold their number already.
      const bool sent = o >= 200;
      orders.push_back({Value(id), Value("2026-0" + std::to_string(1 + o % 9) + "-15"),
                        Value("C-" + std::to_string(o % CUSTOMERS)), sent ? Value("9400" + std::to_string(o)) : Value(),
                        sent ? Value("2026-10-01") : Value()});
      lines.push_back({Value(id)});
    }
    c.executemany("INSERT INTO customers (customer_id, name, postal_code, email) VALUES (?, ?, ?, ?)", customers);
    c.executemany(
        "INSERT INTO orders (order_id, order_date, customer_id, tracking_number, ship_date, status) "
        "VALUES (?, ?, ?, ?, ?, 'Pending')",
        orders);
    c.executemany("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES (?, 1, 'X', 'A', 1)", lines);
    c.commit();
    // 20,000 labels for the first 20,000 orders, with the numbers they hold.
    for (int r = 0; r < ROWS; ++r)
      rows.push_back({"9400" + std::to_string(r), "ORD-" + std::to_string(10000 + r), "10/23/2026", ""});
  }
};

Business& business() {
  static Business b;
  return b;
}

const kr::shipping::Columns COLS{{"tracking", 0}, {"order", 1}, {"date", 2}, {"cost", 3}};

void BM_MatchRows(benchmark::State& state) {
  Business& b = business();
  kr::testing::StatementCounter counter(*b.conn);
  size_t checked = 0;
  for (auto _ : state) {
    auto results = kr::shipping::match_rows(*b.conn, b.rows, COLS);
    checked = 0;
    for (const auto& r : results) checked += r.status == "new" || r.status == "not-ready";
    if (checked != 200) state.SkipWithError("not the 200 new rows");
    benchmark::DoNotOptimize(results);
  }
  state.counters["readiness_checks"] = static_cast<double>(checked);
  state.counters["statements_per_call"] =
      static_cast<double>(counter.count()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MatchRows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_MatchBulkReadsBare(benchmark::State& state) {
  Business& b = business();
  kr::testing::BareStatements bare(*b.conn, [&] { kr::shipping::match_rows(*b.conn, {}, COLS); });
  if (!bare.error().empty()) {
    state.SkipWithError(bare.error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bare.run());
  state.counters["statements_per_call"] = static_cast<double>(bare.size());
}
BENCHMARK(BM_MatchBulkReadsBare)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
