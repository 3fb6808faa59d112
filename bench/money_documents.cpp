// The receipts library and the expenses page at 1,000 and 20,000 orders of
// the synthetic business with its money records, plus one stored receipt
// file per two expenses, through the real server on loopback. Each page
// runs beside its own statements (captured from one visit, every
// connection traced, values bound) stepped bare on the same file, and the
// receipts page also beside the store's size worked out alone on the same
// folder: the page walks the store on every view. Goal: each page within
// 1.5 times the sum of its parts.
//
//   BM_DocPage        GET /receipts or /expenses, and the same frame with
//                     no rows (receipts and payments filtered to nothing)
//   BM_DocPageBare    that visit's statements, run bare
//   BM_StoreSize      receipts::store_size() on the business's store
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "files/files.h"
#include "files/kinds.h"
#include "page_timing.h"
#include "receipts/receipts.h"
#include "seen_statements.h"
#include "serving.h"
#include "synthetic_business.h"

namespace {

struct Docs {
  std::unique_ptr<kr::bench::SyntheticBusiness> biz;
  std::unique_ptr<kr::bench::Serving> server;
  int64_t files = 0;
};

// One receipt file of its own bytes for every second expense, filed in the
// expense's month as the expenses page would.
int64_t file_receipts(const std::filesystem::path& db) {
  auto c = kr::db::connect(db);
  auto expenses = c->execute("SELECT id, date, payee_vendor, amount FROM expenses ORDER BY id").fetchall();
  int64_t n = 0;
  for (size_t i = 0; i < expenses.size(); i += 2) {
    const auto& e = expenses[i];
    const std::string bytes = "%PDF-1.4\n% receipt " + e["id"].str() + "\n" + std::string(2000, 'x') + "\n%%EOF\n";
    kr::receipts::_file_receipts(*c, {kr::files::in_memory("receipt-" + e["id"].str() + ".pdf", bytes)},
                                 kr::Map{{"receipt_date", e["date"]},
                                         {"vendor", e["payee_vendor"]},
                                         {"amount", e["amount"]},
                                         {"expense_id", e["id"]}});
    ++n;
  }
  c->commit();
  return n;
}

Docs& docs(int orders) {
  static std::map<int, std::unique_ptr<Docs>> made;
  auto& d = made[orders];
  if (!d) {
    d = std::make_unique<Docs>();
    d->biz = std::make_unique<kr::bench::SyntheticBusiness>("money-docs", orders, kr::bench::Records::money);
    d->files = file_receipts(d->biz->db);
    d->server = std::make_unique<kr::bench::Serving>(d->biz->dir, kr::bench::traced(d->biz->db, kr::bench::trace_seen));
  }
  kr::bench::use_data_dir(d->biz->dir);
  return *d;
}

// The two pages, then the frame every page pays without the rows: the
// receipts list and the payments list filtered to nothing.
const char* PAGES[] = {"/receipts", "/expenses", "/receipts?q=no-such-receipt", "/payments?q=no-such-payment"};

void BM_DocPage(benchmark::State& state) {
  Docs& d = docs(static_cast<int>(state.range(1)));
  const std::string path = PAGES[state.range(0)];
  state.SetLabel(path);
  kr::bench::time_get(state, d.server->port(), path);
  state.counters["receipt_files"] = static_cast<double>(d.files);
}

void BM_DocPageBare(benchmark::State& state) {
  Docs& d = docs(static_cast<int>(state.range(1)));
  const std::string path = PAGES[state.range(0)];
  state.SetLabel(path);
  httplib::Client client("127.0.0.1", d.server->port());
  client.Get(path);  // the page's once-per-process work done before the capture
  const auto texts = kr::bench::capture([&] { client.Get(path); });
  kr::bench::run_bare(state, texts, d.biz->db);
}

void BM_StoreSize(benchmark::State& state) {
  Docs& d = docs(static_cast<int>(state.range(0)));
  kr::files::StoreSize got;
  for (auto _ : state) benchmark::DoNotOptimize(got = kr::receipts::store_size());
  state.counters["files"] = static_cast<double>(got.files);
  state.counters["receipt_files"] = static_cast<double>(d.files);
}

void page_args(benchmark::internal::Benchmark* b) {
  for (int orders : {1000, 20000})
    for (int p = 0; p < static_cast<int>(std::size(PAGES)); ++p) b->Args({p, orders});
}
BENCHMARK(BM_DocPage)->Apply(page_args)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_DocPageBare)->Apply(page_args)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_StoreSize)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
