// The figures over the whole business (the dashboard's, the exceptions')
// at 1,000, 20,000 and 100,000 orders of the synthetic business, warm (kept
// from the visit before) and on the first visit after a write, each beside
// SQLite running the same visit's statements bare on the same file.
//
//   BM_Dashboard/<orders>/0     GET / with every figure kept
//   BM_Dashboard/<orders>/1     GET / after a write: a row committed by
//                               another connection and the write generation
//                               moved, as a save through the program does
//   BM_DashboardBare/...        the statements of one such visit, run bare
//   BM_Exceptions/<orders>/0|1  the exception lists as the Exceptions page
//                               takes them (the result cache's "exceptions"
//                               entry, shared with the dashboard), warm and
//                               after a write, on a connection of the bench
//   BM_ExceptionsBare/...       the statements of one such reading, bare
//
// Counters: statements (how many the visit ran), views_held (whole views
// copied into temporary tables).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "calc/reports/dashboard_values.h"
#include "calc/reports/exceptions.h"
#include "db/db.h"
#include "serving.h"
#include "site/effects.h"
#include "synthetic_business.h"
#include "web/app.h"

namespace {

using kr::Value;

std::mutex seen_mu;
std::vector<std::string> seen;
bool tracing = false;
int traced(unsigned, void*, void* stmt, void*) {
  std::lock_guard lock(seen_mu);
  if (!tracing) return 0;
  char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
  seen.emplace_back(sql ? sql : "");
  sqlite3_free(sql);
  return 0;
}
std::vector<std::string> capture(const std::function<void()>& visit) {
  {
    std::lock_guard lock(seen_mu);
    seen.clear();
    tracing = true;
  }
  visit();
  std::lock_guard lock(seen_mu);
  tracing = false;
  return std::exchange(seen, {});
}

struct Whole {
  std::unique_ptr<kr::bench::SyntheticBusiness> business;
  std::unique_ptr<kr::bench::Serving> server;
  std::unique_ptr<kr::db::Connection> writer;
  int64_t writes = 0;
  // A write another connection commits, with the generation moved as a
  // request that writes moves it: every kept figure is stale after it.
  void write() {
    writer->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('bench_write', ?)", {Value(++writes)});
    writer->commit();
    ++kr::site::run_state(*server->app).generation;
  }
};

Whole& whole(int orders) {
  static std::map<int, std::unique_ptr<Whole>> made;
  auto& w = made[orders];
  if (!w) {
    w = std::make_unique<Whole>();
    w->business = std::make_unique<kr::bench::SyntheticBusiness>("whole", orders);
    w->server = std::make_unique<kr::bench::Serving>(w->business->dir, kr::bench::traced(w->business->db, traced));
    w->writer = kr::db::connect(w->business->db);
  }
  kr::bench::use_data_dir(w->business->dir);
  return *w;
}

size_t held(const std::vector<std::string>& texts) {
  size_t n = 0;
  for (const auto& t : texts) n += t.rfind("INSERT INTO temp.\"_held_", 0) == 0;
  return n;
}

void run_bare(benchmark::State& state, const std::vector<std::string>& texts, const std::filesystem::path& db) {
  auto c = kr::db::connect(db);
  if (std::getenv("KR_BENCH_SHOW")) {
    // Each statement's own time, slowest first.
    std::vector<std::pair<double, std::string>> took;
    for (const auto& sql : texts) {
      const auto t0 = std::chrono::steady_clock::now();
      try {
        c->execute_plain(sql).fetchall();
      } catch (const std::exception&) {
      }
      took.emplace_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(), sql);
    }
    std::sort(took.begin(), took.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < took.size() && i < 25; ++i)
      std::fprintf(stderr, "%9.1f ms  %.250s\n", took[i].first, took[i].second.c_str());
  }
  for (auto _ : state) {
    for (const auto& sql : texts) {
      try {
        c->execute_plain(sql).fetchall();
      } catch (const std::exception&) {
        // A statement of the request's own bookkeeping that can't run twice.
      }
    }
  }
  state.counters["statements"] = static_cast<double>(texts.size());
}

// KR_BENCH_SHOW=1 prints the statements of the last visit, to find what a
// visit spends its time on.
void show(const std::vector<std::string>& texts) {
  if (!std::getenv("KR_BENCH_SHOW")) return;
  for (const auto& t : texts) std::fprintf(stderr, "  %.300s\n", t.c_str());
}

void get_home(benchmark::State& state, httplib::Client& client) {
  client.set_read_timeout(600, 0);
  auto r = client.Get("/");
  if (!r || r->status != 200) state.SkipWithError("no 200 from /");
}

// range(0): orders; range(1): 1 for the first visit after a write.
void BM_Dashboard(benchmark::State& state) {
  Whole& w = whole(static_cast<int>(state.range(0)));
  const bool after_write = state.range(1) == 1;
  httplib::Client client("127.0.0.1", w.server->port());
  get_home(state, client);
  std::vector<std::string> texts;
  for (auto _ : state) {
    if (after_write) {
      state.PauseTiming();
      w.write();
      state.ResumeTiming();
    }
    texts = capture([&] { get_home(state, client); });
  }
  state.counters["statements"] = static_cast<double>(texts.size());
  state.counters["views_held"] = static_cast<double>(held(texts));
  show(texts);
}

void BM_DashboardBare(benchmark::State& state) {
  Whole& w = whole(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", w.server->port());
  get_home(state, client);
  if (state.range(1) == 1) w.write();
  run_bare(state, capture([&] { get_home(state, client); }), w.business->db);
}

// What the Exceptions page reads: the kept lists, worked out on a miss.
Value exceptions_of(kr::web::App& app, kr::db::Connection& c) {
  kr::site::OnePass pass(app, c);
  return kr::site::cached(app, "exceptions", [&] { return kr::calc::to_value(kr::calc::exceptions(c)); });
}

void BM_Exceptions(benchmark::State& state) {
  Whole& w = whole(static_cast<int>(state.range(0)));
  const bool after_write = state.range(1) == 1;
  auto c = kr::db::connect(w.business->db);
  sqlite3_trace_v2(c->handle(), SQLITE_TRACE_STMT, traced, nullptr);
  kr::web::App& app = *w.server->app;
  exceptions_of(app, *c);
  std::vector<std::string> texts;
  for (auto _ : state) {
    if (after_write) {
      state.PauseTiming();
      w.write();
      state.ResumeTiming();
    }
    texts = capture([&] { benchmark::DoNotOptimize(exceptions_of(app, *c)); });
  }
  state.counters["statements"] = static_cast<double>(texts.size());
  state.counters["views_held"] = static_cast<double>(held(texts));
}

void BM_ExceptionsBare(benchmark::State& state) {
  Whole& w = whole(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(w.business->db);
  sqlite3_trace_v2(c->handle(), SQLITE_TRACE_STMT, traced, nullptr);
  kr::web::App& app = *w.server->app;
  exceptions_of(app, *c);
  if (state.range(1) == 1) w.write();
  run_bare(state, capture([&] { exceptions_of(app, *c); }), w.business->db);
}

#define SIZES(name)                                                                                                  \
  BENCHMARK(name)                                                                                                    \
      ->ArgNames({"orders", "after_write"})                                                                          \
      ->ArgsProduct({{1000, 20000, 100000}, {0, 1}})                                                                 \
      ->Unit(benchmark::kMillisecond)                                                                                \
      ->Repetitions(5)                                                                                               \
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }) \
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }) \
      ->ReportAggregatesOnly()

SIZES(BM_Dashboard);
SIZES(BM_DashboardBare);
SIZES(BM_Exceptions);
SIZES(BM_ExceptionsBare);

}  // namespace

KR_BENCHMARK_MAIN();
