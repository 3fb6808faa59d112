// Restoring from a backup file, each measure beside a reference doing the
// same reading in the same run.
//
// a. The preview: POST /backups/restore-file through the real server on
//    loopback with a full backup of the synthetic business at two sizes
//    (the upload, its staging and checks, the page), beside the six counts
//    of the description run bare on the staged database and the zip's
//    directory read alone.
// c. A whole business restored from a file: documents of WHOLE_MB MiB in
//    all, as 20,000 and as 200 files; staging it, and restore_staged (the
//    time the store lock is held), beside writing the backup itself.
// d. The entry checks and the room check on zips of two sizes, beside the
//    bare walk over the zip's directory: the time per entry should stay
//    about the same (nothing is decompressed).
//
// Usage: bench_restore_file [REPS] [ORDERS_SMALL] [ORDERS_BIG] [ENTRIES_SMALL]
// [ENTRIES_BIG] [WHOLE_MB] (defaults 5, 1000, 20000, 1000, 100000, 2048).
#include "restore/restore_file.h"

#include <fcntl.h>
#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 5;
  const int small_orders = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int big_orders = argc > 3 ? std::atoi(argv[3]) : 20000;
  const int small_entries = argc > 4 ? std::atoi(argv[4]) : 1000;
  const int big_entries = argc > 5 ? std::atoi(argv[5]) : 100000;
  const int whole_mb = argc > 6 ? std::atoi(argv[6]) : 2048;
  preview(reps, small_orders);
  preview(reps, big_orders);
  entries(reps, small_entries);
  entries(reps, big_entries);
  if (whole_mb > 0) {
    whole(whole_mb, 20000);
    whole(whole_mb, 200);
  }
  kr::bench::stop_serving();
  return 0;
}
