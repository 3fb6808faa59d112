// The real application serving a data folder on loopback, for the page
// benchmarks: the whole program's pages, 8 workers, a free port, with the
// caller's options (its own connections, say) when given.
//
// A benchmark keeps its servers in statics for the whole run. Statics go at
// exit in the reverse order they were made, so a server made before the
// library's own statics (its tables, its patterns) would outlive them, and
// its background work (the exceptions badge recounted after a page, seconds
// at 20,000 orders) would use them after they were gone. Every server is
// therefore stopped when the benchmarks end (KR_BENCHMARK_MAIN, or
// stop_serving() from a main of the benchmark's own): the listener first,
// then the application, which waits for its background work.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/app.h"
#include "db/db.h"
#include "synthetic_business.h"
#include "web/app.h"

namespace kr::bench {

struct Serving;
inline std::vector<Serving*>& running() {
  static auto* all = new std::vector<Serving*>;  // never destroyed: servers in statics leave it after exit begins
  return *all;
}

struct Serving {
  std::unique_ptr<web::App> app;
  std::unique_ptr<web::Listener> listener;

  explicit Serving(const std::filesystem::path& data_dir, web::AppOptions o = {}) {
    o.data_dir = data_dir;
    app = kr::app::make_app(o);
    listener = std::make_unique<web::Listener>(*app, "127.0.0.1", 8);
    listener->bind(0);
    listener->start();
    running().push_back(this);
  }
  ~Serving() {
    stop();
    std::erase(running(), this);
  }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  int port() const { return listener->port(); }
  void stop() {
    listener.reset();
    app.reset();
  }
};

// Options under which every connection of a request runs `trace` on each
// statement (SQLite's statement trace), so a page's statements can be counted.
// The connections are the App's own pool's, kept between requests as the
// program keeps them: a connection opened per visit would add its opening and
// the views' installation (some 20 ms) to every page timed.
inline web::AppOptions traced(const std::filesystem::path& db, int (*trace)(unsigned, void*, void*, void*)) {
  web::AppOptions o;
  o.open = [db, trace]() {
    auto conn = db::connect(db);
    sqlite3_trace_v2(conn->handle(), SQLITE_TRACE_STMT, trace, nullptr);
    return conn;
  };
  return o;
}

inline void stop_serving() {
  for (Serving* s : running()) s->stop();
}

// A synthetic business of some size, made once for the whole run and served
// on loopback, with what the benchmark picked from it (`Picked`).
template <typename Picked>
struct Served : Picked {
  std::unique_ptr<SyntheticBusiness> business;
  std::unique_ptr<Serving> server;
};

// The business of `orders` orders under `name`: made, handed to `prepare`
// (to pick its records or add files) and served the first time; the
// program's data folder points at it on every call.
template <typename Picked>
Served<Picked>& served(const char* name, int orders, const std::function<void(SyntheticBusiness&, Picked&)>& prepare) {
  static std::map<int, std::unique_ptr<Served<Picked>>> made;
  auto& s = made[orders];
  if (!s) {
    s = std::make_unique<Served<Picked>>();
    s->business = std::make_unique<SyntheticBusiness>(name, orders);
    prepare(*s->business, *s);
    s->server = std::make_unique<Serving>(s->business->dir);
  }
  use_data_dir(s->business->dir);
  return *s;
}

}  // namespace kr::bench

// BENCHMARK_MAIN(), with every server stopped before the statics go.
#define KR_BENCHMARK_MAIN()                                             \
  int main(int argc, char** argv) {                                     \
    ::benchmark::Initialize(&argc, argv);                               \
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    ::benchmark::RunSpecifiedBenchmarks();                              \
    ::benchmark::Shutdown();                                            \
    ::kr::bench::stop_serving();                                        \
    return 0;                                                           \
  }                                                                     \
  int main(int, char**)
