// The small pages at 1,000 and 20,000 orders of the synthetic business,
// through the real server on loopback, each beside SQLite running the
// work's own statements bare on the same file.
//
// Each business is served twice: as the program serves it, which the
// timings use, and with every connection tracing its statements, which the
// counters and the statements run bare come from (both keep their
// connections in the pool between requests).
//
//   BM_ExceptionsCold        GET /exceptions after a save: the checks worked
//                            out (counter checks: how many times)
//   BM_ExceptionsChecksBare  calc::exceptions's statements, run bare
//   BM_ExceptionsWarm        GET /exceptions with the buckets cached
//                            (counter render_ms: exceptions.html drawn alone)
//   BM_ExceptionsThenHome    a save, then /exceptions cold, warm, and /:
//                            counter checks is how many times the checks
//                            were worked out across the three (one)
//   BM_Help                  GET /help
//   BM_HelpSixReads          its six reads (the meta table, five counts) bare
//   BM_Search                GET /search?q=a
//   BM_SearchBare            the search's own bounded statements, bare
//   BM_Robots                GET /robots.txt: the server and its pipeline
//                            with no page work, the floor of every visit
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "calc/reports/exceptions.h"
#include "db/db.h"
#include "seen_statements.h"
#include "serving.h"
#include "site/effects.h"
#include "synthetic_business.h"
#include "web/app.h"
#include "wording/wording.h"

namespace {

// Time spent drawing exceptions.html, added up across requests.
std::atomic<int64_t> render_ns{0};

struct Small {
  std::unique_ptr<kr::bench::SyntheticBusiness> business;
  // Kept open, as the program's pool keeps one, so the write-ahead log isn't
  // copied back into the file when a traced visit's connection closes: that
  // would make the file look changed and every figure stale.
  std::unique_ptr<kr::db::Connection> kept;
  std::unique_ptr<kr::bench::Serving> server, traced;
};

Small& served(int orders) {
  static std::map<int, std::unique_ptr<Small>> made;
  auto& s = made[orders];
  if (!s) {
    s = std::make_unique<Small>();
    s->business = std::make_unique<kr::bench::SyntheticBusiness>("small", orders);
    s->kept = kr::db::connect(s->business->db);
    s->server = std::make_unique<kr::bench::Serving>(s->business->dir);
    s->traced = std::make_unique<kr::bench::Serving>(s->business->dir,
                                                     kr::bench::traced(s->business->db, kr::bench::trace_seen));
    kr::web::App* app = s->server->app.get();
    app->set_renderer([app](const std::string& name, const kr::Map& ctx) {
      const auto t0 = std::chrono::steady_clock::now();
      std::string out = app->templates().render(name, ctx);
      if (name == "exceptions.html")
        render_ns +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
      return out;
    });
  }
  kr::bench::use_data_dir(s->business->dir);
  return *s;
}

void get(benchmark::State& state, httplib::Client& client, const std::string& path) {
  client.set_read_timeout(300, 0);
  auto r = client.Get(path);
  if (!r || r->status != 200) state.SkipWithError(("no 200 from " + path).c_str());
}

// One statement that only the exception checks run.
size_t checks_worked_out(const std::vector<std::string>& texts) {
  size_t n = 0;
  for (const auto& t : texts) n += t == "SELECT * FROM v_coa_file WHERE is_orphan = 1 ORDER BY lot_id";
  return n;
}

// As a save through the application does: every cached figure is stale.
void saved(kr::bench::Serving& server) { ++kr::site::run_state(*server.app).generation; }

// The statements the traced server runs for `paths` visited in turn (after
// a save when `cold`), and how many times the checks were worked out.
void count_statements(benchmark::State& state, Small& s, const std::vector<std::string>& paths, bool cold) {
  httplib::Client client("127.0.0.1", s.traced->port());
  for (const auto& p : paths) get(state, client, p);  // warm, when asked to be
  if (cold) saved(*s.traced);
  const auto texts = kr::bench::capture([&] {
    for (const auto& p : paths) get(state, client, p);
  });
  state.counters["statements"] = static_cast<double>(texts.size());
  state.counters["checks"] = static_cast<double>(checks_worked_out(texts));
}

// Visits of `paths` in turn, each run after a save when `cold`.
void visits(benchmark::State& state, const std::vector<std::string>& paths, bool cold) {
  Small& s = served(static_cast<int>(state.range(0)));
  count_statements(state, s, paths, cold);
  httplib::Client client("127.0.0.1", s.server->port());
  for (const auto& p : paths) get(state, client, p);
  render_ns = 0;
  int64_t n = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      saved(*s.server);
      state.ResumeTiming();
    }
    for (const auto& p : paths) get(state, client, p);
    ++n;
  }
  state.counters["render_ms"] = static_cast<double>(render_ns.load()) / 1e6 / static_cast<double>(n);
}

void BM_ExceptionsCold(benchmark::State& state) { visits(state, {"/exceptions"}, true); }
void BM_ExceptionsWarm(benchmark::State& state) { visits(state, {"/exceptions"}, false); }
void BM_ExceptionsThenHome(benchmark::State& state) { visits(state, {"/exceptions", "/exceptions", "/"}, true); }
void BM_Help(benchmark::State& state) { visits(state, {"/help"}, false); }
void BM_Search(benchmark::State& state) { visits(state, {"/search?q=a"}, false); }
void BM_Robots(benchmark::State& state) { visits(state, {"/robots.txt"}, false); }

void BM_ExceptionsChecksBare(benchmark::State& state) {
  Small& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  sqlite3_trace_v2(c->handle(), SQLITE_TRACE_STMT, kr::bench::trace_seen, nullptr);
  kr::wording::RequestScope words([&c]() -> kr::db::Connection& { return *c; });
  const auto texts = kr::bench::capture([&] { benchmark::DoNotOptimize(kr::calc::exceptions(*c)); });
  kr::bench::run_bare(state, texts, s.business->db);
}

void BM_HelpSixReads(benchmark::State& state) {
  Small& s = served(static_cast<int>(state.range(0)));
  kr::bench::run_bare(
      state,
      {"SELECT k, v FROM meta", "SELECT COUNT(*) FROM products WHERE COALESCE(product_type, '') <> 'Testing service'",
       "SELECT COUNT(*) FROM vendors", "SELECT COUNT(*) FROM lots", "SELECT COUNT(*) FROM customers",
       "SELECT COUNT(*) FROM orders"},
      s.business->db);
}

// The search's own statements end with their row bound.
void BM_SearchBare(benchmark::State& state) {
  Small& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.traced->port());
  std::vector<std::string> own;
  for (const auto& t : kr::bench::capture([&] { get(state, client, "/search?q=a"); }))
    if (t.ends_with(" LIMIT 8") || t.ends_with(" LIMIT 6")) own.push_back(t);
  kr::bench::run_bare(state, own, s.business->db);
}

#define SIZES(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

SIZES(BM_ExceptionsCold);
SIZES(BM_ExceptionsChecksBare);
SIZES(BM_ExceptionsWarm);
SIZES(BM_ExceptionsThenHome);
SIZES(BM_Help);
SIZES(BM_HelpSixReads);
SIZES(BM_Search);
SIZES(BM_SearchBare);
SIZES(BM_Robots);

}  // namespace

KR_BENCHMARK_MAIN();
