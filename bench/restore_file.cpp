// Restoring from a backup file, each measure beside a reference doing the
// same reading in the same run.
//
// a. The preview: POST /backups/restore-file through the real server on
//    loopback with a full backup of the synthetic business at two sizes
//    (the upload, its staging and checks, the page), beside the six counts
//    of the description run bare on the staged database and the zip's
//    directory read alone.
// b. Staging a locked backup of 1 GiB and of 4 GiB (incompressible
//    documents) over loopback, the server in a process of its own: its
//    peak resident memory beside its idle figure, and the data folder's
//    peak size while the upload is received, unlocked and checked beside
//    what staging must hold (the upload, the unlocked zip, the database
//    and its check copy).
// c. A whole business restored from a file: documents of WHOLE_MB MiB in
//    all, as 20,000 and as 200 files; staging it, and restore_staged (the
//    time the store lock is held), beside writing the backup itself.
// d. The entry checks and the room check on zips of two sizes, beside the
//    bare walk over the zip's directory: the time per entry should stay
//    about the same (nothing is decompressed).
//
// Usage: bench_restore_file [REPS] [ORDERS_SMALL] [ORDERS_BIG] [ENTRIES_SMALL]
// [ENTRIES_BIG] [WHOLE_MB] [LOCKED_MB...] (defaults 5, 1000, 20000, 1000,
// 100000, 2048, 1024 4096; a size of 0 leaves its part out).
// KR_BENCH_REUSE=<folder> keeps the locked backups there between runs.
#include "restore/restore_file.h"

#include <fcntl.h>
#include <httplib.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backup_lock/backup_lock.h"
#include "backup_lock/format.h"
#include "backups/backups.h"
#include "backups/full_backup.h"
#include "exchange/archive/reader.h"
#include "exchange/archive/zip_writer.h"
#include "paths/paths.h"
#include "restore/preconditions.h"
#include "restore/stage.h"
#include "restore/zip_checks.h"
#include "serving.h"
#include "synthetic_business.h"
#include "timing.h"
#include "upgrade/upgrade.h"

namespace fs = std::filesystem;
using kr::bench::Clock;
using kr::bench::ms_since;
using kr::bench::repeat;

namespace {

void print(const char* what, const std::vector<double>& ms) { kr::bench::print_spread(what, ms, 3); }

std::string form_code(const std::string& body) {
  const std::string mark = "name=\"csrf_token\" value=\"";
  const size_t at = body.find(mark);
  if (at == std::string::npos) return "";
  return body.substr(at + mark.size(), body.find('"', at + mark.size()) - at - mark.size());
}

// The description's six counts and its business name, bare.
void bare_counts(const fs::path& staged_db) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(("file:" + staged_db.string() + "?mode=ro").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                      nullptr) != SQLITE_OK)
    std::printf("  can't open %s\n", staged_db.c_str());
  for (const char* sql :
       {"SELECT v FROM meta WHERE k = 'company_name'", "SELECT COUNT(*) FROM lots", "SELECT COUNT(*) FROM orders",
        "SELECT COUNT(*) FROM customers", "SELECT COUNT(*) FROM users"}) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

void directory_walk(const fs::path& zip) {
  kr::archive::Reader r(zip);
  uint64_t total = 0;
  for (int64_t i = 0, n = r.count(); i < n; ++i) total += r.member(i).size;
  if (total == 0) std::printf("  (an empty zip)\n");
}

void preview(int reps, int orders) {
  kr::bench::SyntheticBusiness biz("restore-file", orders);
  const fs::path zip = biz.dir / "backup.zip";
  {
    const int fd = ::open(zip.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    kr::archive::FdSink sink(fd);
    kr::backups::write_archive(sink);
    ::close(fd);
  }
  std::string bytes;
  {
    std::FILE* f = std::fopen(zip.c_str(), "rb");
    bytes.resize(fs::file_size(zip));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::printf("  short read\n");
    std::fclose(f);
  }
  kr::bench::Serving server(biz.dir);
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(300, 0);
  auto page = client.Get("/backups");
  const std::string code = page ? form_code(page->body) : "";
  std::string cookie = page && page->has_header("Set-Cookie") ? page->get_header_value("Set-Cookie") : "";
  cookie = cookie.substr(0, cookie.find(';'));
  fs::path staged_db;
  auto post = [&] {
    httplib::MultipartFormDataItems items{
        {"csrf_token", code, "", ""}, {"from", "backups", "", ""}, {"file", bytes, "backup.zip", "application/zip"}};
    auto r = client.Post("/backups/restore-file", httplib::Headers{{"Cookie", cookie}}, items);
    if (!r || r->status != 200) std::printf("  POST /backups/restore-file failed: %d\n", r ? r->status : -1);
    if (r && r->has_header("Set-Cookie")) {
      cookie = r->get_header_value("Set-Cookie");
      cookie = cookie.substr(0, cookie.find(';'));
    }
  };
  post();
  std::printf("a. the preview at %d orders (a %.1f MiB backup)\n", orders, bytes.size() / 1048576.0);
  const auto served = repeat(reps, post);
  // The newest staged database (older uploads' files go as their tokens
  // are pushed out of the session).
  fs::file_time_type newest{};
  for (const auto& e : fs::directory_iterator(kr::backups::backup_dir()))
    if (e.path().extension() == ".db" && e.path().filename().string().rfind("staged-", 0) == 0 &&
        e.last_write_time() >= newest) {
      newest = e.last_write_time();
      staged_db = e.path();
    }
  const auto counts = repeat(reps * 20, [&] { bare_counts(staged_db); });
  const auto walk = repeat(reps * 20, [&] { directory_walk(zip); });
  print("POST /backups/restore-file through the server", served);
  print("reference: the six counts bare on the staged database", counts);
  print("reference: the zip's directory read alone", walk);
  std::printf("  preview / (counts + directory) = %.1f\n",
              kr::bench::spread(served).median / (kr::bench::spread(counts).median + kr::bench::spread(walk).median));
  server.stop();
}

void entries(int reps, int n) {
  kr::bench::EmptyBusiness biz("restore-entries", n);
  kr::upgrade::init_db(biz.db)->close();
  const fs::path zip = biz.dir / "many.zip", staged_db = biz.dir / "staged.db";
  {
    const int fd = ::open(zip.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    kr::archive::FdSink sink(fd);
    kr::archive::ZipWriter w(sink);
    w.add_bytes("kestrum.db", "db", 0);
    for (int i = 0; i < n; ++i)
      w.add_bytes("COAs/LOT-" + std::to_string(i / 10) + "/" + std::to_string(i) + ".pdf", "pdf", 0);
    w.finish();
    ::close(fd);
  }
  fs::copy_file(biz.db, staged_db);
  const auto checks = repeat(reps, [&] {
    kr::archive::Reader r(zip);
    kr::restore::check_entries(r);
    kr::restore::room_for(zip, staged_db);
  });
  const auto walk = repeat(reps, [&] { directory_walk(zip); });
  std::printf("d. the entry and room checks on %d entries\n", n);
  print("check_entries + room_for", checks);
  print("reference: the directory walked bare", walk);
  std::printf("  per entry: %.3f us (bare %.3f us)\n", kr::bench::spread(checks).median * 1000.0 / n,
              kr::bench::spread(walk).median * 1000.0 / n);
}

void whole(int mb, int docs) {
  kr::bench::EmptyBusiness biz("restore-whole", docs);
  kr::upgrade::init_db(biz.db)->close();
  std::mt19937_64 gen(11);
  const size_t each = static_cast<size_t>(mb) * 1048576 / docs;
  std::vector<uint64_t> buf(each / 8 + 1);
  for (int i = 0; i < docs; ++i) {
    for (auto& w : buf) w = gen();
    const fs::path f = kr::paths::coa_dir() / ("LOT-" + std::to_string(i / 20)) / (std::to_string(i) + ".pdf");
    fs::create_directories(f.parent_path());
    std::FILE* out = std::fopen(f.c_str(), "wb");
    std::fwrite(buf.data(), 1, each, out);
    std::fclose(out);
  }
  const fs::path zip = biz.dir / "whole.zip";
  auto t = Clock::now();
  {
    const int fd = ::open(zip.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    kr::archive::FdSink sink(fd);
    kr::backups::write_archive(sink);
    ::close(fd);
  }
  const double written = ms_since(t);
  t = Clock::now();
  const std::string token = kr::restore::stage_upload_from_path(zip, "whole.zip", std::nullopt)["token"];
  const double staged = ms_since(t);
  t = Clock::now();
  auto done = kr::restore::restore_staged(token);
  const double restored = ms_since(t);
  std::printf("c. a whole business of %d MiB in %d documents\n", mb, docs);
  std::printf("  writing the backup (reference)   %9.0f ms\n", written);
  std::printf("  staging it                       %9.0f ms\n", staged);
  std::printf("  restore_staged (store lock held) %9.0f ms  (%zu to redo, safety snapshot %s)\n", restored,
              done.redo.size(), done.snapshot.value_or("none").c_str());
  std::fflush(stdout);
}

// ---- b. staging a big locked backup ----

constexpr const char* LOCKED_PASSWORD = "bench-restore-password";
constexpr size_t DOC_BYTES = 4 * 1048576;

// A locked full backup whose documents are `mb` MiB of random bytes (so
// nothing shrinks in the zip), made once and kept under KR_BENCH_REUSE
// when it is set.
fs::path locked_backup(int mb) {
  const char* reuse = std::getenv("KR_BENCH_REUSE");
  const fs::path kept =
      (reuse ? fs::path(reuse) : fs::temp_directory_path()) /
      ("restore-locked-" + std::to_string(mb) + (reuse ? "" : "-" + std::to_string(::getpid())) + ".zip.locked");
  if (reuse && fs::exists(kept)) return kept;
  fs::create_directories(kept.parent_path());
  kr::bench::EmptyBusiness biz("restore-locked-make", mb);
  kr::upgrade::init_db(biz.db)->close();
  std::mt19937_64 gen(static_cast<uint64_t>(mb));
  std::vector<uint64_t> buf(DOC_BYTES / 8);
  const int docs = static_cast<int>(static_cast<uint64_t>(mb) * 1048576 / DOC_BYTES);
  for (int i = 0; i < docs; ++i) {
    for (auto& w : buf) w = gen();
    const fs::path f = kr::paths::coa_dir() / ("LOT-" + std::to_string(i / 16)) / (std::to_string(i) + ".pdf");
    fs::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(buf.data()), DOC_BYTES);
  }
  const fs::path zip = biz.dir / "plain.zip";
  {
    const int fd = ::open(zip.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    kr::archive::FdSink sink(fd);
    kr::backups::write_archive(sink);
    ::close(fd);
  }
  fs::remove_all(kr::paths::coa_dir());
  const fs::path part = kept.string() + ".part";
  const int in = ::open(zip.c_str(), O_RDONLY), out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  kr::backup_lock::lock_stream(kr::backup_lock::fd_reader(in), kr::backup_lock::fd_writer(out),
                               kr::backup_lock::new_lock(LOCKED_PASSWORD));
  ::close(in);
  ::close(out);
  fs::rename(part, kept);
  return kept;
}

// A figure of /proc/<pid>/status in KiB ("VmHWM", "VmRSS").
long proc_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// The bytes the folder's files take on disk (their allocated blocks).
uint64_t folder_bytes(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return total;
}

// The program's server on `dir` in a child process; the child stops when
// `stop_fd`'s other end is closed.
struct ChildServer {
  pid_t pid = -1;
  int port = 0, stop_fd = -1;

  explicit ChildServer(const fs::path& dir) {
    int ready[2], stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      {
        kr::bench::Serving server(dir);
        const int p = server.port();
        if (::write(ready[1], &p, sizeof p) != sizeof p) ::_exit(2);
        char c;
        while (::read(stop[0], &c, 1) > 0) {
        }
        server.stop();
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_fd = stop[1];
    if (::read(ready[0], &port, sizeof port) != sizeof port) std::printf("  the server didn't start\n");
    ::close(ready[0]);
  }
  ~ChildServer() { stop(); }
  void stop() {
    if (pid < 0) return;
    ::close(stop_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;
};

// The multipart form of the restore-file preview, the file streamed from
// disk in 1 MiB pieces so the client holds none of it.
httplib::Result post_file(httplib::Client& client, const std::string& cookie, const std::string& code,
                          const fs::path& file) {
  const std::string b = "kr-bench-boundary-7f3a9c";
  auto field = [&](const std::string& name, const std::string& value) {
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  };
  const std::string head = field("csrf_token", code) + field("from", "backups") + field("password", LOCKED_PASSWORD) +
                           "--" + b +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"backup.zip.locked\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n--" + b + "--\r\n";
  const uint64_t size = fs::file_size(file);
  const int fd = ::open(file.c_str(), O_RDONLY);
  std::string buf(1048576, '\0');
  auto provide = [&](size_t offset, size_t, httplib::DataSink& sink) {
    if (offset < head.size()) return sink.write(head.data() + offset, head.size() - offset);
    if (offset < head.size() + size) {
      const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset - head.size()));
      return n > 0 && sink.write(buf.data(), static_cast<size_t>(n));
    }
    const size_t at = offset - head.size() - size;
    return sink.write(tail.data() + at, tail.size() - at);
  };
  auto r = client.Post("/backups/restore-file", httplib::Headers{{"Cookie", cookie}}, head.size() + size + tail.size(),
                       provide, "multipart/form-data; boundary=" + b);
  ::close(fd);
  return r;
}

void staging_big(int mb) {
  const fs::path file = locked_backup(mb);
  kr::bench::EmptyBusiness biz("restore-big", mb);
  kr::upgrade::init_db(biz.db)->close();
  const uint64_t db_bytes = fs::file_size(biz.db);
  const uint64_t before = folder_bytes(biz.dir);
  ChildServer server(biz.dir);
  httplib::Client client("127.0.0.1", server.port);
  client.set_read_timeout(1800, 0);
  client.set_write_timeout(1800, 0);
  auto page = client.Get("/backups");
  const std::string code = page ? form_code(page->body) : "";
  std::string cookie = page && page->has_header("Set-Cookie") ? page->get_header_value("Set-Cookie") : "";
  cookie = cookie.substr(0, cookie.find(';'));
  const long idle_rss = proc_kib(server.pid, "VmRSS"), idle_hwm = proc_kib(server.pid, "VmHWM");

  std::atomic<bool> sampling{true};
  std::atomic<uint64_t> peak{before};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max<uint64_t>(peak, folder_bytes(biz.dir));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto t = Clock::now();
  auto r = post_file(client, cookie, code, file);
  const double took = ms_since(t);
  sampling = false;
  sampler.join();
  const long peak_hwm = proc_kib(server.pid, "VmHWM");
  uint64_t staged = 0;
  for (const auto& e : fs::directory_iterator(kr::backups::backup_dir()))
    if (e.path().filename().string().rfind("staged-", 0) == 0) staged += fs::file_size(e.path());
  const bool previewed = r && r->status == 200 && staged > 0;

  server.stop();
  // Reference: the same file unlocked bare, file to file, on the same disk
  // (the floor of receiving it and unlocking it).
  const fs::path bare = biz.dir / "bare-unlocked.zip";
  const auto t_bare = Clock::now();
  {
    const int in = ::open(file.c_str(), O_RDONLY), out = ::open(bare.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    kr::backup_lock::unlock_stream(kr::backup_lock::fd_reader(in), kr::backup_lock::fd_writer(out), LOCKED_PASSWORD);
    ::fsync(out);
    ::close(in);
    ::close(out);
  }
  const double bare_ms = ms_since(t_bare);
  fs::remove(bare);
  const double mib = 1048576.0, upload = static_cast<double>(fs::file_size(file));
  std::printf("b. staging a locked backup of %d MiB of documents (%.0f MiB locked) over loopback\n", mb, upload / mib);
  std::printf("  %s in %.1f s (%.0f MiB/s)\n", previewed ? "previewed" : "NOT previewed", took / 1000.0,
              upload / mib / (took / 1000.0));
  std::printf("  reference: unlocked bare, file to file, in %.1f s\n", bare_ms / 1000.0);
  std::printf("  server resident: idle %.1f MiB (peak so far %.1f), peak while staging %.1f MiB: +%.1f MiB\n",
              idle_rss / 1024.0, idle_hwm / 1024.0, peak_hwm / 1024.0, (peak_hwm - idle_rss) / 1024.0);
  std::printf(
      "  data folder: before %.1f MiB, peak %.1f MiB (+%.1f MiB); upload + unlocked zip + database x2 = "
      "%.1f MiB; left staged %.1f MiB\n",
      before / mib, peak / mib, (peak - before) / mib, (2 * upload + 2.0 * db_bytes) / mib, staged / mib);
  std::fflush(stdout);
  if (!std::getenv("KR_BENCH_REUSE")) fs::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 5;
  const int small_orders = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int big_orders = argc > 3 ? std::atoi(argv[3]) : 20000;
  const int small_entries = argc > 4 ? std::atoi(argv[4]) : 1000;
  const int big_entries = argc > 5 ? std::atoi(argv[5]) : 100000;
  const int whole_mb = argc > 6 ? std::atoi(argv[6]) : 2048;
  std::vector<int> locked_mb;
  for (int i = 7; i < argc; ++i) locked_mb.push_back(std::atoi(argv[i]));
  if (argc <= 7) locked_mb = {1024, 4096};
  // First, while this process has no threads of its own: each server of
  // these is a child made by fork.
  for (int mb : locked_mb)
    if (mb > 0) staging_big(mb);
  if (small_orders > 0) preview(reps, small_orders);
  if (big_orders > 0) preview(reps, big_orders);
  if (small_entries > 0) entries(reps, small_entries);
  if (big_entries > 0) entries(reps, big_entries);
  if (whole_mb > 0) {
    whole(whole_mb, 20000);
    whole(whole_mb, 200);
  }
  kr::bench::stop_serving();
  return 0;
}
