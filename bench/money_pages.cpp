// The money pages through the real server on loopback at 1,000 and 20,000
// orders of the synthetic business with its money records, each beside its
// own statements (captured from one visit, every connection traced, values
// bound) stepped bare through SQLite on the same file. The payments list
// with a search that matches most payments, capped and with all=1; the
// balance sheet cold (a day not worked out yet), warm (the same day again)
// and just after a write. Goals: each page within 1.3 times its bare
// statements (the capped payments page within 2 times), a warm balance
// sheet under a tenth of a cold one. Counters: p50 and p95 in ms, and the
// statements a visit ran.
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

#include "core/clock.h"
#include "db/db.h"
#include "page_timing.h"
#include "serving.h"
#include "synthetic_business.h"

namespace {

// Statement texts seen while a visit is being captured, from every
// connection of the server.
std::mutex seen_mu;
std::atomic<bool> capturing{false};
std::vector<std::string> seen;

int trace(unsigned, void*, void* stmt, void*) {
  if (!capturing) return 0;
  char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
  std::lock_guard lock(seen_mu);
  seen.emplace_back(sql ? sql : "");
  sqlite3_free(sql);
  return 0;
}

struct Business {
  std::unique_ptr<kr::bench::SyntheticBusiness> biz;
  std::unique_ptr<kr::bench::Serving> server;
  std::unique_ptr<kr::db::Connection> bare;
};

Business& business(int orders) {
  static std::map<int, std::unique_ptr<Business>> made;
  auto& b = made[orders];
  if (!b) {
    b = std::make_unique<Business>();
    b->biz = std::make_unique<kr::bench::SyntheticBusiness>("money-pages", orders, kr::bench::Records::money);
    b->server = std::make_unique<kr::bench::Serving>(b->biz->dir, kr::bench::traced(b->biz->db, trace));
    b->bare = kr::db::connect(b->biz->db);
  }
  kr::bench::use_data_dir(b->biz->dir);
  return *b;
}

using kr::bench::timed;

bool get_ok(benchmark::State& state, httplib::Client& client, const std::string& path) {
  auto r = client.Get(path);
  if (!r || r->status != 200) {
    state.SkipWithError(("no page at " + path).c_str());
    return false;
  }
  return true;
}

const char* PAGES[] = {
    "/payments?q=ORD",    "/payments?q=ORD&all=1", "/pnl",           "/pnl?period=year",
    "/pnl/balance-sheet", "/pnl/states",           "/pnl/sales-tax", "/pnl/sales-tax.csv?period=year",
    "/pnl/inventory.csv",
};

// One page, by business size.
void BM_MoneyPage(benchmark::State& state) {
  Business& b = business(static_cast<int>(state.range(1)));
  httplib::Client client("127.0.0.1", b.server->port());
  const std::string path = PAGES[state.range(0)];
  state.SetLabel(path);
  if (!get_ok(state, client, path)) return;
  timed(state, [&] { get_ok(state, client, path); });
}

// The same page's statements, captured from one visit and stepped bare.
void BM_MoneyPageBare(benchmark::State& state) {
  Business& b = business(static_cast<int>(state.range(1)));
  httplib::Client client("127.0.0.1", b.server->port());
  const std::string path = PAGES[state.range(0)];
  state.SetLabel(path);
  {
    std::lock_guard lock(seen_mu);
    seen.clear();
  }
  // A day not worked out yet, so the balance sheet's statements are seen.
  b.bare->execute("INSERT INTO money_entries (date, kind, amount) VALUES ('2000-01-01', 'owner_in', 0)");
  b.bare->commit();
  capturing = true;
  const bool ok = get_ok(state, client, path);
  capturing = false;
  if (!ok) return;
  std::vector<std::string> texts;
  {
    std::lock_guard lock(seen_mu);
    texts = seen;
  }
  std::vector<sqlite3_stmt*> stmts;
  for (const auto& sql : texts) {
    sqlite3_stmt* st = nullptr;
    // Writes and transaction control are left out: the floor is the reads.
    if (sql.rfind("SELECT", 0) != 0 && sql.rfind("WITH", 0) != 0) continue;
    if (sqlite3_prepare_v2(b.bare->handle(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK) stmts.push_back(st);
  }
  state.counters["statements"] = static_cast<double>(texts.size());
  // The split by statement, once: the slowest one's share of the whole and
  // the start of its text, to tell a whole-view read that dominates.
  {
    double total = 0, slowest = 0;
    std::string which;
    for (sqlite3_stmt* st : stmts) {
      auto t = std::chrono::steady_clock::now();
      while (sqlite3_step(st) == SQLITE_ROW) {
      }
      sqlite3_reset(st);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
      total += ms;
      if (ms > slowest) {
        slowest = ms;
        which = sqlite3_sql(st);
      }
    }
    state.counters["slowest_share"] = total > 0 ? slowest / total : 0;
    state.SetLabel(path + " | slowest: " + which.substr(0, 70));
  }
  timed(state, [&] {
    double sink = 0;
    for (sqlite3_stmt* st : stmts) {
      while (sqlite3_step(st) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(st); ++i) sink += sqlite3_column_double(st, i);
      sqlite3_reset(st);
    }
    benchmark::DoNotOptimize(sink);
  });
  for (sqlite3_stmt* st : stmts) sqlite3_finalize(st);
}

void page_args(benchmark::internal::Benchmark* b) {
  for (int orders : {1000, 20000})
    for (int p = 0; p < static_cast<int>(std::size(PAGES)); ++p) b->Args({p, orders});
}
BENCHMARK(BM_MoneyPage)->Apply(page_args)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_MoneyPageBare)->Apply(page_args)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

// The balance sheet: 0 cold (a new day each visit), 1 warm (the same day
// again), 2 just after a write (an entry added before each timed visit).
void BM_BalanceSheetVisit(benchmark::State& state) {
  Business& b = business(static_cast<int>(state.range(1)));
  httplib::Client client("127.0.0.1", b.server->port());
  const int how = static_cast<int>(state.range(0));
  state.SetLabel(how == 0 ? "cold" : how == 1 ? "warm" : "after a write");
  kr::clock::Day day = kr::clock::today_day();
  get_ok(state, client, "/pnl/balance-sheet?day=" + kr::clock::iso(day));
  std::vector<double> ms;
  for (auto _ : state) {
    if (how == 0) day = kr::clock::add_days(day, -1);
    if (how == 2) {
      state.PauseTiming();
      b.bare->execute("INSERT INTO money_entries (date, kind, amount) VALUES ('2000-01-01', 'owner_in', 0)");
      b.bare->commit();
      state.ResumeTiming();
    }
    auto t = std::chrono::steady_clock::now();
    get_ok(state, client, "/pnl/balance-sheet?day=" + kr::clock::iso(day));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}
BENCHMARK(BM_BalanceSheetVisit)
    ->ArgsProduct({{0, 1, 2}, {1000, 20000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
