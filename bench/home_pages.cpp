// The home pages at 1,000 and 20,000 orders of the synthetic business,
// through the real server on loopback, each beside SQLite running the
// page's own statements bare on the same file.
//
//   BM_DashboardWarm       GET / with every figure cached: only the fresh
//                          reads run (counters: statements, views held, the
//                          render of dashboard.html alone in ms)
//   BM_DashboardWarmBare   the statements of one warm visit, run bare
//   BM_DashboardCold       GET / after a save: every figure worked out again
//   BM_DashboardColdBare   the statements of one cold visit (holding the
//                          views and the figures' statements), run bare
//   BM_OrderEntryHome      the order-entry home's cards (no render)
//   BM_ShippingHome        the shipping home's cards (no render)
//   BM_...HomeBare         the statements each of them ran, run bare
//   BM_StoreCard           _store_card over 1,000 waiting store orders
//   BM_StoreProblems       the product check alone over the same orders
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/access.h"
#include "app/app.h"
#include "core/json.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "pages/home/routes.h"
#include "seen_statements.h"
#include "serving.h"
#include "site/effects.h"
#include "stores/woo.h"
#include "synthetic_business.h"
#include "web/app.h"
#include "woo/problems.h"
#include "wording/wording.h"

namespace {

using kr::Value;

// Time spent drawing dashboard.html, added up across requests.
std::atomic<int64_t> render_ns{0};

struct Home {
  std::unique_ptr<kr::bench::SyntheticBusiness> business;
  std::unique_ptr<kr::bench::Serving> server;
};

Home& served(int orders) {
  static std::map<int, std::unique_ptr<Home>> made;
  auto& h = made[orders];
  if (!h) {
    h = std::make_unique<Home>();
    h->business = std::make_unique<kr::bench::SyntheticBusiness>("home", orders);
    h->server = std::make_unique<kr::bench::Serving>(h->business->dir,
                                                     kr::bench::traced(h->business->db, kr::bench::trace_seen));
    kr::web::App* app = h->server->app.get();
    app->set_renderer([app](const std::string& name, const kr::Map& ctx) {
      const auto t0 = std::chrono::steady_clock::now();
      std::string out = app->templates().render(name, ctx);
      if (name == "dashboard.html")
        render_ns +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
      return out;
    });
  }
  kr::bench::use_data_dir(h->business->dir);
  return *h;
}

// A cold visit of the largest business on a busy machine takes seconds.
void patient(httplib::Client& client) { client.set_read_timeout(300, 0); }

void get_home(benchmark::State& state, httplib::Client& client) {
  patient(client);
  auto r = client.Get("/");
  if (!r || r->status != 200) state.SkipWithError("no 200 from /");
}

void BM_DashboardWarm(benchmark::State& state) {
  Home& h = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", h.server->port());
  get_home(state, client);  // the figures are cached from here on
  const auto texts = kr::bench::capture([&] { get_home(state, client); });
  render_ns = 0;
  int64_t visits = 0;
  for (auto _ : state) {
    get_home(state, client);
    ++visits;
  }
  state.counters["statements"] = static_cast<double>(texts.size());
  state.counters["views_held"] = static_cast<double>(kr::bench::views_held(texts));
  state.counters["render_ms"] = static_cast<double>(render_ns.load()) / 1e6 / static_cast<double>(visits);
}

void BM_DashboardWarmBare(benchmark::State& state) {
  Home& h = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", h.server->port());
  get_home(state, client);
  kr::bench::run_bare(state, kr::bench::capture([&] { get_home(state, client); }), h.business->db);
}

void BM_DashboardCold(benchmark::State& state) {
  Home& h = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", h.server->port());
  std::vector<std::string> texts;
  for (auto _ : state) {
    state.PauseTiming();
    ++kr::site::run_state(*h.server->app).generation;  // as a save through the application does
    state.ResumeTiming();
    texts = kr::bench::capture([&] { get_home(state, client); });
  }
  state.counters["statements"] = static_cast<double>(texts.size());
  state.counters["views_held"] = static_cast<double>(kr::bench::views_held(texts));
}

void BM_DashboardColdBare(benchmark::State& state) {
  Home& h = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", h.server->port());
  ++kr::site::run_state(*h.server->app).generation;
  kr::bench::run_bare(state, kr::bench::capture([&] { get_home(state, client); }), h.business->db);
}

// A staff home's cards on a connection of the bench's own, as the role.
void role_home(benchmark::State& state, const std::string& role, bool bare) {
  Home& h = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(h.business->db);
  sqlite3_trace_v2(c->handle(), SQLITE_TRACE_STMT, kr::bench::trace_seen, nullptr);
  kr::wording::RequestScope words([&c]() -> kr::db::Connection& { return *c; });
  kr::access::User person(std::nullopt, std::nullopt, "Bench", role);
  const kr::access::Viewer looking{&person};
  const auto texts = kr::bench::capture([&] { kr::pages::home::role_cards(*h.server->app, *c, looking, role); });
  if (bare) return kr::bench::run_bare(state, texts, h.business->db);
  for (auto _ : state) benchmark::DoNotOptimize(kr::pages::home::role_cards(*h.server->app, *c, looking, role));
  state.counters["statements"] = static_cast<double>(texts.size());
}

void BM_OrderEntryHome(benchmark::State& state) { role_home(state, "order_entry", false); }
void BM_OrderEntryHomeBare(benchmark::State& state) { role_home(state, "order_entry", true); }
void BM_ShippingHome(benchmark::State& state) { role_home(state, "shipping", false); }
void BM_ShippingHomeBare(benchmark::State& state) { role_home(state, "shipping", true); }

// 1,000 waiting store orders of two lines each, one of them unmatched.
struct StoreOrders : kr::bench::EmptyBusiness {
  std::unique_ptr<kr::db::Connection> conn;
  StoreOrders() : EmptyBusiness("home-store", 1000) {
    conn = kr::upgrade::init_db(db);
    auto& c = *conn;
    c.execute("BEGIN");
    for (int p = 0; p < 50; ++p)
      c.execute("INSERT INTO products (sku, product_name) VALUES (?, ?)",
                {Value("SKU-" + std::to_string(p)), Value("Product " + std::to_string(p))});
    for (int i = 0; i < 1000; ++i) {
      const std::string unknown = "NEW-" + std::to_string(i % 37);
      const std::string data = R"({"id": )" + std::to_string(i) + R"(, "line_items": [{"sku": "SKU-)" +
                               std::to_string(i % 50) + R"(", "name": "Known"}, {"sku": ")" + unknown +
                               R"(", "name": "Product )" + unknown + R"("}]})";
      c.execute(
          "INSERT INTO woo_orders (store_id, woo_id, number, state, problem, data, customer, created) "
          "VALUES (1, ?, ?, 'waiting', ?, ?, ?, ?)",
          {Value(i + 1), Value(std::to_string(5000 + i)), Value("Product " + unknown + ": SKU isn't there"),
           Value(data), Value("Customer " + std::to_string(i)), Value("2026-05-01 10:" + std::to_string(i % 60))});
    }
    c.execute("COMMIT");
  }
};

StoreOrders& store_orders() {
  static StoreOrders s;
  kr::bench::use_data_dir(s.dir);
  return s;
}

void BM_StoreCard(benchmark::State& state) {
  StoreOrders& s = store_orders();
  Home& h = served(1000);
  kr::bench::use_data_dir(s.dir);
  for (auto _ : state) benchmark::DoNotOptimize(kr::pages::home::_store_card(*h.server->app, *s.conn));
}

void BM_StoreProblems(benchmark::State& state) {
  StoreOrders& s = store_orders();
  auto rows =
      s.conn->execute("SELECT data, store_id FROM woo_orders WHERE state = 'waiting' ORDER BY created").fetchall();
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& r : rows) {
      auto scope = kr::stores::using_store(r["store_id"].as_int());
      n += kr::woo::problems(*s.conn, *kr::json::parse(r["data"].str())).size();
    }
    benchmark::DoNotOptimize(n);
  }
}

#define SIZES(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

SIZES(BM_DashboardWarm);
SIZES(BM_DashboardWarmBare);
SIZES(BM_DashboardCold);
SIZES(BM_DashboardColdBare);
SIZES(BM_OrderEntryHome);
SIZES(BM_OrderEntryHomeBare);
SIZES(BM_ShippingHome);
SIZES(BM_ShippingHomeBare);
BENCHMARK(BM_StoreCard)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_StoreProblems)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
