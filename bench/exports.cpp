// The CSV zip and the COA archive.
//
// (a) GET /export/csv.zip through the real server on loopback, on the
// synthetic business with the money records at 1,000 and 20,000 orders,
// beside db::snapshot of the same file and beside the floor: the bare
// SELECT of each of the 35 sources stepped through SQLite, every column
// read. Ratios, and the growth between the two sizes.
// (b) At the larger size, a second thread commits a small write every
// 10 ms: its longest wait while the zip is built, beside its longest wait
// while nothing is exported and beside the snapshot's own time. Goal: the
// waits during the export exceed the idle ones by no more than the
// snapshot's time (no save waits on the building of the files).
// (c) The COA archive of 200 documents of 5 MB: its time and the growth of
// the peak resident memory of one build (a fresh child), as a multiple of
// the documents' total.
//
//   bench_exports [reps=5] [--sizes 1000,20000] [--docs 200] [--doc-mb 5]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "db/db.h"
#include "exchange/exporter/archives.h"
#include "export_business.h"
#include "files/files.h"
#include "peak_memory.h"
#include "serving.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "timing.h"
#include "upgrade/upgrade.h"
#include "vocab/vocab.h"

namespace {

namespace fs = std::filesystem;
using kr::bench::Clock;
using kr::bench::ms_since;
using kr::bench::Spread;

using kr::bench::line;
using kr::bench::timed;

kr::bench::Served<kr::bench::NoExtras>& business(int orders) { return kr::bench::export_business(orders); }

size_t get_zip(httplib::Client& cli) {
  auto r = cli.Get("/export/csv.zip");
  if (!r || r->status != 200) {
    std::fprintf(stderr, "the CSV zip answered %d\n", r ? r->status : -1);
    std::exit(1);
  }
  return r->body.size();
}

struct Sizes {
  double zip_ms = 0, snapshot_ms = 0;
};

Sizes part_a_one(int reps, int n) {
  auto& s = business(n);
  httplib::Client cli("127.0.0.1", s.server->port());
  cli.set_read_timeout(600, 0);
  size_t bytes = 0;
  const Spread zip = timed(reps, [&] { bytes = get_zip(cli); });
  auto conn = kr::db::connect(s.business->db);
  const Spread snap = timed(reps, [&] { kr::db::snapshot(*conn).reset(); });
  kr::testing::BareStatements bare(*conn, [&] {
    for (const auto& [title, source] : kr::vocab::EXPORT_TABLES)
      conn->execute("SELECT * FROM " + kr::db::quote_ident(source)).fetchall();
  });
  if (!bare.error().empty()) std::printf("  (a bare statement failed: %s)\n", bare.error().c_str());
  const Spread floor = timed(reps, [&] { bare.run(); });
  std::printf(" %d orders: %.1f MB zip\n", n, static_cast<double>(bytes) / 1048576.0);
  line("GET /export/csv.zip (served on loopback)", zip);
  line("db::snapshot of the same file", snap);
  line("bare SELECT of the 35 sources (floor)", floor);
  std::printf("  ratio zip / floor: %.1f   zip / snapshot: %.1f\n", zip.median / floor.median,
              zip.median / snap.median);
  return {zip.median, snap.median};
}

// The longest commit wait of a writer saving every 10 ms while `during`
// runs (or for `idle_ms` when it is empty).
double longest_wait(const fs::path& db, const std::function<void()>& during, double idle_ms) {
  std::atomic<bool> stop{false};
  double longest = 0;
  std::thread writer([&] {
    auto c = kr::db::connect(db);
    int i = 0;
    while (!stop) {
      const auto t = Clock::now();
      c->execute("INSERT INTO meta (k, v) VALUES ('bench_write', ?) ON CONFLICT(k) DO UPDATE SET v = excluded.v",
                 {kr::Value(static_cast<int64_t>(++i))});
      c->commit();
      longest = std::max(longest, ms_since(t));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  if (during)
    during();
  else
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(idle_ms));
  stop = true;
  writer.join();
  return longest;
}

void part_b(int reps, int n, const Sizes& sizes) {
  std::printf("(b) a writer committing every 10 ms, %d orders\n", n);
  auto& s = business(n);
  httplib::Client cli("127.0.0.1", s.server->port());
  cli.set_read_timeout(600, 0);
  std::vector<double> busy, idle;
  for (int i = 0; i < reps; ++i) {
    busy.push_back(longest_wait(
        s.business->db, [&] { get_zip(cli); }, 0));
    idle.push_back(longest_wait(s.business->db, {}, sizes.zip_ms));
  }
  const Spread b = kr::bench::spread(busy), d = kr::bench::spread(idle);
  line("writer's longest wait during the export", b);
  line("writer's longest wait with no export", d);
  std::printf("  snapshot's own time: %.1f ms; excess of the waits %.1f ms (%s the snapshot's time)\n",
              sizes.snapshot_ms, b.median - d.median, b.median - d.median <= sizes.snapshot_ms ? "within" : "OVER");
}

void part_c(int reps, int docs, int mb) {
  std::printf("(c) the COA archive of %d documents of %d MB\n", docs, mb);
  kr::bench::EmptyBusiness biz("exports-coa", docs);
  kr::upgrade::init_db(biz.db)->close();
  auto conn = kr::db::connect(biz.db);
  const fs::path store = biz.dir / "COAs";
  std::mt19937_64 rng(7);
  std::string bytes(static_cast<size_t>(mb) * 1048576, '\0');
  for (int i = 0; i < docs; ++i) {
    // Random bytes, as a scanned PDF's compressed streams are: deflate can't
    // shrink them.
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      const uint64_t r = rng();
      std::memcpy(bytes.data() + at, &r, 8);
    }
    const std::string lot = "L" + std::to_string(i % 20), name = lot + "/doc" + std::to_string(i) + ".pdf";
    fs::create_directories(store / lot);
    std::ofstream(store / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    conn->execute("INSERT INTO coa_files (lot_id, filename, stored_name, sha256, uploaded_at) VALUES (?, ?, ?, 'h', ?)",
                  {kr::Value(lot), kr::Value("coa.pdf"), kr::Value(name), kr::Value(kr::clock::now_iso())});
  }
  conn->commit();
  bytes = std::string();
  const Spread t = timed(reps, [&] { kr::exporter::coa_documents_zip(*conn); });
  line("coa_documents_zip", t);
  const double kib = kr::bench::peak_growth_kib([&] {
    auto c = kr::db::connect(biz.db);
    kr::exporter::coa_documents_zip(*c);
  });
  const double total_kib = static_cast<double>(docs) * mb * 1024;
  std::printf("  peak memory growth of one build: %.0f MB, %.2f times the documents' %.0f MB\n", kib / 1024,
              kib / total_kib, total_kib / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5, docs = 200, mb = 5;
  std::vector<int> sizes{1000, 20000};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc)
      sizes = kr::bench::numbers(argv[++i]);
    else if (a == "--docs" && i + 1 < argc)
      docs = std::stoi(argv[++i]);
    else if (a == "--doc-mb" && i + 1 < argc)
      mb = std::stoi(argv[++i]);
    else
      reps = std::stoi(a);
  }
  std::printf("(a) the CSV zip through the server beside the snapshot and the bare reads\n");
  std::vector<Sizes> got;
  for (int n : sizes) got.push_back(part_a_one(reps, n));
  if (got.size() >= 2)
    std::printf("  growth from %d to %d orders: zip x%.1f, snapshot x%.1f\n", sizes.front(), sizes.back(),
                got.back().zip_ms / got.front().zip_ms, got.back().snapshot_ms / got.front().snapshot_ms);
  part_b(reps, sizes.back(), got.back());
  part_c(std::min(reps, 3), docs, mb);
  kr::bench::stop_serving();
  return 0;
}
