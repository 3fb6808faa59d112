// The comparison of an upload with the live data.
//
// (a) diff of an unedited own download of the synthetic business at 1,000,
// 5,000 and 20,000 orders, beside read_workbook of the same file and beside the
// floor: each tab's stored rows selected bare through SQLite, every column
// read. The comparison should take no longer than the reading, and its
// ratio to the bare reads should grow by no more than 2x between sizes.
// Then the same for a download whose order lines tab is full (199,999
// lines: the most a tab holds below its header). A download larger than an
// upload may be is refused by read_workbook; its upload is then made from
// the stored rows through _read_rows, as the reader would make it.
// (b) payments rows with a blank id on one order against as many stored
// payments of that order (the upload in the reverse order), at 25,000 and
// 50,000: twice the rows should take at most 2.5 times as long.
//
//   bench_roundtrip_diff [reps=5] [--sizes 1000,5000,20000] [--lines 199999] [--payments 25000,50000]
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bare_steps.h"
#include "core/num.h"
#include "exchange/exporter/editable.h"
#include "exchange/roundtrip/roundtrip.h"
#include "stored_rows.h"
#include "synthetic_business.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
namespace rt = kr::roundtrip;
using kr::bench::Clock;
using kr::bench::Spread;

void keep(size_t v) {
  static volatile size_t sink;
  sink = v;
  (void)sink;
}

Spread timed(int reps, const std::function<void()>& fn) {
  fn();  // warm
  std::vector<double> ms;
  for (int i = 0; i < reps; ++i) {
    const auto t = Clock::now();
    fn();
    ms.push_back(kr::bench::ms_since(t));
  }
  return kr::bench::spread(ms);
}

void line(const std::string& what, const Spread& s) {
  std::printf("  %-46s median %9.1f ms   (p10 %.1f, p90 %.1f; min %.1f, max %.1f)\n", what.c_str(), s.median, s.p10,
              s.p90, s.min, s.max);
}

// The tabs' stored rows selected bare, every column read.
void bare_reads(const fs::path& db, const std::vector<std::string>& tabs) { keep(kr::bench::bare_reads(db, tabs)); }

std::vector<std::string> every_tab() {
  std::vector<std::string> out;
  for (const auto& t : rt::ROUNDTRIP_TABLES) out.push_back(t.table);
  return out;
}

// The upload an unedited download reads back as, made from the stored rows
// the way the reader makes it (each tab beside its copy as downloaded),
// for downloads larger than an upload may be.
rt::UploadData upload_of(kr::db::Connection& conn) {
  rt::UploadData data;
  rt::Notes notes;
  for (const auto& t : rt::ROUNDTRIP_TABLES) {
    rt::RawRows raw;
    rt::RawRow head{0, {}};
    for (const auto& c : rt::sheet_columns(t.table)) head.cells.emplace_back(c);
    raw.push_back(head);
    int64_t i = 0;
    for (const auto& r : rt::sheet_rows(conn, t.table)) {
      rt::RawRow row{++i, {}};
      for (const auto& v : r.values()) row.cells.push_back(kr::sheet::cell_of(v));
      raw.push_back(std::move(row));
    }
    rt::RawRows copy = raw;
    rt::_read_rows(t.table, std::move(raw), data, notes, std::nullopt, {}, std::move(copy));
  }
  data.from = rt::data_id(conn, false);
  return data;
}

// Reads, compares and checks an unedited download: it must change nothing.
double compare_download(const std::string& what, kr::db::Connection& conn, const fs::path& db, const fs::path& book,
                        int reps) {
  std::printf(" %s\n", what.c_str());
  rt::UploadData upload;
  try {
    const Spread read = timed(reps, [&] { keep(rt::read_workbook(book).first.tabs.size()); });
    upload = rt::read_workbook(book).first;
    line("read_workbook (reference)", read);
  } catch (const std::exception& e) {
    std::printf("  read_workbook refuses the file (%s): the upload is made from the stored rows\n", e.what());
    const Spread made = timed(reps, [&] { keep(upload_of(conn).tabs.size()); });
    upload = upload_of(conn);
    line("the same upload made without a file", made);
  }
  size_t rows = 0;
  for (const auto& [tab, list] : upload.tabs) rows += list.size();
  bool changes = false;
  const Spread compare = timed(reps, [&] { changes = rt::has_changes(rt::diff(conn, upload)); });
  const Spread bare = timed(reps, [&] { bare_reads(db, every_tab()); });
  std::printf("  %zu rows on the tabs; the comparison finds %s\n", rows, changes ? "CHANGES (wrong)" : "no change");
  line("diff", compare);
  line("each tab's stored rows selected bare (floor)", bare);
  std::printf("  diff / floor %.1f\n", compare.median / bare.median);
  std::fflush(stdout);
  return compare.median / bare.median;
}

void part_a(int reps, const std::vector<int>& sizes, int lines) {
  std::printf("(a) diff of an unedited own download beside reading it and the bare reads\n");
  std::vector<double> ratios;
  for (int n : sizes) {
    kr::bench::SyntheticBusiness biz("roundtrip-diff", n);
    auto conn = kr::db::connect(biz.db);
    const fs::path book = biz.dir / "book.xlsx";
    rt::data_id(*conn, true);
    kr::exporter::to_editable_xlsx(*conn, book);
    ratios.push_back(compare_download(std::to_string(n) + " orders", *conn, biz.db, book, reps));
  }
  if (ratios.size() >= 2)
    std::printf("  growth of diff / floor from %d to %d orders: %.2fx (goal: at most 2x)\n", sizes.front(),
                sizes.back(), ratios.back() / ratios.front());
  if (lines <= 0) return;
  kr::bench::SyntheticBusiness biz("roundtrip-lines", 1000);
  auto conn = kr::db::connect(biz.db);
  // More lines on the same orders, copied from those there, up to `lines`.
  conn->execute("BEGIN");
  while (conn->execute("SELECT COUNT(*) FROM order_lines").scalar().as_int() < lines)
    conn->execute(
        "INSERT INTO order_lines (order_id, sku, lot_id, quantity, price_override, price_list_price, notes) "
        "SELECT order_id, sku, lot_id, quantity, price_override, price_list_price, notes FROM order_lines LIMIT ?",
        {kr::Value(static_cast<int64_t>(lines) - conn->execute("SELECT COUNT(*) FROM order_lines").scalar().as_int())});
  conn->commit();
  const fs::path book = biz.dir / "book.xlsx";
  rt::data_id(*conn, true);
  kr::exporter::to_editable_xlsx(*conn, book);
  compare_download(std::to_string(lines) + " order lines (1,000 orders)", *conn, biz.db, book, reps);
}

void part_b(int reps, const std::vector<int>& sizes) {
  std::printf("(b) payments with a blank id on one order against as many stored\n");
  std::vector<double> medians;
  for (int n : sizes) {
    kr::bench::EmptyBusiness biz("roundtrip-pay", n);
    auto conn = kr::upgrade::init_db(biz.db);
    conn->execute("BEGIN");
    conn->execute("INSERT INTO orders (order_id, order_date) VALUES ('ORD-1', '2026-01-02')");
    std::string csv = "id,order_id,date,amount,method\r\n";
    for (int i = 0; i < n; ++i)
      conn->execute("INSERT INTO payments (order_id, date, amount, method) VALUES ('ORD-1', '2026-01-02', ?, 'Zelle')",
                    {kr::Value(10.0 + i / 100.0)});
    for (int i = n - 1; i >= 0; --i) csv += ",ORD-1,2026-01-02," + kr::num::repr(10.0 + i / 100.0) + ",Zelle\r\n";
    conn->commit();
    auto upload = rt::read_csvs({{"payments.csv", csv, std::nullopt}}).first;
    int64_t unchanged = 0;
    const Spread compare = timed(reps, [&] { unchanged = rt::diff(*conn, upload).tabs.at(0).unchanged; });
    const Spread bare = timed(reps, [&] { bare_reads(biz.db, {"payments"}); });
    std::printf(" %d rows against %d stored: %lld found as stored\n", n, n, static_cast<long long>(unchanged));
    line("diff", compare);
    line("the stored payments selected bare (floor)", bare);
    medians.push_back(compare.median);
  }
  if (medians.size() == 2)
    std::printf("  %d rows take %.2fx the time of %d (goal: at most 2.5x)\n", sizes[1], medians[1] / medians[0],
                sizes[0]);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int reps = 5, lines = 199999;
  std::vector<int> sizes = {1000, 5000, 20000}, payments = {25000, 50000};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc)
      sizes = kr::bench::numbers(argv[++i]);
    else if (a == "--lines" && i + 1 < argc)
      lines = std::stoi(argv[++i]);
    else if (a == "--payments" && i + 1 < argc)
      payments = kr::bench::numbers(argv[++i]);
    else
      reps = std::stoi(a);
  }
  part_a(reps, sizes, lines);
  part_b(reps, payments);
  return 0;
}
