// GET /settings on the Email and Packing Slips tabs through the real server
// on loopback, on the synthetic business at each size with 5,000 email-log
// rows, each beside the page's own statements run bare through SQLite on
// the same file; then /branding/logo answers per second (200 and 304) at 8
// clients with a 200 KiB logo, beside the same file served as a static file
// by the same server, with the process's resident memory before and after.
//
// Usage: bench_settings_mail_slip_logo [REPS] [SIZES] [SECONDS]
// (defaults 40, "1000,20000", 2).
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "access/access.h"
#include "db/db.h"
#include "pages/settings/values.h"
#include "serving.h"
#include "settings_tab.h"
#include "site/viewer.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "timing.h"
#include "upgrade/upgrade.h"

using kr::bench::repeat;

namespace {

long rss_kib() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void tabs(int reps, int orders) {
  kr::bench::SyntheticBusiness biz("settings-mail-slip", orders);
  {
    auto c = kr::db::connect(biz.db);
    c->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO email_log (sent_at, kind, to_addr, subject, ok, error) "
        "SELECT printf('2026-%02d-%02dT10:00:00', 1 + i % 12, 1 + i % 28), CASE WHEN i % 3 = 0 THEN 'invoice' "
        "ELSE 'statement' END, 'buyer' || i || '@example.org', 'Invoice ' || i, i % 7 != 0, "
        "CASE WHEN i % 7 = 0 THEN 'Refused by the mail server' END FROM n");
    c->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('packing_slip', '{\"title\": \"Box list\"}')");
    c->commit();
  }
  kr::bench::Serving server(biz.dir);
  httplib::Client client("127.0.0.1", server.port());
  std::printf("GET /settings tabs at %d orders, 5,000 email-log rows\n", orders);
  for (const char* target : {"/settings?tab=email", "/settings?tab=slips"}) {
    kr::bench::settings_tab_beside_bare(server, client, target, reps);
  }
  server.stop();
}

// Answers per second of `path` at `clients` clients for `seconds`, each
// request with `headers`; counts only answers of `status`.
double rate(int port, const std::string& path, const httplib::Headers& headers, int status, int clients,
            double seconds) {
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      while (!stop) {
        auto r = c.Get(path, headers);
        if (r && r->status == status) ++done;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  return static_cast<double>(done) / seconds;
}

void logo(double seconds) {
  namespace fs = std::filesystem;
  kr::bench::EmptyBusiness biz("settings-logo", 0);
  kr::upgrade::init_db(biz.db)->close();
  const fs::path statics = biz.dir / "static";
  fs::create_directories(statics);
  fs::create_directories(biz.dir / "branding");
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes.resize(200 * 1024, 'p');
  for (const fs::path& p : {statics / "logo.png", biz.dir / "branding" / "logo.png"}) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  kr::web::AppOptions o;
  o.static_dir = statics;
  kr::bench::Serving server(biz.dir, o);
  httplib::Client probe("127.0.0.1", server.port());
  {
    auto c = kr::db::connect(biz.db);
    c->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('logo_file', 'logo.png'), ('logo_mime', 'image/png')");
    c->commit();
  }
  std::printf("/branding/logo beside /static/logo.png, 200 KiB, 8 clients, %.0f s each, 3 runs\n", seconds);
  for (const char* path : {"/branding/logo", "/static/logo.png"}) {
    auto first = probe.Get(path);
    if (!first || first->status != 200) {
      std::printf("  %s failed: %d\n", path, first ? first->status : -1);
      continue;
    }
    const httplib::Headers again{{"If-None-Match", first->get_header_value("ETag")}};
    const long before = rss_kib();
    std::vector<double> full, cached;
    for (int run = 0; run < 3; ++run) {
      full.push_back(rate(server.port(), path, {}, 200, 8, seconds));
      cached.push_back(rate(server.port(), path, again, 304, 8, seconds));
    }
    std::sort(full.begin(), full.end());
    std::sort(cached.begin(), cached.end());
    std::printf("  %-18s 200: median %8.0f /s (min %8.0f, max %8.0f)   304: median %8.0f /s (min %8.0f, max %8.0f)\n",
                path, full[1], full[0], full[2], cached[1], cached[0], cached[2]);
    std::printf("  %-18s resident memory %ld KiB before, %ld KiB after\n", "", before, rss_kib());
  }
  server.stop();
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 40;
  const std::vector<int> all = kr::bench::numbers(argc > 2 ? argv[2] : "1000,20000");
  const double seconds = argc > 3 ? std::atof(argv[3]) : 2;
  for (int n : all) tabs(reps, n);
  logo(seconds);
  kr::bench::stop_serving();
  return 0;
}
