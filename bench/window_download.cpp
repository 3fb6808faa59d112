// A large attachment saved through the native window, beside the same answer
// fetched by a plain HTTP client into the same folder: the time from asking
// to the finished file, and how far this process's resident memory grows
// while the window saves. Goal: the window's save within 1.5 times the plain
// fetch, and the memory not growing with the file's size (compare the 20 MiB
// and 200 MiB rows). Counters give the median and the spread (lowest to
// highest) of the iterations.
//
// Needs a display and the window module built beside it (a build with
// -DKR_WINDOW=ON; for example `xvfb-run -a build-window/bench_window_download`);
// without them it says so and stops.
// The answer comes from a server on 127.0.0.1 started here, streamed in
// 1 MiB pieces so the server itself holds no copy of the file.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "desktop/server.h"
#include "desktop/window.h"
#include "platform/window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPiece = 1 << 20;

struct Server {
  httplib::Server http;
  std::thread thread;
  int port = 0;
  std::string piece = std::string(kPiece, 'k');
  Server() {
    http.Get("/start", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<!doctype html><script>location.href='/file?mib=" + req.get_param_value("mib") + "'</script>",
                      "text/html");
    });
    http.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
      std::size_t size = std::stoul(req.get_param_value("mib")) * kPiece;
      res.set_header("Content-Disposition", "attachment; filename=big.bin");
      res.set_content_provider(size, "application/octet-stream",
                               [this, size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::size_t n = std::min(kPiece, size - offset);
                                 return sink.write(piece.data(), n);
                               });
    });
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
  }
  ~Server() {
    http.stop();
    thread.join();
  }
};

Server& server() {
  static Server s;
  return s;
}

long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void report(benchmark::State& state, const char* name, const std::vector<double>& v) {
  state.counters[std::string(name) + "_med"] = median(v);
  state.counters[std::string(name) + "_min"] = *std::min_element(v.begin(), v.end());
  state.counters[std::string(name) + "_max"] = *std::max_element(v.begin(), v.end());
}

fs::path folder() {
  fs::path dir = fs::temp_directory_path() / ("kr-bench-window-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// One save through the window: seconds from the window's first page to the
// finished file, and the most this process's memory grew meanwhile (MiB).
std::pair<double, double> window_save(int mib) {
  fs::path target = folder() / "window.bin";
  fs::remove(target);
  kr::desktop::HookSlots slots;
  kr::desktop::WindowArgs args;
  args.title = "Kestrum download bench";
  args.slots = &slots;
  args.save_as = [target](const std::string&) { return std::optional<std::string>(target.string()); };
  std::atomic<double> seconds{0}, grew{0};
  std::thread driver([&] {
    while (!kr::desktop::hooks(slots).quit_app) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    long before = rss_kib(), most = before;
    auto start = Clock::now();
    while (!fs::exists(target)) {
      most = std::max(most, rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    grew = (most - before) / 1024.0;
    kr::desktop::hooks(slots).quit_app();
  });
  kr::desktop::open_window("http://127.0.0.1:" + std::to_string(server().port) + "/start?mib=" + std::to_string(mib),
                           std::move(args));
  driver.join();
  fs::remove(target);
  return {seconds.load(), grew.load()};
}

double plain_fetch(int mib) {
  fs::path target = folder() / "plain.bin";
  auto start = Clock::now();
  {
    std::ofstream out(target, std::ios::binary);
    httplib::Client client("127.0.0.1", server().port);
    client.Get("/file?mib=" + std::to_string(mib), [&](const char* data, std::size_t n) {
      out.write(data, static_cast<std::streamsize>(n));
      return true;
    });
  }
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove(target);
  return s;
}

void BM_WindowSave(benchmark::State& state) {
  if (!kr::platform::toolkit_available()) {
    state.SkipWithError("no display or no window module");
    return;
  }
  int mib = static_cast<int>(state.range(0));
  std::vector<double> ms, grew;
  for (auto _ : state) {
    auto [s, g] = window_save(mib);
    state.SetIterationTime(s);
    ms.push_back(s * 1000);
    grew.push_back(g);
  }
  report(state, "ms", ms);
  report(state, "rss_growth_MiB", grew);
}

void BM_PlainFetch(benchmark::State& state) {
  int mib = static_cast<int>(state.range(0));
  std::vector<double> ms;
  for (auto _ : state) {
    double s = plain_fetch(mib);
    state.SetIterationTime(s);
    ms.push_back(s * 1000);
  }
  report(state, "ms", ms);
}

}  // namespace

BENCHMARK(BM_PlainFetch)->Arg(20)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WindowSave)->Arg(20)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
