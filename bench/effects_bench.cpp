// What the request side effects cost on every answer: role locking of a
// large page for a read-only person (three pattern passes, each address
// judged once), the data key (one look at the database file) and a cached
// figure found again.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "access/access.h"
#include "app/app.h"
#include "site/effects.h"
#include "web/app.h"

namespace {

namespace fs = std::filesystem;
using namespace kr;

struct Site {
  Site() {
    dir = fs::temp_directory_path() / ("kr-bench-effects-" + std::to_string(getpid()));
    fs::create_directories(dir);
    web::AppOptions o;
    o.data_dir = dir;
    o.template_dir = dir;
    o.static_dir = dir;
    o.data_key = [] { return std::optional<std::string>(); };
    app = app::make_site(o);
    auto ok = [](web::Request&) { return web::Response::html("x"); };
    app->route("/customers", "customers", {"GET"}, ok);
    app->route("/customers/new", "customer_new", {"GET", "POST"}, ok);
    app->route("/customers/<customer_id>", "customer_detail", {"GET"}, ok);
    app->route("/orders/<order_id>/save", "order_save", {"POST"}, ok);
    app->route("/orders/<order_id>", "order_detail", {"GET"}, ok);
    app->route("/settings", "settings", {"GET"}, ok);
    // A long list page: 500 rows, each with a link to its record, a
    // settings link and a small posting form of its own.
    page = "<!doctype html><html><body><form method=\"post\" action=\"/customers/new\" id=\"new\"></form><table>";
    for (int i = 0; i < 500; ++i) {
      std::string n = std::to_string(i);
      page += "<tr><td><a href=\"/customers/C-" + n + "\">C-" + n + "</a></td><td><a href=\"/settings?x=" + n +
              "\">s</a></td><td><form method=\"post\" action=\"/orders/ORD-" + n + "/save\" id=\"f" + n +
              "\"><input name=\"q\"><button>Save</button></form><button form=\"f" + n + "\">x</button></td></tr>";
    }
    page += "</table></body></html>";
  }
  ~Site() {
    app.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<web::App> app;
  std::string page;
};

Site& site() {
  static Site s;
  return s;
}

void BM_LockPageForReadOnly(benchmark::State& state) {
  Site& s = site();
  access::User reader(7, std::string("rita"), "Rita", "read_only");
  web::Request req(*s.app, "GET", "/customers");
  for (auto _ : state) benchmark::DoNotOptimize(site::lock_page(req, reader, s.page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.page.size()));
}
BENCHMARK(BM_LockPageForReadOnly)->Unit(benchmark::kMillisecond);

void BM_DataKey(benchmark::State& state) {
  Site& s = site();
  for (auto _ : state) benchmark::DoNotOptimize(site::data_key(*s.app));
}
BENCHMARK(BM_DataKey)->Unit(benchmark::kMicrosecond);

void BM_CachedFigureFoundAgain(benchmark::State& state) {
  Site& s = site();
  auto work = [] { return Value(Map{{"n", 1}}); };
  site::cached(*s.app, "figure", work);
  for (auto _ : state) benchmark::DoNotOptimize(site::cached(*s.app, "figure", work));
}
BENCHMARK(BM_CachedFigureFoundAgain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
