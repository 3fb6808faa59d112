// The full backup and the snapshot, each beside a reference doing the same
// work in the same run.
//
// 1. The full backup of a database with packing photos, beside Debian's
//    `zip -6 -r` over the same files and the floor (the same bytes through
//    zlib's deflate at level 6, read from their files, nothing written):
//    wall time, and the peak resident memory of the backup.
// 2. A snapshot of a big database while a writer commits every 100 ms,
//    beside SQLite's online backup of the same file in one step: the copy's
//    time and the writer's longest wait for its commit.
//
// Notes. The snapshot holds a read lock on the file for as long as its copy
// takes, so a writer's commit waits about that long: on this machine about
// one second per GiB (the online backup, which walks the pages, three), so
// the wait would pass the 30-second busy timeout at a database of about 30
// GiB (10 GiB with the online backup). The program prints that size for
// the machine it runs on.
//
// Usage: bench_backups_full [REPS] [DB_MB] [PHOTO_MB] [SNAPSHOT_DB_MB]
// (defaults 3, 200, 3072, 1024). The files are made in KR_BENCH_DIR (else
// the system's temporary folder) and removed at the end.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backups/backups.h"
#include "backups/full_backup.h"
#include "big_database.h"
#include "db/connection.h"
#include "exchange/archive/zip_writer.h"
#include "paths/paths.h"
#include "peak_memory.h"
#include "timing.h"

namespace fs = std::filesystem;
using kr::bench::Clock;
using kr::bench::ms_since;

namespace {

void print(const char* what, const std::vector<double>& ms) {
  auto s = kr::bench::spread(ms);
  std::printf("  %-44s median %9.1f ms   min %9.1f   max %9.1f\n", what, s.median, s.min, s.max);
}

// Photos of about 3 MiB each, as incompressible as real JPEGs.
void make_photos(const fs::path& dir, int mb) {
  fs::create_directories(dir);
  std::mt19937_64 gen(42);
  std::vector<uint64_t> buf(3 * 1024 * 1024 / 8);
  for (int i = 0; i * 3 < mb; ++i) {
    for (auto& w : buf) w = gen();
    FILE* f = std::fopen((dir / ("photo-" + std::to_string(i) + ".jpg")).c_str(), "wb");
    std::fwrite(buf.data(), 8, buf.size(), f);
    std::fclose(f);
  }
}

// The floor: every byte of the files read and deflated at level 6.
void deflate_files(const std::vector<fs::path>& files) {
  std::vector<char> in(64 * 1024), out(64 * 1024);
  for (const auto& p : files) {
    int fd = ::open(p.c_str(), O_RDONLY);
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    ssize_t n;
    do {
      n = ::read(fd, in.data(), in.size());
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(std::max<ssize_t>(n, 0));
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, n > 0 ? Z_NO_FLUSH : Z_FINISH);
      } while (z.avail_out == 0);
    } while (n > 0);
    deflateEnd(&z);
    ::close(fd);
  }
}

void our_backup(const fs::path& out) {
  int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  kr::archive::FdSink sink(fd);
  kr::backups::write_archive(sink);
  ::close(fd);
}

void full_backup(const fs::path& root, int reps, int db_mb, int photo_mb) {
  const fs::path data = root / "data";
  ::setenv("KR_DATA_DIR", data.c_str(), 1);
  ::setenv("KR_COA_DIR", (root / "COAs").c_str(), 1);
  ::setenv("KR_RECEIPT_DIR", (root / "Receipts").c_str(), 1);
  ::setenv("KR_PHOTO_DIR", (root / "Packing photos").c_str(), 1);
  kr::paths::load();
  kr::paths::ensure_dirs();
  auto t = Clock::now();
  kr::bench::make_big_database(kr::paths::db_path(), db_mb);
  make_photos(kr::paths::photo_dir(), photo_mb);
  std::printf("full backup: %.0f MiB database, %d MiB of photos (made in %.1f s)\n",
              fs::file_size(kr::paths::db_path()) / 1048576.0, photo_mb, ms_since(t) / 1000);
  std::vector<fs::path> files = {kr::paths::db_path()};
  for (const auto& e : fs::directory_iterator(kr::paths::photo_dir())) files.push_back(e.path());

  std::vector<double> ours, zip, floor;
  for (int r = 0; r < reps; ++r) {
    t = Clock::now();
    our_backup(root / "ours.zip");
    ours.push_back(ms_since(t));
    fs::remove(root / "ref.zip");
    const std::string cmd = "cd '" + root.string() + "' && zip -6 -r -q ref.zip data/kestrum.db 'Packing photos'";
    t = Clock::now();
    if (std::system(cmd.c_str()) != 0) std::printf("  zip failed\n");
    zip.push_back(ms_since(t));
    t = Clock::now();
    deflate_files(files);
    floor.push_back(ms_since(t));
  }
  print("ours: write_archive (copy, strip, zip)", ours);
  print("reference: zip -6 -r", zip);
  print("floor: zlib deflate -6 of the same files", floor);
  std::printf("  sizes: ours %.1f MiB, zip %.1f MiB\n", fs::file_size(root / "ours.zip") / 1048576.0,
              fs::file_size(root / "ref.zip") / 1048576.0);
  const double kib = kr::bench::peak_growth_kib([&] { our_backup(root / "ours-mem.zip"); });
  std::printf("  peak resident memory growth of one backup: %.1f MiB\n", kib / 1024);
  fs::remove_all(data / "backups");
  fs::remove(root / "ours.zip");
  fs::remove(root / "ours-mem.zip");
  fs::remove(root / "ref.zip");
  fs::remove_all(kr::paths::photo_dir());
}

// A writer that commits a small change every 100 ms and notes its longest
// wait for a commit.
struct Writer {
  explicit Writer(const fs::path& file) : file(file), thread([this] { run(); }) {}
  ~Writer() {
    stop = true;
    thread.join();
  }
  void run() {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_busy_timeout(db, 30000);
    while (!stop) {
      auto t = Clock::now();
      sqlite3_exec(db, "INSERT INTO meta (k, v) VALUES (hex(randomblob(8)), 'tick')", nullptr, nullptr, nullptr);
      double ms = ms_since(t);
      double was = longest.load();
      while (ms > was && !longest.compare_exchange_weak(was, ms)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sqlite3_close(db);
  }
  fs::path file;
  std::atomic<bool> stop{false};
  std::atomic<double> longest{0};
  std::thread thread;
};

void online_backup(const fs::path& live, const fs::path& out) {
  fs::remove(out);
  sqlite3 *from = nullptr, *to = nullptr;
  sqlite3_open(live.c_str(), &from);
  sqlite3_busy_timeout(from, 5000);
  sqlite3_open(out.c_str(), &to);
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  int rc;
  while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  sqlite3_backup_finish(b);
  sqlite3_close(to);
  sqlite3_close(from);
}

void snapshot_under_writer(const fs::path& root, int reps, int mb) {
  const fs::path data = root / "snap";
  ::setenv("KR_DATA_DIR", data.c_str(), 1);
  kr::paths::load();
  kr::paths::ensure_dirs();
  auto t = Clock::now();
  kr::bench::make_big_database(kr::paths::db_path(), mb);
  const double size_mb = fs::file_size(kr::paths::db_path()) / 1048576.0;
  std::printf("snapshot: %.0f MiB database, a writer committing every 100 ms (made in %.1f s)\n", size_mb,
              ms_since(t) / 1000);
  std::vector<double> ours, ours_wait, ref, ref_wait;
  for (int r = 0; r < reps; ++r) {
    {
      Writer w(kr::paths::db_path());
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      t = Clock::now();
      auto p = kr::backups::snapshot("bench");
      ours.push_back(ms_since(t));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ours_wait.push_back(w.longest);
      fs::remove(*p);
      fs::remove(p->string() + ".txt");
    }
    {
      Writer w(kr::paths::db_path());
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      t = Clock::now();
      online_backup(kr::paths::db_path(), root / "online.db");
      ref.push_back(ms_since(t));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ref_wait.push_back(w.longest);
    }
  }
  print("ours: snapshot (file copy under a read lock)", ours);
  print("  the writer's longest wait", ours_wait);
  print("reference: SQLite online backup, one step", ref);
  print("  the writer's longest wait", ref_wait);
  const double per_mb = kr::bench::spread(ours_wait).median / size_mb;
  if (per_mb > 0)
    std::printf("  the writer's wait passes the 30 s busy timeout at about %.0f GiB at this rate\n",
                30000 / per_mb / 1024);
  fs::remove_all(data);
  fs::remove(root / "online.db");
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int db_mb = argc > 2 ? std::atoi(argv[2]) : 200;
  const int photo_mb = argc > 3 ? std::atoi(argv[3]) : 3072;
  const int snap_mb = argc > 4 ? std::atoi(argv[4]) : 1024;
  const char* base = std::getenv("KR_BENCH_DIR");
  const fs::path root =
      fs::path(base ? base : fs::temp_directory_path().c_str()) / ("kr-bench-backups-" + std::to_string(::getpid()));
  fs::create_directories(root);
  full_backup(root, reps, db_mb, photo_mb);
  snapshot_under_writer(root, reps, snap_mb);
  fs::remove_all(root);
  return 0;
}
