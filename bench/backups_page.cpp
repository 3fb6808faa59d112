// The Backups page and the heavy actions behind it, each beside a reference
// doing the same work in the same run.
//
// a. GET /backups through the real server on loopback, on the synthetic
//    business at two sizes with a dozen snapshots and ten folder backups,
//    beside the page's own statements run bare through SQLite on the same
//    file, and beside the folder listings alone (the snapshots, the folder's
//    newest backup and its locked backups).
// b. Restoring a snapshot of a big database while two threads read on their
//    own connections, beside SQLite's online backup of the same file into a
//    new one with no readers: the restore's time (its safety snapshot
//    included) and the readers' longest stall, which must stay well under
//    the 15-second busy wait of the write-back.
// c. Opening a locked backup over loopback at two sizes: the time, and the
//    growth of the serving process's peak resident memory over its idle
//    size, which should be the same at both sizes (the plain zip spills to
//    an unnamed file past 64 MiB; scrypt takes 64 MiB while it runs).
// d. A permanent erase of a big database beside a reversible one (which
//    takes its snapshot first instead of compacting the file).
//
// Usage: bench_backups_page [REPS] [BIG_DB_MB] [LOCKED_MB_1] [LOCKED_MB_2]
// [ORDERS_SMALL] [ORDERS_BIG] (defaults 5, 500, 1024, 4096, 1000, 20000).
// The files are made in the system's temporary folder and removed at the
// end.
#include <fcntl.h>
#include <httplib.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backup_lock/backup_lock.h"
#include "backup_lock/format.h"
#include "backups/backups.h"
#include "backups/offsite.h"
#include "backups/page.h"
#include "backups/prune.h"
#include "backups/services.h"
#include "big_database.h"
#include "db/db.h"
#include "page_form.h"
#include "paths/paths.h"
#include "peak_memory.h"
#include "restore/erase.h"
#include "restore/restore.h"
#include "serving.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "timing.h"
#include "upgrade/upgrade.h"

namespace fs = std::filesystem;
using kr::bench::Clock;
using kr::bench::ms_since;
using kr::bench::repeat;

namespace {

void print(const char* what, const std::vector<double>& ms) { kr::bench::print_spread(what, ms); }

// ---- a. the page ----

void page(int reps, int orders) {
  kr::bench::SyntheticBusiness biz("backups-page", orders);
  for (int i = 0; i < 12; ++i) kr::backups::snapshot(i % 3 ? "manual" : "startup");
  const fs::path drive = biz.dir / "drive";
  fs::create_directories(drive);
  for (int i = 0; i < 10; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Kestrum-backup-202601%02d-120000.%s", i + 1, i % 2 ? "zip" : "krbackup");
    std::FILE* f = std::fopen((drive / name).c_str(), "wb");
    std::fputs("backup", f);
    std::fclose(f);
  }
  {
    auto c = kr::db::connect(biz.db);
    kr::db::set_meta(*c, "backup_folder", kr::Value(drive.string()));
    c->commit();
  }
  kr::bench::Serving server(biz.dir);
  httplib::Client client("127.0.0.1", server.port());
  auto get = [&] {
    auto r = client.Get("/backups");
    if (!r || r->status != 200) std::printf("  GET /backups failed: %d\n", r ? r->status : -1);
  };
  get();  // the first visit opens the pool's connection and its views
  std::printf("a. /backups at %d orders (12 snapshots, 10 folder backups)\n", orders);
  const auto served = repeat(reps * 20, get);
  auto conn = kr::db::connect(biz.db);
  kr::testing::BareStatements bare(*conn, [&] { kr::backups::page_values(*conn, false, true); });
  const auto bare_ms = repeat(reps * 20, [&] { bare.run(); });
  const auto listings = repeat(reps * 20, [&] {
    kr::backups::list_snapshots();
    kr::backups::latest_offsite(drive.string());
    kr::backups::locked_in(drive.string());
  });
  print("GET /backups through the server", served);
  print("reference: its statements bare", bare_ms);
  print("reference: the folder listings alone", listings);
  std::printf(
      "  statements: %zu%s; page / (bare + listings) = %.2f\n", bare.size(),
      bare.error().empty() ? "" : (" (" + bare.error() + ")").c_str(),
      kr::bench::spread(served).median / (kr::bench::spread(bare_ms).median + kr::bench::spread(listings).median));
  server.stop();
}

// ---- b. the restore ----

void online_backup(const fs::path& from, const fs::path& to) {
  sqlite3 *src = nullptr, *dst = nullptr;
  sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_open(to.c_str(), &dst);
  sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
  sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  sqlite3_close(dst);
  sqlite3_close(src);
}

void restore(const fs::path& root, int reps, int mb) {
  kr::bench::use_data_dir(root / "restore");
  kr::paths::ensure_dirs();
  auto t = Clock::now();
  kr::bench::make_big_database(kr::paths::db_path(), mb);
  std::printf("b. restoring a snapshot of %.0f MiB (made in %.1f s)\n", fs::file_size(kr::paths::db_path()) / 1048576.0,
              ms_since(t) / 1000);
  const std::string name = kr::backups::snapshot("manual")->filename().string();
  std::vector<double> ours, ref, stalls;
  for (int r = 0; r < reps; ++r) {
    std::atomic<bool> stop{false};
    std::atomic<double> longest{0};
    auto reader = [&] {
      sqlite3* db = nullptr;
      sqlite3_open_v2(kr::paths::db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
      sqlite3_busy_timeout(db, 15000);
      auto last = Clock::now();
      while (!stop) {
        sqlite3_exec(db, "SELECT note FROM orders WHERE id = 1 + abs(random() % 1000)", nullptr, nullptr, nullptr);
        const double gap = ms_since(last);
        last = Clock::now();
        double seen = longest;
        while (gap > seen && !longest.compare_exchange_weak(seen, gap)) {
        }
      }
      sqlite3_close(db);
    };
    std::thread r1(reader), r2(reader);
    t = Clock::now();
    kr::restore::restore(name);
    ours.push_back(ms_since(t));
    stop = true;
    r1.join();
    r2.join();
    stalls.push_back(longest);
    // The safety snapshot each restore leaves goes, so every run starts alike.
    for (const auto& s : kr::backups::list_snapshots())
      if (s.name != name)
        kr::backups::remove_quietly(
            {kr::backups::backup_dir() / s.name, kr::backups::backup_dir() / (s.name + ".txt")});
    fs::remove(root / "copy.db");
    t = Clock::now();
    online_backup(kr::backups::backup_dir() / name, root / "copy.db");
    ref.push_back(ms_since(t));
  }
  print("restore (safety snapshot + write-back), 2 readers", ours);
  print("reference: online backup into a new file, no readers", ref);
  print("the readers' longest stall", stalls);
  std::printf("  restore / online backup = %.2f\n", kr::bench::spread(ours).median / kr::bench::spread(ref).median);
  fs::remove(root / "copy.db");
}

// ---- c. opening a locked backup over loopback ----

constexpr const char* PASSWORD = "bench password 1";

void make_locked(const fs::path& file, size_t mb, const kr::backup_lock::Lock& lock) {
  int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::mt19937_64 gen(7);
  size_t left = mb * 1048576;
  kr::backup_lock::lock_stream(
      [&](char* buf, size_t n) {
        const size_t k = std::min(n, left);
        for (size_t i = 0; i + 8 <= k; i += 8) {
          const uint64_t w = gen();
          std::memcpy(buf + i, &w, 8);
        }
        left -= k;
        return k;
      },
      kr::backup_lock::fd_writer(out), lock);
  ::close(out);
}

// In a child of its own, so its peak is the server's alone: serves a data
// folder, warms up, then posts the locked file (streamed from disk) and
// reads the plain zip away. Prints the time and the peak's growth.
void unlock_once(const fs::path& root, const fs::path& locked) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid != 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return;
  }
  kr::bench::use_data_dir(root / "unlock");
  kr::paths::ensure_dirs();
  kr::db::set_schema_path(fs::path(KR_SOURCE_RESOURCES) / "schema.sql");
  kr::upgrade::init_db()->close();
  {
    kr::bench::Serving server(root / "unlock");
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(600, 0);
    client.set_write_timeout(600, 0);
    // The form code the page's forms carry (the session's).
    const kr::bench::PageForm form = kr::bench::page_form(client, "/backups");
    const std::string& code = form.code;
    const std::string& cookie = form.cookie;
    const long idle = kr::bench::status_kib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t size = fs::file_size(locked);
    const std::string boundary = "----krbenchboundary";
    const std::string head =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" + code + "\r\n--" +
        boundary + "\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n" + PASSWORD + "\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.krbackup\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    int fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t received = 0;
    auto t = Clock::now();
    httplib::Request req;
    req.method = "POST";
    req.path = "/backups/unlock";
    req.headers = {{"Cookie", cookie}};
    req.set_header("Content-Type", "multipart/form-data; boundary=" + boundary);
    req.content_length_ = head.size() + size + tail.size();
    std::vector<char> buf(1 << 20);
    req.content_provider_ = [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset < head.size()) return sink.write(head.data() + offset, head.size() - offset);
      if (offset < head.size() + size) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset - head.size()));
        return n > 0 && sink.write(buf.data(), static_cast<size_t>(n));
      }
      return sink.write(tail.data() + (offset - head.size() - size), tail.size() - (offset - head.size() - size));
    };
    req.content_receiver = [&](const char*, size_t n, uint64_t, uint64_t) {
      received += n;
      return true;
    };
    auto res = client.send(req);
    const double ms = ms_since(t);
    ::close(fd);
    const long peak = kr::bench::status_kib("VmHWM");
    std::printf(
        "  %5.0f MiB locked: %s %9.0f ms, %6.0f MiB/s, zip %.0f MiB back; peak %.1f MiB over the idle %.1f MiB\n",
        size / 1048576.0, res && res->status == 200 ? "opened" : "FAILED", ms, size / 1048576.0 / (ms / 1000),
        received / 1048576.0, (peak - idle) / 1024.0, idle / 1024.0);
    std::fflush(stdout);
    server.stop();
  }
  ::_exit(0);
}

void unlock(const fs::path& root, size_t mb1, size_t mb2) {
  std::printf("c. opening a locked backup over loopback (upload, unlock, plain zip back)\n");
  const kr::backup_lock::Lock lock = kr::backup_lock::new_lock(PASSWORD);
  for (size_t mb : {mb1, mb2}) {
    const fs::path locked = root / "big.krbackup";
    make_locked(locked, mb, lock);
    unlock_once(root, locked);
    fs::remove(locked);
  }
}

// ---- d. erasing ----

void fill(const fs::path& db, int mb) {
  auto c = kr::db::connect(db);
  c->execute("BEGIN");
  const int rows = mb * 256;
  for (int i = 0; i < rows; ++i)
    c->execute(
        "INSERT INTO customers (customer_id, name, notes) VALUES (printf('C-%07d', ?), 'Name', "
        "hex(randomblob(1024)) || printf('%.1900c', 'x'))",
        {kr::Value(i)});
  c->commit();
}

void erase(const fs::path& root, int reps, int mb) {
  std::printf("d. erasing a database of about %d MiB\n", mb);
  std::vector<double> permanent, reversible;
  for (int r = 0; r < reps; ++r) {
    for (bool forever : {true, false}) {
      const fs::path dir = root / ("erase-" + std::to_string(r) + (forever ? "p" : "r"));
      kr::bench::use_data_dir(dir);
      kr::paths::ensure_dirs();
      kr::db::set_schema_path(fs::path(KR_SOURCE_RESOURCES) / "schema.sql");
      kr::upgrade::init_db()->close();
      fill(kr::paths::db_path(), mb);
      auto c = kr::db::connect();
      auto t = Clock::now();
      kr::restore::erase_all(*c, true, forever);
      (forever ? permanent : reversible).push_back(ms_since(t));
      c->close();
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
  print("permanent erase (deletes, VACUUM)", permanent);
  print("reference: reversible erase (snapshot, deletes)", reversible);
  std::printf("  permanent / reversible = %.2f\n",
              kr::bench::spread(permanent).median / kr::bench::spread(reversible).median);
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 5;
  const int big_mb = argc > 2 ? std::atoi(argv[2]) : 500;
  const size_t locked1 = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1024;
  const size_t locked2 = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 4096;
  const int small_orders = argc > 5 ? std::atoi(argv[5]) : 1000;
  const int big_orders = argc > 6 ? std::atoi(argv[6]) : 20000;
  const fs::path root = fs::temp_directory_path() / ("kr-bench-backups-page-" + std::to_string(::getpid()));
  fs::create_directories(root);
  ::setenv("TMPDIR", root.c_str(), 1);
  page(reps, small_orders);
  page(reps, big_orders);
  restore(root, reps, big_mb);
  unlock(root, locked1, locked2);
  erase(root, reps, big_mb);
  kr::bench::stop_serving();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
