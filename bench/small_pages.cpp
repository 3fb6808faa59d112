// The small pages at 1,000 and 20,000 orders of the synthetic business,
// through the real server on loopback, each beside SQLite running the
// work's own statements bare on the same file.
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
  std::unique_ptr<kr::bench::Serving> server;
};

Small& served(int orders) {
  static std::map<int, std::unique_ptr<Small>> made;
  auto& s = made[orders];
  if (!s) {
    s = std::make_unique<Small>();
    s->business = std::make_unique<kr::bench::SyntheticBusiness>("small", orders);
    s->server = std::make_unique<kr::bench::Serving>(s->business->dir,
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

void saved(Small& s) { ++kr::site::run_state(*s.server->app).generation; }

void BM_ExceptionsCold(benchmark::State& state) {
  Small& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  std::vector<std::string> texts;
  for (auto _ : state) {
    state.PauseTiming();
    saved(s);
    state.ResumeTiming();
    texts = kr::bench::capture([&] { get(state, client, "/exceptions"); });
  }
  state.counters["statements"] = static_cast<double>(texts.size());
  state.counters["checks"] = static_cast<double>(checks_worked_out(texts));
}

void BM_ExceptionsChecksBare(benchmark::State& state) {
  Small& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  sqlite3_trace_v2(c->handle(), SQLITE_TRACE_STMT, kr::bench::trace_seen, nullptr);
  kr::wording::RequestScope words([&c]() -> kr::db::Connection& { return *c; });
  const auto texts = kr::bench::capture([&] { benchmark::DoNotOptimize(kr::calc::exceptions(*c)); });
  kr::bench::run_bare(state, texts, s.business->db);
}

void BM_ExceptionsWarm(benchmark::State& state) {
  Small& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  get(state, client, "/exceptions");  // cached from here on
  render_ns = 0;
  int64_t visits = 0;
  std::vector<std::string> texts;
  for (auto _ : state) {
    texts = kr::bench::capture([&] { get(state, client, "/exceptions"); });
    ++visits;
  }
  state.counters["statements"] = static_cast<double>(texts.size());
  state.counters["checks"] = static_cast<double>(checks_worked_out(texts));
  state.counters["render_ms"] = static_cast<double>(render_ns.load()) / 1e6 / static_cast<double>(visits);
}

void BM_ExceptionsThenHome(benchmark::State& state) {
  Small& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  std::vector<std::string> texts;
  for (auto _ : state) {
    state.PauseTiming();
    saved(s);
    state.ResumeTiming();
    texts = kr::bench::capture([&] {
      get(state, client, "/exceptions");
      get(state, client, "/exceptions");
      get(state, client, "/");
    });
  }
  state.counters["checks"] = static_cast<double>(checks_worked_out(texts));
}

// Visits of a page whose reads are fresh every time.
void visits(benchmark::State& state, const std::string& path) {
  Small& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  get(state, client, path);
  for (auto _ : state) get(state, client, path);
}

void BM_Help(benchmark::State& state) { visits(state, "/help"); }

void BM_HelpSixReads(benchmark::State& state) {
  Small& s = served(static_cast<int>(state.range(0)));
  kr::bench::run_bare(
      state,
      {"SELECT k, v FROM meta", "SELECT COUNT(*) FROM products WHERE COALESCE(product_type, '') <> 'Testing service'",
       "SELECT COUNT(*) FROM vendors", "SELECT COUNT(*) FROM lots", "SELECT COUNT(*) FROM customers",
       "SELECT COUNT(*) FROM orders"},
      s.business->db);
}

void BM_Search(benchmark::State& state) { visits(state, "/search?q=a"); }

// The search's own statements end with their row bound.
void BM_SearchBare(benchmark::State& state) {
  Small& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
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

}  // namespace

KR_BENCHMARK_MAIN();
