// The full export workbook.
//
// GET /export/xlsx through the real server on loopback, on the synthetic
// business with the money records at 1,000 and 20,000 orders, beside the
// floor: the bare statements it rests on stepped through SQLite on the same
// file (the P&L and the two splits for every period, and the SELECT of each
// of the 35 sources, every column read), and beside db::snapshot of the
// file. The build split by stage on one copy: the snapshot, the money
// reports, the 35 reads, and what is left for the writer. The peak resident
// memory of one build (a fresh child) and the formats the writer made.
// Bounds: the same number of formats at both sizes (one per distinct look),
// and the peak memory growing far less than the rows.
//
//   bench_export_workbook [reps=5] [--sizes 1000,20000]
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "calc/reports/pnl.h"
#include "calc/reports/splits.h"
#include "db/db.h"
#include "exchange/exporter/fetch.h"
#include "exchange/exporter/workbook.h"
#include "export_business.h"
#include "peak_memory.h"
#include "serving.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "timing.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace {

using kr::bench::Spread;

using kr::bench::line;
using kr::bench::timed;

kr::bench::Served<kr::bench::NoExtras>& business(int orders) { return kr::bench::export_business(orders); }

// The periods of the split sheets, as the export picks them.
std::vector<kr::calc::Window> periods(kr::db::Connection& c) {
  std::vector<kr::calc::Window> out{{}};
  for (const auto& r : c.execute("SELECT substr(order_date, 1, 4) AS y FROM orders WHERE status IS NOT 'Cancelled' "
                                 "AND order_date GLOB '[12][0-9][0-9][0-9]*' UNION SELECT substr(date, 1, 4) FROM "
                                 "payments WHERE date GLOB '[12][0-9][0-9][0-9]*' ORDER BY y DESC")) {
    const std::string y = r[0].str();
    out.push_back({y + "-01-01", y + "-12-31"});
  }
  return out;
}

void reports(kr::db::Connection& c) {
  kr::calc::pnl(c);
  for (const auto& w : periods(c)) kr::calc::pnl_by_method(c, w, std::numeric_limits<int>::max());
  for (const auto& w : periods(c)) kr::calc::pnl_by_store(c, w);
}

void reads(kr::db::Connection& c) {
  for (const auto& [title, source] : kr::vocab::EXPORT_TABLES) kr::exporter::_fetch(c, source);
  kr::exporter::_fetch(c, "import_reconciliation");
}

struct Result {
  double ms = 0, kib = 0;
  size_t formats = 0;
};

Result one_size(int reps, int n) {
  auto& s = business(n);
  httplib::Client cli("127.0.0.1", s.server->port());
  cli.set_read_timeout(600, 0);
  size_t bytes = 0;
  const Spread served = timed(reps, [&] {
    auto r = cli.Get("/export/xlsx");
    if (!r || r->status != 200) {
      std::fprintf(stderr, "the full export answered %d\n", r ? r->status : -1);
      std::exit(1);
    }
    bytes = r->body.size();
  });
  auto conn = kr::db::connect(s.business->db);
  kr::wording::RequestScope scope([&]() -> kr::db::Connection& { return *conn; });
  const Spread snap = timed(reps, [&] { kr::db::snapshot(*conn).reset(); });
  kr::testing::BareStatements bare(*conn, [&] {
    reports(*conn);
    for (const auto& [title, source] : kr::vocab::EXPORT_TABLES)
      conn->execute("SELECT * FROM " + kr::db::quote_ident(source)).fetchall();
  });
  if (!bare.error().empty()) std::printf("  (a bare statement failed: %s)\n", bare.error().c_str());
  const Spread floor = timed(reps, [&] { bare.run(); });

  // The build by stage. On a copy kept between runs the slow views are
  // worked out once; a fresh copy, as every export takes, pays for them.
  auto copy = kr::db::snapshot(*conn);
  const Spread money = timed(reps, [&] { reports(*copy); });
  const Spread fetched = timed(reps, [&] { reads(*copy); });
  const Spread fresh = timed(reps, [&] {
    auto c = kr::db::snapshot(*conn);
    reports(*c);
    reads(*c);
  });
  kr::exporter::BookReport report;
  const Spread whole = timed(reps, [&] { kr::exporter::to_xlsx(*conn, &report); });

  const double kib = kr::bench::peak_growth_kib([&] {
    auto c = kr::db::connect(s.business->db);
    kr::wording::RequestScope own([&]() -> kr::db::Connection& { return *c; });
    kr::exporter::to_xlsx(*c);
  });
  const long orders = conn->execute("SELECT COUNT(*) FROM orders").scalar().as_int();
  const long lines = conn->execute("SELECT COUNT(*) FROM order_lines").scalar().as_int();
  std::printf(" %d orders (%ld orders, %ld lines stored, a %.1f MB file): %.1f MB workbook, %zu sheets\n", n, orders,
              lines, static_cast<double>(std::filesystem::file_size(s.business->db)) / 1048576.0,
              static_cast<double>(bytes) / 1048576.0, report.sheets.size());
  line("GET /export/xlsx (served on loopback)", served);
  line("bare statements: P&L, splits, 35 SELECTs (floor)", floor);
  line("db::snapshot of the same file", snap);
  line("to_xlsx called directly", whole);
  line("  stage: P&L and both splits, every period (warm copy)", money);
  line("  stage: the 36 reads (_fetch, warm copy)", fetched);
  line("  stage: a fresh copy, the money reports and the reads", fresh);
  std::printf("  %-52s median %9.1f ms\n", "  stage: the writer (whole less the fresh-copy reads)",
              whole.median - fresh.median);
  std::printf("  ratio served / floor: %.1f   served / (floor + snapshot): %.1f\n", served.median / floor.median,
              served.median / (floor.median + snap.median));
  std::printf("  peak memory growth of one build: %.1f MB; formats made: %zu\n", kib / 1024, report.formats);
  return {served.median, kib, report.formats};
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  std::vector<int> sizes{1000, 20000};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc)
      sizes = kr::bench::numbers(argv[++i]);
    else
      reps = std::stoi(a);
  }
  std::printf("the full export workbook through the server beside the bare statements it rests on\n");
  std::vector<Result> got;
  for (int n : sizes) got.push_back(one_size(reps, n));
  if (got.size() >= 2) {
    const Result &a = got.front(), &b = got.back();
    std::printf("  growth from %d to %d orders: time x%.1f, peak memory x%.1f, formats %zu and %zu (%s)\n",
                sizes.front(), sizes.back(), b.ms / a.ms, b.kib / a.kib, a.formats, b.formats,
                a.formats == b.formats ? "the same" : "DIFFERENT");
  }
  kr::bench::stop_serving();
  return 0;
}
