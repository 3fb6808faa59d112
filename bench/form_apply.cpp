// Applying a form export: 2,000 orders on 20 forms, 500 of them with a
// 100 KB screenshot, brought into the synthetic business at 1,000 and 20,000
// orders in one transaction under the write lock (then the movement
// rebuild), beside the same export without screenshots and beside the bare
// statements of the run (captured, bound and stepped again inside one
// transaction: the floor). A second connection writes a row every 5 ms the
// whole time and records each wait for the lock. Reported per size: the
// total, the time the lock was held (goal: well under the 30 s busy timeout
// the writer waits on; past 20 s is a warning) and the writer's longest
// wait; the slowest statement kinds of one run; then the growth between
// the two sizes.
//
//   bench_form_apply [reps=3] [--sizes 1000,20000]
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "exchange/archive/zip_writer.h"
#include "exchange/forms/lines.h"
#include "exchange/jotform/jotform.h"
#include "files/files.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
namespace jf = kr::jotform;
using kr::bench::Clock;
using kr::bench::Spread;

constexpr int FORMS = 20, ROWS = 100, SHOTS = 500, SHOT_BYTES = 100 * 1024;

void line(const std::string& what, const Spread& s) {
  std::printf("  %-46s median %9.1f ms   (p10 %.1f, p90 %.1f; min %.1f, max %.1f)\n", what.c_str(), s.median, s.p10,
              s.p90, s.min, s.max);
}

std::string folder_of(int f) { return "Form_" + std::to_string(f) + "_10000000000" + std::to_string(10 + f); }

// The export: every row a new buyer ordering two products by name; the
// first SHOTS rows with a screenshot each (random bytes after the PNG
// signature, so the zip can't shrink them).
void write_export(const fs::path& path, const std::vector<std::string>& names, bool shots) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  std::mt19937 rng(7);
  {
    kr::archive::FdSink sink(fd);
    kr::archive::ZipWriter zip(sink);
    for (int f = 0; f < FORMS; ++f) {
      std::string csv =
          "Submission ID,Submission Date,Product List,E-mail,First Name,Upload proof of payment,Payment Type\n";
      for (int r = 0; r < ROWS; ++r) {
        const int n = f * ROWS + r;
        const std::string sid = std::to_string(900000 + n);
        const bool shot = shots && n < SHOTS;
        csv += sid + ",2026-0" + std::to_string(1 + r % 9) + "-1" + std::to_string(r % 10) + ",\"" +
               names[n % names.size()] + " (Amount: 12.50, Quantity: 2) " + names[(n + 7) % names.size()] +
               " (Amount: 30, Quantity: 1)\",apply" + std::to_string(n) + "@bench.example,Buyer," +
               (shot ? "https://jf/u/p" + sid + ".png" : "") + ",Zelle\n";
        if (shot) {
          std::string png = "\x89PNG\r\n\x1a\n";
          png.resize(SHOT_BYTES);
          for (size_t i = 8; i < png.size(); ++i) png[i] = static_cast<char>(rng());
          zip.add_bytes(folder_of(f) + "/uploads_" + sid + "/p" + sid + ".png", png, 0);
        }
      }
      zip.add_bytes(folder_of(f) + "/s.csv", csv, 0);
    }
    zip.finish();
  }
  ::close(fd);
}

// A writer on its own connection: a row every 5 ms under the write lock,
// each wait for the lock kept.
struct Writer {
  explicit Writer(const fs::path& db)
      : thread([this, db] {
          auto c = kr::db::connect(db);
          while (!stop) {
            const auto t = Clock::now();
            try {
              kr::db::_write_lock(*c);
              c->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('bench_writer', 'x')");
              c->commit();
            } catch (const kr::db::OperationalError&) {
              // The busy timeout ran out: what every other writer would answer.
              ++gave_up;
            }
            longest = std::max(longest.load(), kr::bench::ms_since(t));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~Writer() {
    stop = true;
    thread.join();
  }
  std::atomic<bool> stop{false};
  std::atomic<double> longest{0};
  std::atomic<int> gave_up{0};
  std::thread thread;
};

struct Times {
  std::vector<double> total, held, wait;
  int64_t orders = 0, proofs = 0;
  int gave_up = 0;
};

// One size, one export: `reps` applies, each into a fresh copy of the
// business with the writer going.
void applies(int reps, kr::bench::SyntheticBusiness& biz, const fs::path& zip, Times& out) {
  const auto forms = jf::read_export(zip);
  const fs::path run_dir = biz.dir / "run";
  for (int r = 0; r < reps; ++r) {
    fs::remove_all(run_dir);
    fs::create_directories(run_dir);
    fs::copy_file(biz.db, run_dir / "kestrum.db");
    kr::files::UseRoots roots(kr::files::Roots::in_data_folder(run_dir));
    auto conn = kr::db::connect(run_dir / "kestrum.db");
    kr::forms::Counts got;
    Writer writer(run_dir / "kestrum.db");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t = Clock::now();
    jf::import_in_one_go(*conn, zip, forms, {}, got);
    out.held.push_back(kr::bench::ms_since(t));
    jf::rebuild_movements(*conn, got);
    out.total.push_back(kr::bench::ms_since(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out.wait.push_back(writer.longest);
    out.gave_up += writer.gave_up;
    out.orders = got.orders;
    out.proofs = got.proofs;
  }
}

// Where the run's time goes in SQLite: the statement kinds that took
// longest in one run (rolled back), with how often each ran.
std::map<std::string, std::pair<double, int>>* profile = nullptr;

void slowest_statements(kr::db::Connection& conn, const fs::path& zip,
                        const std::vector<kr::forms::ExportForm>& forms) {
  std::map<std::string, std::pair<double, int>> by;
  profile = &by;
  sqlite3_trace_v2(
      conn.handle(), SQLITE_TRACE_PROFILE,
      [](unsigned, void*, void* stmt, void* ns) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        auto& e = (*profile)[std::string(sql ? sql : "").substr(0, 100)];
        e.first += static_cast<double>(*static_cast<sqlite3_int64*>(ns)) / 1e6;
        ++e.second;
        return 0;
      },
      nullptr);
  kr::db::_write_lock(conn);
  jf::import_forms(conn, zip, forms);
  conn.rollback();
  sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
  profile = nullptr;
  std::vector<std::pair<double, std::string>> top;
  for (const auto& [sql, e] : by) {
    std::string one_line = sql;
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    top.emplace_back(e.first, one_line + " (x" + std::to_string(e.second) + ")");
  }
  std::sort(top.rbegin(), top.rend());
  std::printf("  slowest statement kinds of one run:\n");
  for (size_t i = 0; i < top.size() && i < 5; ++i)
    std::printf("    %8.0f ms  %s\n", top[i].first, top[i].second.c_str());
}

// The run's statements captured once, then stepped bare in a transaction
// rolled back each time.
Spread bare(int reps, kr::bench::SyntheticBusiness& biz, const fs::path& zip, size_t& statements) {
  const auto forms = jf::read_export(zip);
  const fs::path run_dir = biz.dir / "bare";
  fs::remove_all(run_dir);
  fs::create_directories(run_dir);
  fs::copy_file(biz.db, run_dir / "kestrum.db");
  kr::files::UseRoots roots(kr::files::Roots::in_data_folder(run_dir));
  auto conn = kr::db::connect(run_dir / "kestrum.db");
  kr::testing::BareStatements floor(
      *conn,
      [&] {
        kr::db::_write_lock(*conn);
        jf::import_forms(*conn, zip, forms);
        conn->rollback();
      },
      true);
  statements = floor.size();
  slowest_statements(*conn, zip, forms);
  if (!floor.error().empty()) std::printf("  bare statements: %s\n", floor.error().c_str());
  double sink = 0;
  std::vector<double> ms = kr::bench::repeat(reps, [&] { sink += floor.run_in_transaction(false); });
  if (sink == 12345.678) std::printf(" ");
  return kr::bench::spread(ms);
}

struct SizeFigures {
  double with_shots = 0, without = 0, floor = 0;
};

SizeFigures one_size(int reps, int n) {
  kr::bench::SyntheticBusiness biz("form-apply", n);
  std::vector<std::string> names;
  {
    auto c = kr::db::connect(biz.db);
    for (const auto& row : c->execute("SELECT sku, product_name FROM products WHERE product_type = 'Vial' ORDER BY sku "
                                      "LIMIT 40")) {
      names.push_back(row[1].str());
      kr::forms::remember(*c, kr::forms::name_key(row[1].str()), row[0].str(), false);
    }
    c->commit();
  }
  const fs::path shots = biz.dir / "shots.zip", plain = biz.dir / "plain.zip";
  write_export(shots, names, true);
  write_export(plain, names, false);
  std::printf(" %d orders in the business; export %.1f MB with screenshots, %.1f MB without\n", n,
              static_cast<double>(fs::file_size(shots)) / 1e6, static_cast<double>(fs::file_size(plain)) / 1e6);
  SizeFigures fig;
  for (const auto& [label, zip] : {std::pair{"with 500 screenshots", shots}, std::pair{"without screenshots", plain}}) {
    Times t;
    applies(reps, biz, zip, t);
    std::printf(" %s: %lld orders, %lld screenshots\n", label, static_cast<long long>(t.orders),
                static_cast<long long>(t.proofs));
    line("total (import, commit, movement rebuild)", kr::bench::spread(t.total));
    const Spread held = kr::bench::spread(t.held);
    line("write lock held", held);
    line("the writer's longest wait for the lock", kr::bench::spread(t.wait));
    if (held.max > 20000) std::printf("  WARNING: the lock was held past 20 s\n");
    if (t.gave_up) std::printf("  WARNING: the writer gave up %d times at the busy timeout\n", t.gave_up);
    (zip == shots ? fig.with_shots : fig.without) = kr::bench::spread(t.total).median;
  }
  size_t statements = 0;
  const Spread floor = bare(reps, biz, plain, statements);
  line("bare statements of the run (" + std::to_string(statements) + ")", floor);
  fig.floor = floor.median;
  return fig;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int reps = 3;
  std::vector<int> sizes = {1000, 20000};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc)
      sizes = kr::bench::numbers(argv[++i]);
    else
      reps = std::stoi(a);
  }
  std::vector<SizeFigures> figs;
  for (int n : sizes) figs.push_back(one_size(reps, n));
  if (figs.size() == 2)
    std::printf(" growth from %d to %d orders: %.2fx with screenshots, %.2fx without, %.2fx bare\n", sizes[0], sizes[1],
                figs[1].with_shots / figs[0].with_shots, figs[1].without / figs[0].without,
                figs[1].floor / figs[0].floor);
  return 0;
}
