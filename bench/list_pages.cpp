// The five list pages (orders, customers, catalog, inventory, the movement
// log), the Shipping page, the customer picker's feed and three pages of one
// record (an order, a customer, a product) at 1,000, 20,000 and 100,000
// orders of the synthetic business, through the real server on loopback
// (its connections kept between requests, as the program keeps them), each
// beside its bare statements: the statements one request of the page ran,
// captured with their values bound and stepped bare through SQLite on a
// connection of their own. The page's statement count is a counter of both.
//
// KR_BENCH_SIZES (for example "1000,20000") picks the sizes; the
// 100,000-order business takes a few minutes to make. KR_BENCH_SHOW_SQL
// prints each bare statement's time, slowest first.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "db/db.h"
#include "serving.h"
#include "synthetic_business.h"

namespace {

// The statements of the request being captured, as run (values bound).
std::mutex g_mu;
bool g_capturing = false;
std::vector<std::string> g_captured;

int trace(unsigned, void*, void* stmt, void*) {
  std::lock_guard lock(g_mu);
  if (!g_capturing) return 0;
  char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
  g_captured.emplace_back(sql ? sql : "");
  sqlite3_free(sql);
  return 0;
}

// The pages are measured on the program's own server, whose connections
// are kept between requests; their statements are captured on a second
// server whose every connection is traced, so it is used for nothing else.
struct Business {
  std::unique_ptr<kr::bench::SyntheticBusiness> made;
  std::unique_ptr<kr::bench::Serving> server, traced;
};

Business& business(int orders) {
  static std::map<int, std::unique_ptr<Business>> all;
  auto& b = all[orders];
  if (!b) {
    b = std::make_unique<Business>();
    b->made = std::make_unique<kr::bench::SyntheticBusiness>("lists", orders);
    b->server = std::make_unique<kr::bench::Serving>(b->made->dir);
    b->traced = std::make_unique<kr::bench::Serving>(b->made->dir, kr::bench::traced(b->made->db, trace));
  }
  kr::bench::use_data_dir(b->made->dir);
  return *b;
}

httplib::Result fetch(kr::bench::Serving& server, const std::string& path) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(300, 0);
  return client.Get(path);
}

void page(benchmark::State& state, const std::string& path) {
  Business& b = business(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", b.server->port());
  client.set_read_timeout(300, 0);
  client.Get(path);  // the first visit works out what later ones keep
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = client.Get(path);
    if (!r || r->status != 200) {
      state.SkipWithError(("no 200 from " + path).c_str());
      break;
    }
    bytes = r->body.size();
  }
  state.counters["KB"] = static_cast<double>(bytes) / 1024.0;
}

// The statements one request of `path` ran, prepared bare on a connection
// of their own.
void bare(benchmark::State& state, const std::string& path) {
  Business& b = business(static_cast<int>(state.range(0)));
  std::vector<std::string> texts;
  {
    fetch(*b.traced, path);  // warm, as the page is measured
    {
      std::lock_guard lock(g_mu);
      g_captured.clear();
      g_capturing = true;
    }
    fetch(*b.traced, path);
    std::lock_guard lock(g_mu);
    g_capturing = false;
    texts.swap(g_captured);
  }
  // A connection of the program's own (its views and SQL functions), its
  // statements stepped through SQLite alone.
  auto conn = kr::db::connect(b.made->db);
  sqlite3* db = conn->handle();
  std::vector<sqlite3_stmt*> stmts;
  for (const auto& sql : texts) {
    sqlite3_stmt* st = nullptr;
    // A statement on a request's own temporary tables is left out.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && st) stmts.push_back(st);
  }
  if (std::getenv("KR_BENCH_SHOW_SQL")) {
    // Each statement's own time, slowest first, to see where a page goes.
    std::vector<std::pair<double, std::string>> each;
    for (size_t i = 0; i < stmts.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      while (sqlite3_step(stmts[i]) == SQLITE_ROW) {
      }
      sqlite3_reset(stmts[i]);
      each.emplace_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
                        sqlite3_sql(stmts[i]));
    }
    std::sort(each.rbegin(), each.rend());
    for (const auto& [ms, sql] : each) std::fprintf(stderr, "%9.2f ms  %.160s\n", ms, sql.c_str());
  }
  for (auto _ : state) {
    double sink = 0;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (sqlite3_stmt* st : stmts) {
      while (sqlite3_step(st) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(st); ++i) sink += sqlite3_column_double(st, i);
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(sink);
  }
  state.counters["statements"] = static_cast<double>(texts.size());
  state.counters["bare_statements"] = static_cast<double>(stmts.size());
  for (sqlite3_stmt* st : stmts) sqlite3_finalize(st);
}

void sizes(benchmark::internal::Benchmark* bm) {
  std::string wanted = std::getenv("KR_BENCH_SIZES") ? std::getenv("KR_BENCH_SIZES") : "1000,20000,100000";
  std::stringstream in(wanted);
  for (std::string n; std::getline(in, n, ',');) bm->Arg(std::stoi(n));
  bm->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
}

#define PAGE(name, path)                                               \
  void BM_##name(benchmark::State& state) { page(state, path); }       \
  BENCHMARK(BM_##name)->Apply(sizes);                                  \
  void BM_##name##Bare(benchmark::State& state) { bare(state, path); } \
  BENCHMARK(BM_##name##Bare)->Apply(sizes)

PAGE(OrderList, "/orders");
PAGE(OrderListPage2, "/orders?page=2");
PAGE(OrderListShipped, "/orders?status=Shipped");
PAGE(OrderListSearch, "/orders?q=Avery");
PAGE(CustomerList, "/customers");
PAGE(Catalog, "/catalog");
PAGE(Inventory, "/inventory");
PAGE(Movements, "/movements");
PAGE(Shipping, "/shipping");
PAGE(CustomerPicks, "/api/customer-picks?q=Avery");
// Pages of one record, for what they read beside the lists.
PAGE(OrderPage, "/orders/ORD-0500");
PAGE(CustomerPage, "/customers/C-050");
PAGE(ProductPage, "/catalog/BPC-10");

}  // namespace

KR_BENCHMARK_MAIN();
