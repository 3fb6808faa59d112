// What the common template context costs each render: the meta store's rows,
// one row of lots, the switches, the person's list view and every
// vocabulary, on a request's open connection to a business with a full
// meta store (60 settings) and 2,000 lots. The context is built afresh for
// every page, so this is added to every page drawn.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "db/db.h"
#include "page_context/context.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"
#include "web/app.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path dir;
  std::unique_ptr<kr::web::App> app;
  Fixture() {
    dir = fs::temp_directory_path() / ("kr-bench-context-" + std::to_string(::getpid()));
    fs::create_directories(dir / "templates");
    ::setenv("KR_DATA_DIR", dir.c_str(), 1);
    kr::paths::load();
    auto c = kr::upgrade::init_db();
    c->execute("BEGIN");
    for (int i = 0; i < 60; ++i) kr::db::set_meta(*c, "setting_" + std::to_string(i), std::string(40, 'x'));
    kr::db::set_meta(*c, "company_name", "North-West Labs");
    kr::db::set_meta(*c, "logo_file", "logo.png");
    c->execute("INSERT INTO products (sku, product_name) VALUES ('P1', 'Thing')");
    for (int i = 1; i <= 2000; ++i)
      c->execute("INSERT INTO lots (lot_id, sku, status) VALUES (?, 'P1', 'Available')", {"L" + std::to_string(i)});
    c->commit();
    kr::web::AppOptions o;
    o.template_dir = dir / "templates";
    o.data_dir = dir;
    app = kr::app::make_site(o);
  }
  ~Fixture() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_InjectPerRender(benchmark::State& state) {
  static Fixture f;
  kr::web::Request req(*f.app, "GET", "/orders");
  req.conn();  // a page has its connection open before it draws
  for (auto _ : state) benchmark::DoNotOptimize(kr::page_context::inject(req));
}
BENCHMARK(BM_InjectPerRender);

}  // namespace

BENCHMARK_MAIN();
