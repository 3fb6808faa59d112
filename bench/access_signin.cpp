// Sign-in answer times side by side: a wrong password for an existing name,
// a name with no account, and a paused account. Each does exactly one
// password-hash check, so the three should be within noise of each other.
// Also the permission check over a page's worth of links.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "access/access.h"
#include "db/db.h"
#include "upgrade/upgrade.h"

namespace {

namespace acc = kr::access;
namespace fs = std::filesystem;

struct Db {
  Db() {
    dir = fs::temp_directory_path() / ("kr-bench-access-" + std::to_string(getpid()));
    fs::create_directories(dir);
    conn = kr::upgrade::init_db(dir / "kestrum.db");
    acc::create_user(*conn, std::string("ann"), "good pass 1", "manager");
    acc::create_user(*conn, std::string("pat"), "good pass 1", "manager");
    conn->execute("UPDATE users SET locked_until = '2999-01-01T00:00:00' WHERE username = 'pat'");
    conn->commit();
  }
  ~Db() {
    conn->close();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<kr::db::Connection> conn;
};

Db& db() {
  static Db d;
  return d;
}

void run(benchmark::State& state, const char* name) {
  auto& conn = *db().conn;
  for (auto _ : state) {
    auto r = acc::authenticate(conn, std::string(name), std::string("wrong password"));
    benchmark::DoNotOptimize(r);
  }
}

void BM_authenticate_existing_name(benchmark::State& s) { run(s, "ann"); }
void BM_authenticate_unknown_name(benchmark::State& s) { run(s, "nobody-here"); }
void BM_authenticate_paused_account(benchmark::State& s) { run(s, "pat"); }
BENCHMARK(BM_authenticate_existing_name)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3);
BENCHMARK(BM_authenticate_unknown_name)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3);
BENCHMARK(BM_authenticate_paused_account)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3);

// A locked page for an Order entry person: 500 links and forms.
void BM_allowed_500_links(benchmark::State& state) {
  acc::User person(3, "e", "E", "order_entry");
  std::vector<std::optional<std::string>> eps;
  for (const auto& [ep, rule] : acc::RULES()) eps.emplace_back(ep);
  for (auto _ : state) {
    int n = 0;
    for (int i = 0; i < 500; ++i) n += acc::allowed(person, eps[i % eps.size()], i % 3 ? "GET" : "POST");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_allowed_500_links)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
