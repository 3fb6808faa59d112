// The store order record's write path at two sizes of store order: a
// 200 kB one (kept whole) and a 5 MB one (over the limit, so written twice,
// the second time without its plugin data and links).
// (1) _dump beside nlohmann's own ASCII-escaping dump of the same object;
// (2) _keep (working out the record's columns, its read of the record and
//     its INSERT, rolled back after each run) beside a bare INSERT of the
//     same kept copy through SQLite's own prepared statement.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/json.h"
#include "db/db.h"
#include "upgrade/upgrade.h"
#include "woo/record.h"

namespace {

namespace fs = std::filesystem;
using Json = kr::woo::Json;

// A store order of about `bytes` characters of kept copy: line items with
// non-ASCII names, checkout fields and links, in the store's key order.
Json store_order(size_t bytes) {
  Json w = {{"id", 4242},
            {"number", "4242"},
            {"status", "processing"},
            {"total", "1234.50"},
            {"date_created", "2026-10-11T14:03:27"},
            {"billing", {{"first_name", "Zoë"}, {"last_name", "Ñandú"}, {"email", "zoe@example.test"}}},
            {"shipping", {{"first_name", "Zoë"}, {"address_1", "1 Elm St"}, {"city", "Reno"}}},
            {"line_items", Json::array()},
            {"meta_data", Json::array()},
            {"_links", {{"self", Json::array({{{"href", "https://shop.test/wp-json/wc/v3/orders/4242"}}})}}}};
  // Lines added in steps, smaller near the size wanted.
  for (int i = 0; kr::json::dumps(w).size() < bytes;) {
    const size_t left = bytes - kr::json::dumps(w).size();
    for (size_t k = 0; k < std::max<size_t>(1, left / 400); ++k, ++i) {
      w["line_items"].push_back({{"id", i},
                                 {"name", "Peptide blend № " + std::to_string(i) + " — 10 mg"},
                                 {"sku", "PB-" + std::to_string(i)},
                                 {"quantity", 2},
                                 {"price", 24.5},
                                 {"total", "49.00"}});
      w["meta_data"].push_back({{"id", i}, {"key", "_note_" + std::to_string(i)}, {"value", "🙂 checkout field"}});
    }
  }
  return w;
}

const Json& order(int64_t kb) {
  static const Json small = store_order(195000), large = store_order(5000000);
  return kb < 1000 ? small : large;
}

struct Db {
  Db() {
    dir = fs::temp_directory_path() / ("kr-bench-woo-keep-" + std::to_string(getpid()));
    fs::create_directories(dir);
    conn = kr::upgrade::init_db(dir / "kestrum.db");
  }
  ~Db() {
    conn->close();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<kr::db::Connection> conn;
};

Db& db() {
  static Db d;
  return d;
}

void BM_dump(benchmark::State& state) {
  const Json& w = order(state.range(0));
  size_t n = 0;
  for (auto _ : state) n = kr::woo::_dump(w).size();
  state.counters["chars"] = static_cast<double>(n);
}

// The reference: nlohmann's writer with its ASCII escaping, the same object
// once (its separators have no blanks, its numbers its own form).
void BM_nlohmann_dump(benchmark::State& state) {
  const Json& w = order(state.range(0));
  size_t n = 0;
  for (auto _ : state) n = w.dump(-1, ' ', true).size();
  state.counters["chars"] = static_cast<double>(n);
}

void BM_keep(benchmark::State& state) {
  const Json& w = order(state.range(0));
  auto& c = *db().conn;
  for (auto _ : state) {
    kr::woo::_keep(c, w, kr::Map{{"state", "waiting"}, {"problem", "it has no products"}});
    c.rollback();
  }
}

// The floor: one prepared INSERT of the kept copy, made beforehand.
void BM_bare_insert(benchmark::State& state) {
  const std::string data = kr::woo::_dump(order(state.range(0)));
  sqlite3* h = db().conn->handle();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "INSERT INTO woo_orders (store_id, woo_id, state, data) VALUES (1, 4242, 'waiting', ?)", -1,
                     &st, nullptr);
  for (auto _ : state) {
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_text(st, 1, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(h));
    sqlite3_reset(st);
    sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
}

#define SIZES Arg(200)->Arg(5000)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true)
BENCHMARK(BM_dump)->SIZES;
BENCHMARK(BM_nlohmann_dump)->SIZES;
BENCHMARK(BM_keep)->SIZES;
BENCHMARK(BM_bare_insert)->SIZES;

}  // namespace

BENCHMARK_MAIN();
