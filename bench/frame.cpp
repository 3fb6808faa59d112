// What the frame costs a page: the shared-macro page (the fixture's latest
// orders and lots, a customer's details, a form, the filters) drawn in the
// frame (sidebar with the owner's every menu entry and the badge, top bar,
// messages, phone tab bar) and the same page drawn without it, side by side
// with the page context that every page pays for either way. Each figure is
// the time of that step alone inside a real request on the fixture business
// (200 orders): the handler reads its rows first, then the clock runs
// around the render (context processors included) or around the context
// alone; the sidebar's own work (the owner's menus filtered and their
// addresses made) is timed apart too. The frame's share is framed minus
// bare; the goal is under 0.3 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/db.h"
#include "fixture/fixture.h"
#include "fixture/probe.h"
#include "page_context/context.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"
#include "web/app.h"

namespace {

namespace fs = std::filesystem;
using namespace kr;
using Clock = std::chrono::steady_clock;

// The last timed step's seconds, set by the handler on the same thread.
thread_local double t_seconds = 0;

template <class Fn>
auto timed(Fn&& fn) {
  auto start = Clock::now();
  auto out = fn();
  t_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return out;
}

struct Business {
  fs::path dir;
  std::unique_ptr<web::App> app;
  Business() {
    dir = fs::temp_directory_path() / ("kr-bench-frame-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("KR_DATA_DIR", dir.c_str(), 1);
    ::unsetenv("KR_PASSWORD");
    paths::load();
    {
      auto c = upgrade::init_db(paths::db_path());
      fixture::make_business(*c, fixture::Options{});
      c->close();
    }
    app = fixture::probe_app();
    auto page = [](const char* name) {
      return [name](web::Request& req) {
        Map values = fixture::macro_page_values(req);
        return web::Response::html(timed([&] { return req.app().render_template(req, name, values); }));
      };
    };
    app->route("/__bench/framed", "bench_framed", {"GET"}, page(fixture::MACRO_PAGE));
    app->route("/__bench/bare", "bench_bare", {"GET"}, page(fixture::MACRO_PAGE_BARE));
    app->route("/__bench/sidebar", "bench_sidebar", {"GET"}, [](web::Request& req) {
      req.conn();
      page_context::_feature(&req, "reports");  // the switches, read once per request by the context
      List l = timed([&] { return page_context::_sidebar(req, 7, false); });
      return web::Response::html(std::to_string(l.size()));
    });
    app->route("/__bench/context", "bench_context", {"GET"}, [](web::Request& req) {
      req.conn();  // a page has its connection open before it draws
      Map ctx = timed([&] { return page_context::inject(req); });
      return web::Response::html(std::to_string(ctx.size()));
    });
  }
  ~Business() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Business& business() {
  static Business b;
  return b;
}

// Sign-in is off, so the request is the owner at this computer, who sees
// every entry of the menus.
void step(benchmark::State& state, const char* path) {
  Business& b = business();
  for (auto _ : state) {
    web::Request req(*b.app, "GET", path);
    req.host = "127.0.0.1";
    req.remote_addr = req.peer_addr = "127.0.0.1";
    web::Response resp = b.app->handle(req);
    if (resp.status != 200) {
      state.SkipWithError(("status " + std::to_string(resp.status) + " from " + path).c_str());
      return;
    }
    state.SetIterationTime(t_seconds);
  }
}

void BM_MacroPageInTheFrame(benchmark::State& s) { step(s, "/__bench/framed"); }
void BM_MacroPageWithoutTheFrame(benchmark::State& s) { step(s, "/__bench/bare"); }
void BM_PageContext(benchmark::State& s) { step(s, "/__bench/context"); }
void BM_Sidebar(benchmark::State& s) { step(s, "/__bench/sidebar"); }

BENCHMARK(BM_MacroPageInTheFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MacroPageWithoutTheFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageContext)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sidebar)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
