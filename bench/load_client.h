// The benchmarks' load client: keep-alive HTTP clients on loopback asking
// for one address as fast as they are answered, with the latencies they saw.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kr::bench {

struct LoadResult {
  double rps = 0, p50_ms = 0, p99_ms = 0;
  size_t requests = 0, errors = 0;
};

// `clients` keep-alive clients asking for `path` until `seconds` pass, or
// until `total` requests are made when it isn't 0. An answer other than
// `want_status` (or none) is an error and no latency.
inline LoadResult load(int port, const std::string& path, int want_status, int clients, double seconds,
                       size_t total = 0) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
  std::atomic<size_t> errors{0}, issued{0};
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_read_timeout(300, 0);
      while (total ? issued++ < total : Clock::now() < until) {
        auto t0 = Clock::now();
        auto r = cli.Get(path);
        auto t1 = Clock::now();
        if (!r || r->status != want_status) {
          errors++;
          continue;
        }
        lat[static_cast<size_t>(c)].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  LoadResult r;
  r.errors = errors;
  r.requests = all.size();
  if (all.empty()) return r;
  r.rps = static_cast<double>(all.size()) / elapsed;
  r.p50_ms = all[all.size() / 2];
  r.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return r;
}

}  // namespace kr::bench
