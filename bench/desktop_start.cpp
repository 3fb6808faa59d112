// Launch to first page: the real kestrum program started with --no-open on a
// data folder, timed until its first answer over HTTP; then its resident
// memory, and the time from Ctrl+C (SIGINT, no request running) until the
// process has ended. On an empty database and on one with 20,000 orders.
// Goals: the first page within 60 ms of launch, under 25 MiB resident,
// stopped within 50 ms of Ctrl+C. Counters give the median and the spread
// (lowest to highest) of the iterations.
//
// Run it from a Release build (not the sanitized one): the program is the
// `kestrum` built beside the benchmark. It takes its turn on the program's
// one lock port through the same file lock as the tests that start it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path make_data(const std::string& name, int orders) {
  fs::path dir = fs::temp_directory_path() / ("kr-bench-start-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto c = kr::upgrade::init_db(dir / kr::paths::DB_NAME);
  std::vector<kr::db::Params> rows;
  for (int i = 1; i <= orders; ++i) rows.push_back({"ORD-" + std::to_string(i)});
  if (!rows.empty())
    c->executemany(
        "INSERT INTO orders (order_id, order_date, status, shipping) VALUES (?, '2025-06-01', 'Pending', 10)", rows);
  c->commit();
  c->close();
  return dir;
}

long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct Launch {
  double first_page_ms = -1;
  long rss_kib = -1;
  double stop_ms = -1;
};

// One launch: milliseconds to the first answer, the resident memory then,
// and milliseconds from Ctrl+C to the end of the process.
Launch launch(const fs::path& data) {
  // The benchmark is built beside the program.
  std::string exe = (fs::read_symlink("/proc/self/exe").parent_path() / "kestrum").string();
  std::vector<std::string> args = {exe, "--no-open", "--data-dir", data.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  double ms = -1;
  fs::path port_file = data / "kestrum.port";
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    std::ifstream f(port_file);
    int port = 0;
    if (f >> port && port > 0) {
      httplib::Client client("127.0.0.1", port);
      if (auto res = client.Get("/")) {
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  long rss = rss_kib(pid);
  // Let the first page's work settle, so the stop finds the program idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto interrupted = std::chrono::steady_clock::now();
  ::kill(pid, SIGINT);
  ::waitpid(pid, nullptr, 0);
  double stop_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - interrupted).count();
  return {ms, rss, stop_ms};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The program's lock port is one per computer: wait for our turn on it.
class LockPortTurn {
 public:
  LockPortTurn() : fd_(::open("/tmp/kestrum-lock-port.turn", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~LockPortTurn() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

void run(benchmark::State& state, int orders) {
  LockPortTurn turn;
  fs::path data = make_data(std::to_string(orders), orders);
  std::vector<double> first, rss, stop;
  for (auto _ : state) {
    Launch l = launch(data);
    if (l.first_page_ms < 0) {
      state.SkipWithError("the program never answered");
      break;
    }
    state.SetIterationTime(l.first_page_ms / 1000.0);
    first.push_back(l.first_page_ms);
    rss.push_back(l.rss_kib / 1024.0);
    stop.push_back(l.stop_ms);
  }
  auto spread = [&](const char* name, const std::vector<double>& v) {
    if (v.empty()) return;
    state.counters[std::string(name) + "_med"] = median(v);
    state.counters[std::string(name) + "_min"] = *std::min_element(v.begin(), v.end());
    state.counters[std::string(name) + "_max"] = *std::max_element(v.begin(), v.end());
  };
  spread("first_page_ms", first);
  spread("rss_MiB", rss);
  spread("stop_ms", stop);
  fs::remove_all(data);
}

void BM_LaunchToFirstPage_Empty(benchmark::State& state) { run(state, 0); }
void BM_LaunchToFirstPage_20000Orders(benchmark::State& state) { run(state, 20000); }

BENCHMARK(BM_LaunchToFirstPage_Empty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LaunchToFirstPage_20000Orders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
