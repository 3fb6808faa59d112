// The Shipping page and the packing slips through the real server on
// loopback, and the QR encoder on its own.
//
//   BM_ShippingPage        GET /shipping at 1,000 and 20,000 orders of the
//                          synthetic business (one order in 25 given a ship
//                          date in the last 30 days besides its own); the page
//                          lists every waiting order, so its rows (queue plus
//                          recent) are reported beside its time
//   BM_ShippingRecentBare  the page's main read, the orders sent in the last
//                          30 days from v_order, bare on the same file
//   BM_Slips50             GET /shipping/packing-slips for 50 ticked orders
//   BM_Slips50Bare         those 50 orders read bare from v_order
//   BM_Slips500            500 ticked orders with every QR switch on (order
//                          code, each lot's lab link, the lab-results page)
//                          and with them off, at 1,000 orders; the statements
//                          per page are counted on the server's connections
//   BM_QrSvg213            qr::svg of a 213-byte link (version 10), module 3,
//                          border 2, on 1 and on 8 threads: mean per call and
//                          the p99 of the calls
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/db.h"
#include "qr/qr.h"
#include "seen_statements.h"
#include "serving.h"
#include "site/tables.h"
#include "synthetic_business.h"

namespace {

using kr::Value;

struct Shop {
  std::unique_ptr<kr::bench::SyntheticBusiness> business;
  std::unique_ptr<kr::bench::Serving> server;
  std::string ticked50, ticked500;
  std::vector<std::string> ids50;
};

std::string query_of(const std::vector<std::string>& ids) {
  std::string q;
  for (const auto& id : ids) q += (q.empty() ? "?id=" : "&id=") + id;
  return q;
}

Shop& shop(int orders) {
  static std::map<int, std::unique_ptr<Shop>> made;
  auto& s = made[orders];
  if (!s) {
    s = std::make_unique<Shop>();
    s->business = std::make_unique<kr::bench::SyntheticBusiness>("shipping", orders);
    auto c = kr::db::connect(s->business->db);
    c->execute(
        "UPDATE orders SET ship_date = date('now', 'localtime', '-' || (rowid % 30) || ' days'), "
        "tracking_number = COALESCE(tracking_number, '1Z999AA1' || printf('%010d', rowid)) "
        "WHERE rowid % 25 = 3 AND status = 'Pending'");
    c->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('coa_public_url', 'https://labs.example.com')");
    c->commit();
    std::vector<std::string> waiting, with_lines;
    for (const auto& r : c->execute(std::string("SELECT order_id FROM orders WHERE status = 'Pending' AND ") +
                                    kr::site::NOT_SHIPPED + " ORDER BY order_id LIMIT 50")
                             .fetchall())
      waiting.push_back(r[0].str());
    for (const auto& r : c->execute("SELECT DISTINCT order_id FROM order_lines ORDER BY order_id LIMIT 500").fetchall())
      with_lines.push_back(r[0].str());
    s->ids50 = waiting;
    s->ticked50 = query_of(waiting);
    s->ticked500 = query_of(with_lines);
    s->server = std::make_unique<kr::bench::Serving>(s->business->dir,
                                                     kr::bench::traced(s->business->db, kr::bench::trace_count));
  }
  kr::bench::use_data_dir(s->business->dir);
  return *s;
}

void get(benchmark::State& state, Shop& s, const std::string& target) {
  httplib::Client client("127.0.0.1", s.server->port());
  client.set_read_timeout(120);
  const int64_t before = kr::bench::statements_run().load();
  for (auto _ : state) {
    auto r = client.Get(target);
    if (!r || r->status != 200) state.SkipWithError(("no 200 from " + target).c_str());
  }
  state.counters["statements_per_page"] =
      static_cast<double>(kr::bench::statements_run().load() - before) / static_cast<double>(state.iterations());
}

#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

void BM_ShippingPage(benchmark::State& state) {
  Shop& s = shop(static_cast<int>(state.range(0)));
  get(state, s, "/shipping");
  auto c = kr::db::connect(s.business->db);
  state.counters["queue_rows"] = static_cast<double>(
      c->execute(std::string("SELECT COUNT(*) FROM orders WHERE status = 'Pending' AND ") + kr::site::NOT_SHIPPED)
          .scalar()
          .as_int());
  state.counters["recent_rows"] =
      static_cast<double>(c->execute(std::string("SELECT COUNT(*) FROM orders WHERE NOT (") + kr::site::NOT_SHIPPED +
                                     ") AND ship_date >= date('now', 'localtime', '-30 days')")
                              .scalar()
                              .as_int());
}
BOTH(BM_ShippingPage);

void BM_ShippingRecentBare(benchmark::State& state) {
  Shop& s = shop(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  const std::string sql = std::string("SELECT * FROM v_order WHERE NOT (") + kr::site::NOT_SHIPPED +
                          ") AND ship_date >= date('now', 'localtime', '-30 days') "
                          "ORDER BY ship_date DESC, order_id DESC";
  size_t rows = 0;
  for (auto _ : state) rows = c->execute(sql).fetchall().size();
  state.counters["rows"] = static_cast<double>(rows);
}
BOTH(BM_ShippingRecentBare);

void BM_Slips50(benchmark::State& state) {
  Shop& s = shop(static_cast<int>(state.range(0)));
  get(state, s, "/shipping/packing-slips" + s.ticked50);
}
BOTH(BM_Slips50);

void BM_Slips50Bare(benchmark::State& state) {
  Shop& s = shop(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  std::string marks;
  kr::db::Params params;
  for (const auto& id : s.ids50) {
    marks += marks.empty() ? "?" : ",?";
    params.emplace_back(id);
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(c->execute("SELECT * FROM v_order WHERE order_id IN (" + marks + ")", params).fetchall());
}
BOTH(BM_Slips50Bare);

void slips500(benchmark::State& state, bool codes) {
  Shop& s = shop(1000);
  {
    auto c = kr::db::connect(s.business->db);
    c->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('packing_slip', ?)",
               {Value(codes ? "{\"show_qr\": true, \"show_coa_qr\": true, \"show_coa_page\": true}" : "{}")});
    c->commit();
  }
  get(state, s, "/shipping/packing-slips" + s.ticked500);
}
void BM_Slips500CodesOn(benchmark::State& state) { slips500(state, true); }
void BM_Slips500CodesOff(benchmark::State& state) { slips500(state, false); }
BENCHMARK(BM_Slips500CodesOn)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_Slips500CodesOff)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// ---- the encoder alone ----

std::mutex g_times_lock;
std::vector<double> g_times;

void BM_QrSvg213(benchmark::State& state) {
  std::string link = "https://verify.lab.example/r/";
  while (link.size() < kr::qr::MAX_BYTES) link += static_cast<char>('a' + link.size() % 26);
  std::vector<double> mine;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(kr::qr::svg(link, 3, 2));
    mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  {
    std::lock_guard<std::mutex> hold(g_times_lock);
    g_times.insert(g_times.end(), mine.begin(), mine.end());
  }
}

// The p99 of the calls of the last run, printed after each configuration.
class P99Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> out = runs;
    std::lock_guard<std::mutex> hold(g_times_lock);
    if (!g_times.empty()) {
      std::sort(g_times.begin(), g_times.end());
      const double p99 = g_times[std::min(g_times.size() - 1, g_times.size() * 99 / 100)];
      for (auto& r : out)
        if (r.run_name.function_name == "BM_QrSvg213") r.counters["p99_ms"] = benchmark::Counter(p99);
      g_times.clear();
    }
    ConsoleReporter::ReportRuns(out);
  }
};

BENCHMARK(BM_QrSvg213)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  P99Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  kr::bench::stop_serving();
  return 0;
}
