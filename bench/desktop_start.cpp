// Launch to first page: the real kestrum program started with --no-open on a
// data folder, timed until its first answer over HTTP; then its resident
// memory, and the time from Ctrl+C (SIGINT, no request running) until the
// process has ended. On an empty data folder and on the synthetic business
// at 20,000 and 100,000 orders. Goals: the first page within 60 ms of launch, under
// 25 MiB resident, stopped within 50 ms of Ctrl+C.
//
// Each launch asks for one address, a new launch for each, so every time is
// the program's first answer:
//   what=0  /static/app.css: the program started and serving, through the
//           whole request pipeline but no page; then /no-such-page, whose
//           own time is framed_ms: the first framed page after a start;
//   what=1  /no-such-page: the not-found page in its frame (sidebar, menus;
//           the exceptions badge is counted in the background, so the first
//           page is drawn without it);
//   what=2  /: what the window opens first (on an empty folder a redirect to
//           the start page; with orders the dashboard, its figures worked
//           out cold).
// Counters give the median and the spread (lowest to highest) of the
// iterations; rss_MiB is the resident memory just after that answer, and
// db_mapped_MiB the part of it that is the database file's own pages, read
// through SQLite's memory map (the system's file cache, shared, not the
// program's memory).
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
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/db.h"
#include "paths/paths.h"
#include "synthetic_business.h"
#include "upgrade/upgrade.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The resident pages of the mappings of the database file.
long db_mapped_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  bool in_db = false;
  long kib = 0;
  while (std::getline(f, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      in_db = line.size() > 11 && line.compare(line.size() - 11, 11, "/kestrum.db") == 0;
    } else if (in_db && line.rfind("Rss:", 0) == 0) {
      kib += std::atol(line.c_str() + 4);
    }
  }
  return kib;
}

struct Launch {
  double first_page_ms = -1;
  long rss_kib = -1;
  long db_mapped_kib = 0;
  double stop_ms = -1;
  double framed_ms = -1;
};

// One launch: milliseconds to the first answer, the resident memory then,
// and milliseconds from Ctrl+C to the end of the process.
Launch launch(const fs::path& data, const char* address) {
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
  double ms = -1, framed = -1;
  fs::path port_file = data / "kestrum.port";
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    std::ifstream f(port_file);
    int port = 0;
    if (f >> port && port > 0) {
      httplib::Client client("127.0.0.1", port);
      if (auto res = client.Get(address)) {
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (std::string_view(address) == "/static/app.css") {
          // The program is serving: the first framed page's own time.
          const auto asked = std::chrono::steady_clock::now();
          if (client.Get("/no-such-page"))
            framed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        }
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  long rss = rss_kib(pid);
  long mapped = db_mapped_kib(pid);
  // Let the first page's work settle, so the stop finds the program idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto interrupted = std::chrono::steady_clock::now();
  ::kill(pid, SIGINT);
  ::waitpid(pid, nullptr, 0);
  double stop_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - interrupted).count();
  return {ms, rss, mapped, stop_ms, framed};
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

const char* const kAddresses[] = {"/static/app.css", "/no-such-page", "/"};

// The data folder of each size, made once: the empty one is a new
// database file, the other the synthetic business.
const fs::path& data_of(int orders) {
  static std::unique_ptr<kr::bench::EmptyBusiness> empty;
  static std::map<int, std::unique_ptr<kr::bench::SyntheticBusiness>> full;
  if (orders == 0) {
    if (!empty) {
      empty = std::make_unique<kr::bench::EmptyBusiness>("start", 0);
      kr::upgrade::init_db(empty->db)->close();
    }
    return empty->dir;
  }
  auto& made = full[orders];
  if (!made) made = std::make_unique<kr::bench::SyntheticBusiness>("start", orders);
  return made->dir;
}

// range(0): the order count; range(1): what is asked for (above).
void BM_LaunchToFirstAnswer(benchmark::State& state) {
  LockPortTurn turn;
  const fs::path& data = data_of(static_cast<int>(state.range(0)));
  const char* address = kAddresses[state.range(1)];
  std::vector<double> first, rss, mapped, stop, framed;
  for (auto _ : state) {
    Launch l = launch(data, address);
    if (l.first_page_ms < 0) {
      state.SkipWithError("the program never answered");
      break;
    }
    state.SetIterationTime(l.first_page_ms / 1000.0);
    first.push_back(l.first_page_ms);
    rss.push_back(l.rss_kib / 1024.0);
    mapped.push_back(l.db_mapped_kib / 1024.0);
    stop.push_back(l.stop_ms);
    if (l.framed_ms >= 0) framed.push_back(l.framed_ms);
  }
  auto spread = [&](const char* name, const std::vector<double>& v) {
    if (v.empty()) return;
    state.counters[std::string(name) + "_med"] = median(v);
    state.counters[std::string(name) + "_min"] = *std::min_element(v.begin(), v.end());
    state.counters[std::string(name) + "_max"] = *std::max_element(v.begin(), v.end());
  };
  spread("first_ms", first);
  spread("rss_MiB", rss);
  spread("db_mapped_MiB", mapped);
  spread("stop_ms", stop);
  spread("framed_ms", framed);
}
BENCHMARK(BM_LaunchToFirstAnswer)
    ->ArgNames({"orders", "what"})
    ->ArgsProduct({{0, 20000, 100000}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
