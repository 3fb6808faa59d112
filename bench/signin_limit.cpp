// The per-request cost of the sign-in checks: the address limit's check and
// record with a full table, the reset-file test when no file is waiting,
// and turning a session into the signed-in person.
#include "site/signin_limit.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "access/access.h"
#include "app/app.h"
#include "db/connection.h"
#include "db/db.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"
#include "web/app.h"

namespace {

namespace fs = std::filesystem;

// The scratch directory, database, site and filled address table shared by the benchmarks here;
// the process id in the directory name keeps runs at the same time apart.
struct Setup {
  Setup() {
    dir = fs::temp_directory_path() / ("kr-bench-signin-" + std::to_string(getpid()));
    fs::create_directories(dir / "data");
    // Set before paths::load(), so the paths are loaded with this run's directory in place.
    setenv("KR_DATA_DIR", (dir / "data").c_str(), 1);
    kr::paths::load();
    conn = kr::upgrade::init_db(dir / "data" / "kestrum.db");
    conn->execute(
        "INSERT INTO users (username, password_hash, role, active, created_at) "
        "VALUES ('ann', 'x', 'owner', 1, '2026-01-01T00:00:00')");
    // Other connections to the file can see the row only once it is committed.
    conn->commit();
    kr::web::AppOptions o;
    o.data_dir = dir / "data";
    app = kr::app::make_site(o);
    for (int i = 0; i < 5000; ++i)
      kr::site::ip_failed("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  }
  // The site goes first, then the connection, so both are done with the files before the directory
  // is removed.
  ~Setup() {
    app.reset();
    conn->close();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<kr::db::Connection> conn;
  std::unique_ptr<kr::web::App> app;
};

// Built on the first call and kept until exit; each benchmark calls it before its loop, so the
// building is not timed.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_ip_wait_minutes_full_table(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) benchmark::DoNotOptimize(kr::site::ip_wait_minutes(*s.app, "10.1.3.7"));
}
BENCHMARK(BM_ip_wait_minutes_full_table)->Unit(benchmark::kNanosecond);

void BM_reset_file_absent(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) benchmark::DoNotOptimize(kr::access::apply_reset_file(*s.conn));
}
BENCHMARK(BM_reset_file_absent)->Unit(benchmark::kMicrosecond);

void BM_session_user(benchmark::State& state) {
  auto& s = setup();
  // Made once outside the loop, so only session_user is timed; uid 1 counts on ann being the first
  // user inserted.
  kr::Map sess{{"uid", kr::Value(int64_t{1})},
               {"ver", kr::Value(int64_t{0})},
               {"sid", kr::Value(std::string("abcdefghijklmnopqrstuvwx"))},
               {"ep", kr::Value(std::string())}};
  for (auto _ : state) benchmark::DoNotOptimize(kr::access::session_user(*s.conn, sess));
}
BENCHMARK(BM_session_user)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
