// The apply and trial run of an upload.
//
// (a) The synthetic business with its money records (about 10,000 orders
// at full size) downloaded as the editable workbook and read back, then:
// the rebuild (apply into an empty data folder) with each of its stages
// timed, beside the floor (every tab's rows copied into an empty database
// by hand-written SQL); the trial run of the same upload into empty data;
// and a Merge of 100 changed order rows into the business itself. The same
// again at a tenth of the size. Goals: the rebuild under the 30 s busy
// timeout other request threads wait on; the time per row at full size
// within 1.5 times of that at a tenth.
// (b) A Replace that removes 5,000 price-list prices beside one that
// removes 500, each beside the floor (the same rows deleted one statement
// each by hand): the time per removal at 5,000 within 1.5 times of that at
// 500.
//
//   bench_roundtrip_apply [reps=3] [--sizes 10000,1000] [--prices 5000,500]
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/num.h"
#include "exchange/exporter/editable.h"
#include "exchange/roundtrip/roundtrip.h"
#include "synthetic_business.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
namespace rt = kr::roundtrip;
using kr::bench::Clock;
using kr::bench::Spread;

void line(const std::string& what, const Spread& s) {
  std::printf("  %-48s median %9.1f ms   (p10 %.1f, p90 %.1f; min %.1f, max %.1f)\n", what.c_str(), s.median, s.p10,
              s.p90, s.min, s.max);
}

// `reps` timings of `fn`, each after `setup` (not timed).
Spread timed(int reps, const std::function<void()>& setup, const std::function<void()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < reps; ++i) {
    setup();
    const auto t = Clock::now();
    fn();
    ms.push_back(kr::bench::ms_since(t));
  }
  return kr::bench::spread(ms);
}

size_t rows_of(const rt::UploadData& u) {
  size_t n = 0;
  for (const auto& [tab, rows] : u.tabs) n += rows.size();
  return n;
}

// Every tab's table copied from `source` into the empty database at `target`
// by plain SQL: the bare cost of writing the rows.
void bare_copy(const fs::path& source, const fs::path& target) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(target.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(h, ("ATTACH '" + source.string() + "' AS src").c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(h, "PRAGMA foreign_keys = OFF; BEGIN", nullptr, nullptr, nullptr);
  for (const auto& t : rt::ROUNDTRIP_TABLES) {
    const std::string table = t.table == "price_list_prices" ? "price_list_items" : t.table;
    sqlite3_exec(h, ("INSERT INTO main." + table + " SELECT * FROM src." + table).c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(h, "COMMIT; DETACH src", nullptr, nullptr, nullptr);
  sqlite3_close(h);
}

struct SizeResult {
  double per_row_ms = 0;
};

SizeResult part_a_size(int reps, int n) {
  kr::bench::SyntheticBusiness biz("roundtrip-apply", n, kr::bench::Records::money);
  auto conn = kr::db::connect(biz.db);
  std::printf(" %d orders: %lld customers, %lld order lines, %lld payments, %lld refunds, %lld lots\n", n,
              static_cast<long long>(conn->execute("SELECT COUNT(*) FROM customers").scalar().as_int()),
              static_cast<long long>(conn->execute("SELECT COUNT(*) FROM order_lines").scalar().as_int()),
              static_cast<long long>(conn->execute("SELECT COUNT(*) FROM payments").scalar().as_int()),
              static_cast<long long>(conn->execute("SELECT COUNT(*) FROM refunds").scalar().as_int()),
              static_cast<long long>(conn->execute("SELECT COUNT(*) FROM lots").scalar().as_int()));
  rt::data_id(*conn, true);
  const fs::path book = biz.dir / "book.xlsx";
  kr::exporter::to_editable_xlsx(*conn, book);
  const rt::UploadData read = rt::read_workbook(book).first;
  const size_t rows = rows_of(read);

  // An empty data folder beside it, made once and copied into place per run.
  const fs::path empty_dir = biz.dir / "empty";
  fs::create_directories(empty_dir);
  const fs::path empty_db = empty_dir / "template.db";
  kr::upgrade::init_db(empty_db)->close();
  const fs::path target = empty_dir / "kestrum.db";
  auto fresh = [&] {
    std::error_code ec;
    for (const char* ext : {"", "-wal", "-shm"}) fs::remove(target.string() + ext, ec);
    fs::copy_file(empty_db, target);
  };

  std::unique_ptr<kr::db::Connection> into;
  kr::bench::use_data_dir(empty_dir);
  rt::ApplyTimes stages;
  std::vector<rt::ApplyTimes> all;
  size_t errors = 0;
  auto reopen = [&] {
    into.reset();
    fresh();
    into = kr::upgrade::init_db(target);
  };
  const Spread rebuild = timed(reps, reopen, [&] {
    rt::UploadData up = read;
    const auto said = rt::apply(*into, up, "merge", &stages).errors;
    if (all.empty())
      for (size_t i = 0; i < said.size() && i < 3; ++i) std::printf("  e.g. %s\n", said[i].c_str());
    errors = said.size();
    all.push_back(stages);
  });
  const Spread floor = timed(reps, fresh, [&] { bare_copy(biz.db, target); });
  size_t problems = 0;
  const Spread trial = timed(reps, reopen, [&] {
    rt::UploadData up = read;
    problems = rt::check(*into, up).first.size();
  });
  into.reset();
  kr::bench::use_data_dir(biz.dir);

  std::printf("  %zu rows on the tabs; the rebuild reports %zu messages, the trial run %zu\n", rows, errors, problems);
  line("rebuild: apply into empty data", rebuild);
  auto stage = [&](const char* what, double rt::ApplyTimes::*field) {
    std::vector<double> ms;
    for (const auto& t : all) ms.push_back(t.*field * 1000);
    line(std::string("  ") + what, kr::bench::spread(ms));
  };
  stage("the run (_run)", &rt::ApplyTimes::run);
  stage("the first commit", &rt::ApplyTimes::commit);
  stage("the commission terms", &rt::ApplyTimes::commission);
  stage("the stock-move links", &rt::ApplyTimes::links);
  stage("the up-front moves' links", &rt::ApplyTimes::upfront);
  stage("the second commit", &rt::ApplyTimes::commit_after);
  stage("the movement log", &rt::ApplyTimes::movements);
  line("every tab's rows copied by plain SQL (floor)", floor);
  line("trial run of the same upload into empty data", trial);

  // 100 orders with a changed note, merged into the business itself.
  std::string csv = "order_id,notes\n";
  const auto ids = conn->execute("SELECT order_id FROM orders ORDER BY order_id LIMIT 100").fetchall();
  int round = 0;
  auto orders_csv = [&] {
    std::string text = csv;
    for (const auto& r : ids) text += r[0].str() + ",bench note " + std::to_string(round) + "\n";
    return text;
  };
  rt::UploadData merge;
  const Spread merged = timed(
      reps,
      [&] {
        merge = rt::read_csvs({{"orders.csv", orders_csv(), std::nullopt}}).first;
        ++round;
      },
      [&] { rt::apply(*conn, merge, "merge"); });
  const Spread merged_sql = timed(
      reps, [] {},
      [&] {
        conn->execute("BEGIN IMMEDIATE");
        for (const auto& r : ids) conn->execute("UPDATE orders SET notes = 'x' WHERE order_id = ?", {r[0]});
        conn->commit();
      });
  line("merge of 100 changed orders", merged);
  line("the same 100 updates by plain SQL (floor)", merged_sql);
  std::printf("  rebuild per row %.4f ms; the rebuild is %s the 30 s busy timeout\n", rebuild.median / rows,
              rebuild.median < 30000 ? "under" : "OVER");
  std::fflush(stdout);
  return {rebuild.median / static_cast<double>(rows)};
}

void part_a(int reps, const std::vector<int>& sizes) {
  std::printf("(a) the rebuild, the trial run and a merge of 100 rows\n");
  std::vector<double> per_row;
  for (int n : sizes) per_row.push_back(part_a_size(reps, n).per_row_ms);
  if (per_row.size() == 2)
    std::printf("  time per row at %d orders / at %d: %.2fx (goal: at most 1.5x)\n", sizes[0], sizes[1],
                per_row[0] / per_row[1]);
}

double part_b_size(int reps, int n) {
  kr::bench::EmptyBusiness biz("roundtrip-prices", n);
  auto conn = kr::upgrade::init_db(biz.db);
  auto fill = [&] {
    conn->execute("BEGIN");
    conn->execute("DELETE FROM price_list_items");
    conn->execute("INSERT OR IGNORE INTO price_lists (id, name) VALUES (1, 'Wholesale')");
    for (int i = 0; i <= n; ++i) {
      const std::string sku = "SKU-" + std::to_string(i);
      conn->execute("INSERT OR IGNORE INTO products (sku, product_name) VALUES (?, ?)",
                    {kr::Value(sku), kr::Value(sku)});
      conn->execute("INSERT INTO price_list_items (price_list_id, sku, price) VALUES (1, ?, ?)",
                    {kr::Value(sku), kr::Value(10.0 + i % 50)});
    }
    conn->commit();
  };
  // Only SKU-0 stays on the sheet: the other n are removed.
  const std::string csv = "price_list,sku,price\nWholesale,SKU-0,10\n";
  int64_t removed = 0;
  const Spread replace = timed(reps, fill, [&] {
    rt::UploadData up = rt::read_csvs({{"price_list_prices.csv", csv, std::nullopt}}).first;
    removed = rt::apply(*conn, up, "replace").tables.at(0).second.removed;
  });
  const Spread floor = timed(reps, fill, [&] {
    conn->execute("BEGIN IMMEDIATE");
    for (int i = 1; i <= n; ++i)
      conn->execute("DELETE FROM price_list_items WHERE price_list_id = 1 AND sku = ?",
                    {kr::Value("SKU-" + std::to_string(i))});
    conn->commit();
  });
  std::printf(" %d price-list prices gone from the sheet: %lld removed\n", n, static_cast<long long>(removed));
  line("replace", replace);
  line("the same deletes by plain SQL (floor)", floor);
  return replace.median / n;
}

void part_b(int reps, const std::vector<int>& sizes) {
  std::printf("(b) a Replace removing price-list prices\n");
  std::vector<double> per;
  for (int n : sizes) per.push_back(part_b_size(reps, n));
  if (per.size() == 2)
    std::printf("  time per removal at %d / at %d: %.2fx (goal: at most 1.5x)\n", sizes[0], sizes[1], per[0] / per[1]);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int reps = 3;
  std::vector<int> sizes = {10000, 1000}, prices = {5000, 500};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc)
      sizes = kr::bench::numbers(argv[++i]);
    else if (a == "--prices" && i + 1 < argc)
      prices = kr::bench::numbers(argv[++i]);
    else
      reps = std::stoi(a);
  }
  part_a(reps, sizes);
  part_b(reps, prices);
  return 0;
}
