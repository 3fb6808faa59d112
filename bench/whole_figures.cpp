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
//   BM_Badge/<orders>/0|1       the exceptions badge's count as its worker
//                               makes it (the views held on the kept rows),
//                               on a connection of the bench
//   BM_BadgeBare/...            the statements of one such count, bare
//
// Counters: statements (how many the visit ran), views_held (whole views
// copied into temporary tables).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "calc/reports/dashboard_values.h"
#include "calc/reports/exceptions.h"
#include "calc/reports/undated.h"
#include "db/db.h"
#include "db/kept.h"
#include "seen_statements.h"
#include "serving.h"
#include "site/effects.h"
#include "synthetic_business.h"
#include "web/app.h"

namespace {

using kr::Value;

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
    w->server = std::make_unique<kr::bench::Serving>(w->business->dir,
                                                     kr::bench::traced(w->business->db, kr::bench::trace_seen));
    w->writer = kr::db::connect(w->business->db);
  }
  kr::bench::use_data_dir(w->business->dir);
  return *w;
}

void get_home(benchmark::State& state, httplib::Client& client) {
  client.set_read_timeout(600, 0);
  auto r = client.Get("/");
  if (!r || r->status != 200) state.SkipWithError("no 200 from /");
}

// Times `visit` once per iteration, each after a write when range(1) is 1;
// the counters describe the last visit.
void timed(benchmark::State& state, Whole& w, const std::function<void()>& visit) {
  const bool after_write = state.range(1) == 1;
  visit();  // every figure is kept from here on
  std::vector<std::string> texts;
  for (auto _ : state) {
    if (after_write) {
      state.PauseTiming();
      w.write();
      state.ResumeTiming();
    }
    texts = kr::bench::capture(visit);
  }
  state.counters["statements"] = static_cast<double>(texts.size());
  state.counters["views_held"] = static_cast<double>(kr::bench::views_held(texts));
}

// The statements of one such visit, run bare.
void bare(benchmark::State& state, Whole& w, const std::function<void()>& visit) {
  visit();
  if (state.range(1) == 1) w.write();
  kr::bench::run_bare(state, kr::bench::capture(visit), w.business->db);
}

// range(0): orders; range(1): 1 for the first visit after a write.
void BM_Dashboard(benchmark::State& state) {
  Whole& w = whole(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", w.server->port());
  timed(state, w, [&] { get_home(state, client); });
}

void BM_DashboardBare(benchmark::State& state) {
  Whole& w = whole(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", w.server->port());
  bare(state, w, [&] { get_home(state, client); });
}

// What the Exceptions page reads: the kept lists, worked out on a miss, on
// a traced connection of the benchmark's own.
std::function<void()> exceptions_visit(Whole& w, std::unique_ptr<kr::db::Connection>& c) {
  c = kr::db::connect(w.business->db);
  sqlite3_trace_v2(c->handle(), SQLITE_TRACE_STMT, kr::bench::trace_seen, nullptr);
  return [&w, &c] {
    kr::web::App& app = *w.server->app;
    kr::site::OnePass pass(app, *c);
    benchmark::DoNotOptimize(
        kr::site::cached(app, "exceptions", [&] { return kr::calc::to_value(kr::calc::exceptions(*c)); }));
  };
}

void BM_Exceptions(benchmark::State& state) {
  Whole& w = whole(static_cast<int>(state.range(0)));
  std::unique_ptr<kr::db::Connection> c;
  timed(state, w, exceptions_visit(w, c));
}

void BM_ExceptionsBare(benchmark::State& state) {
  Whole& w = whole(static_cast<int>(state.range(0)));
  std::unique_ptr<kr::db::Connection> c;
  bare(state, w, exceptions_visit(w, c));
}

// What the badge's worker counts: every actionable bucket, with the views
// held on the kept rows while they are current.
std::function<void()> badge_visit(Whole& w, std::unique_ptr<kr::db::Connection>& c) {
  c = kr::db::connect(w.business->db);
  sqlite3_trace_v2(c->handle(), SQLITE_TRACE_STMT, kr::bench::trace_seen, nullptr);
  return [&c] {
    const kr::db::HeldViews held(*c, kr::db::kept_current(*c));
    benchmark::DoNotOptimize(kr::calc::exception_count(*c));
  };
}

void BM_Badge(benchmark::State& state) {
  Whole& w = whole(static_cast<int>(state.range(0)));
  std::unique_ptr<kr::db::Connection> c;
  timed(state, w, badge_visit(w, c));
}

void BM_BadgeBare(benchmark::State& state) {
  Whole& w = whole(static_cast<int>(state.range(0)));
  std::unique_ptr<kr::db::Connection> c;
  bare(state, w, badge_visit(w, c));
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
SIZES(BM_Badge);
SIZES(BM_BadgeBare);

}  // namespace

KR_BENCHMARK_MAIN();
