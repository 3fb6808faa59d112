// Store order intake.
// (1) convert_past_many over 1,000 and 10,000 imported store orders of 20
//     lines each, with 20 store items (10 of them set to kits): the kept
//     copies parsed per call (counted) and the time per record at both
//     sizes, beside the floor of reading and parsing the same kept copies
//     and nothing else. The orders were made to follow once before timing,
//     so each call reads and decides and changes nothing.
// (2) one bring_in of a 20-line store order (rolled back after each run),
//     its statements counted, beside the same statements run bare through
//     SQLite.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/json.h"
#include "db/db.h"
#include "stores/woo.h"
#include "support/statements.h"
#include "upgrade/upgrade.h"
#include "woo/bring_in.h"
#include "woo/kits.h"

namespace {

namespace fs = std::filesystem;
using Json = kr::woo::Json;
using kr::Value;

// Ties the whole setup together: store_order makes lines S0 to S19, and Business makes a product,
// a lot and an item mapping for each of them. The order's fixed total of 4000.00 is 20 lines at
// 200.00, so a change here needs a new total too.
constexpr int ITEMS = 20;

// A store order whose lines are one of each of the 20 store items.
Json store_order(int64_t id) {
  Json w = {{"id", id},
            {"number", std::to_string(id)},
            {"status", "processing"},
            {"date_created", "2026-02-20T10:00:00"},
            {"date_paid", "2026-02-20T10:05:00"},
            {"total", "4000.00"},
            {"billing", {{"first_name", "Ann"}, {"last_name", "Lee"}, {"email", "ann@example.test"}}},
            {"line_items", Json::array()}};
  // Line ids are the order id times 100 plus i, so order 7 gets 700 to 719. They stay distinct
  // between orders as long as ITEMS is no more than 100.
  for (int i = 0; i < ITEMS; ++i)
    w["line_items"].push_back({{"id", id * 100 + i},
                               {"sku", "S" + std::to_string(i)},
                               {"name", "Peptide " + std::to_string(i)},
                               {"product_id", 1000 + i},
                               {"variation_id", 0},
                               {"quantity", 2},
                               {"subtotal", "200.00"}});
  return w;
}

// A database in its own temporary folder, filled and converted by the constructor and deleted by
// the destructor. It owns the connection, and items holds the same key and sku pairs as
// woo_sku_map, ready to hand to convert_past_many.
struct Business {
  explicit Business(int64_t records) {
    // Both sizes can be open at once in one process, so the record count is in the name as well as
    // the process id.
    dir =
        fs::temp_directory_path() / ("kr-bench-woo-intake-" + std::to_string(getpid()) + "-" + std::to_string(records));
    fs::create_directories(dir);
    conn = kr::upgrade::init_db(dir / "kestrum.db");
    auto& c = *conn;
    c.execute("INSERT INTO woo_stores (id, name, active) VALUES (1, 'Store', 1)");
    for (int i = 0; i < ITEMS; ++i) {
      const std::string sku = "S" + std::to_string(i);
      c.execute("INSERT INTO products (sku, product_name, retail_price, kit_size) VALUES (?, ?, 10, 10)",
                {Value(sku), Value("Peptide " + std::to_string(i))});
      c.execute(
          "INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES (?, ?, 100000, "
          "'Available', '2026-01-01')",
          {Value("L" + std::to_string(i)), Value(sku)});
      // The key is in lower case (sku:s3) although the store order's line says S3. Items 0 to 9
      // are kits and 10 to 19 vials.
      c.execute("INSERT INTO woo_sku_map (store_id, woo_key, sku, unit) VALUES (1, ?, ?, ?)",
                {Value("sku:s" + std::to_string(i)), Value(sku), Value(i < 10 ? "kit" : "vial")});
      items.emplace_back("sku:s" + std::to_string(i), sku);
    }
    for (int64_t r = 1; r <= records; ++r) {
      const std::string oid = "ORD-" + std::to_string(r);
      c.execute("INSERT INTO orders (order_id, order_date, status) VALUES (?, '2026-02-20', 'Delivered')",
                {Value(oid)});
      // Quantity 2 at 100 agrees with the store line's subtotal of 200.00.
      for (int i = 0; i < ITEMS; ++i)
        c.execute("INSERT INTO order_lines (order_id, seq, sku, quantity, price_override) VALUES (?, ?, ?, 2, 100)",
                  {Value(oid), Value(i + 1), Value("S" + std::to_string(i))});
      c.execute("INSERT INTO woo_orders (store_id, woo_id, state, order_id, data) VALUES (1, ?, 'imported', ?, ?)",
                {Value(r), Value(oid), Value(kr::json::dumps(store_order(r)))});
    }
    c.commit();
    // The conversion is committed as well, since the rollbacks in the bring_in benchmarks would
    // otherwise undo it on the connection they share.
    kr::woo::convert_past_many(c, items);
    c.commit();
  }
  ~Business() {
    // Closed first, so the database file is no longer open when its folder is removed.
    conn->close();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<kr::db::Connection> conn;
  kr::woo::ItemSkus items;
};

// Builds each size on first use and keeps it until the process exits. The library may call a
// benchmark function several times to settle its iteration count, and those calls then reuse the
// same database. Callers fetch it before their timed loop, which keeps the setup out of the
// figures.
Business& business(int64_t records) {
  static std::map<int64_t, std::unique_ptr<Business>> made;
  auto& b = made[records];
  if (!b) b = std::make_unique<Business>(records);
  return *b;
}

void per_record(benchmark::State& state, int64_t records) {
  // The rate is records times 1e-6 times iterations over the time, and kInvert turns it into
  // microseconds per record. With 1,000 records and 2 ms an iteration, 0.002 / 0.001 gives 2.
  state.counters["us_per_record"] = benchmark::Counter(
      static_cast<double>(records) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_convert_past_many(benchmark::State& state) {
  Business& b = business(state.range(0));
  kr::woo::ConvertStats stats;
  int64_t changed = 0;
  for (auto _ : state) changed += kr::woo::convert_past_many(*b.conn, b.items, &stats);
  // stats is shared by all the iterations, hence the division. lines_changed is left as a sum, so
  // even one call that changed something shows as more than 0.
  state.counters["parsed_per_call"] = static_cast<double>(stats.records) / static_cast<double>(state.iterations());
  state.counters["lines_changed"] = static_cast<double>(changed);
  per_record(state, state.range(0));
}

// The floor: the same kept copies read and parsed, nothing decided.
void BM_read_and_parse_only(benchmark::State& state) {
  Business& b = business(state.range(0));
  for (auto _ : state) {
    // Summing the line counts uses each parsed order, and DoNotOptimize keeps the compiler from
    // dropping the sum.
    size_t lines = 0;
    for (const auto& r : b.conn
                             ->execute("SELECT order_id, data FROM woo_orders WHERE store_id = 1 AND state = "
                                       "'imported' AND COALESCE(order_id, '') <> '' ORDER BY rowid")
                             .fetchall())
      if (auto w = kr::json::parse(r[1].text_or_empty())) lines += (*w)["line_items"].size();
    benchmark::DoNotOptimize(lines);
  }
  per_record(state, state.range(0));
}

void BM_bring_in(benchmark::State& state) {
  Business& b = business(1000);
  // Business numbers its store orders from 1 to 1000, so 900000 is an order it doesn't hold yet.
  const Json w = store_order(900000);
  // Made after the database is filled, so the setup's statements stay out of the count.
  kr::testing::StatementCounter counter(*b.conn);
  for (auto _ : state) {
    auto r = kr::woo::bring_in(*b.conn, w);
    benchmark::DoNotOptimize(r);
    // Puts the database back so the next iteration meets the order as new again. It is inside the
    // timed loop, as is the ROLLBACK of the bare run.
    b.conn->rollback();
  }
  state.counters["statements_per_call"] =
      static_cast<double>(counter.count()) / static_cast<double>(state.iterations());
}

void BM_bring_in_bare(benchmark::State& state) {
  Business& b = business(1000);
  const Json w = store_order(900000);
  kr::testing::BareStatements bare(*b.conn, [&] { kr::woo::bring_in(*b.conn, w); });
  // Clears what bring_in wrote while its statements were gathered. The replay then starts from the
  // same rows, and no transaction is left open, inside which SQLite would refuse the BEGIN below.
  b.conn->rollback();
  if (!bare.error().empty()) {
    state.SkipWithError(bare.error().c_str());
    return;
  }
  sqlite3* h = b.conn->handle();
  for (auto _ : state) {
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(bare.run());
    sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // size() already covers a single run, so unlike the count in BM_bring_in it isn't divided by the
  // iterations.
  state.counters["statements_per_call"] = static_cast<double>(bare.size());
}

// The argument is the number of kept store orders and picks the Business. The 1,000 one also
// serves both bring_in benchmarks.
BENCHMARK(BM_convert_past_many)->Arg(1000)->Arg(10000)->ArgName("records")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_and_parse_only)->Arg(1000)->Arg(10000)->ArgName("records")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bring_in)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bring_in_bare)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
