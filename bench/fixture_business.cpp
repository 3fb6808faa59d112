// How long the fixture business takes to make (everything through the typed
// write path, the account functions and the movement-log rebuild) at 1,000
// and 20,000 orders, beside the floor: the same number of orders, lines and
// payments written with hand-written INSERTs in one transaction. Each run
// starts from a new, brought-up-to-date database; making it is not timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/db.h"
#include "fixture/fixture.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

namespace {

namespace fs = std::filesystem;
using kr::Value;

struct Folder {
  fs::path dir;
  explicit Folder(const std::string& tag) {
    dir = fs::temp_directory_path() / ("kr-bench-fixture-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("KR_DATA_DIR", dir.c_str(), 1);
    kr::paths::load();
    kr::db::set_schema_path(fs::path(KR_SOURCE_RESOURCES) / "schema.sql");
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Both sizes, each made five times over: the median and the spread.
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(20000)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}

// Times `fill` on a new database at every iteration.
template <class Fill>
void on_new_databases(benchmark::State& state, const std::string& tag, Fill fill) {
  for (auto _ : state) {
    state.PauseTiming();
    Folder f(tag);
    auto c = kr::upgrade::init_db(f.dir / "kestrum.db");
    state.ResumeTiming();
    fill(*c, static_cast<int>(state.range(0)));
  }
}

void BM_FixtureBusiness(benchmark::State& state) {
  on_new_databases(state, "made", [&state](kr::db::Connection& c, int orders) {
    state.counters["lines"] = kr::fixture::make_business(c, {orders, 1, ""}).lines;
  });
}
BENCHMARK(BM_FixtureBusiness)->Apply(sizes);

// The floor: orders of two lines and one payment each, straight into the tables.
void BM_HandWrittenSql(benchmark::State& state) {
  on_new_databases(state, "sql", [](kr::db::Connection& conn, int orders) {
    auto* c = &conn;
    c->execute("BEGIN");
    for (int i = 1; i <= 12; ++i) {
      c->execute("INSERT INTO products (sku, product_name, retail_price) VALUES (?, ?, ?)",
                 {"SKU-" + std::to_string(i), "Product " + std::to_string(i), 40.0 + i});
      c->execute("INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES (?, ?, ?, ?, ?)",
                 {"L" + std::to_string(i), "SKU-" + std::to_string(i), Value(orders * 2), "Available", "2025-01-01"});
    }
    for (int i = 1; i <= orders / 6 + 1; ++i)
      c->execute("INSERT INTO customers (customer_id, name) VALUES (?, ?)",
                 {kr::fixture::customer_id(i), "Customer " + std::to_string(i)});
    for (int i = 1; i <= orders; ++i) {
      const std::string id = kr::fixture::order_id(i);
      c->execute("INSERT INTO orders (order_id, order_date, customer_id, status, shipping) VALUES (?, ?, ?, ?, 10)",
                 {id, "2025-06-01", kr::fixture::customer_id(i % (orders / 6 + 1) + 1), "Delivered"});
      for (int j = 0; j < 2; ++j)
        c->execute("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES (?, ?, ?, ?, 2)",
                   {id, j + 1, "SKU-" + std::to_string((i + j) % 12 + 1), "L" + std::to_string((i + j) % 12 + 1)});
      c->execute("INSERT INTO payments (order_id, date, amount, method) VALUES (?, '2025-06-02', 50, 'Zelle')", {id});
    }
    c->commit();
  });
}
BENCHMARK(BM_HandWrittenSql)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
