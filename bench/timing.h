// Wall-clock timing for benchmarks that time their own repetitions (rather
// than through Google Benchmark): milliseconds since a moment, and the
// median of a run with its spread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace kr::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The median of the timings with the 10th and 90th percentiles and the
// extremes; all 0 for no timings.
struct Spread {
  double median = 0, p10 = 0, p90 = 0, min = 0, max = 0;
};

inline Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() / 10], v[std::min(v.size() - 1, v.size() * 9 / 10)], v.front(), v.back()};
}

// The times of `reps` runs of `f`, in milliseconds.
template <class F>
std::vector<double> repeat(int reps, F&& f) {
  std::vector<double> out;
  for (int r = 0; r < reps; ++r) {
    auto t = Clock::now();
    f();
    out.push_back(ms_since(t));
  }
  return out;
}

// One line of a report: what was timed, its median, spread and maximum.
inline void print_spread(const char* what, const std::vector<double>& ms, int decimals = 2) {
  auto s = spread(ms);
  std::printf("  %-52s median %9.*f ms   p10 %9.*f   p90 %9.*f   max %9.*f\n", what, decimals, s.median, decimals,
              s.p10, decimals, s.p90, decimals, s.max);
}

// The whole numbers of a comma-separated argument such as "1000,20000".
inline std::vector<int> numbers(const std::string& csv) {
  std::vector<int> out;
  size_t at = 0;
  while (at < csv.size()) {
    size_t comma = csv.find(',', at);
    if (comma == std::string::npos) comma = csv.size();
    out.push_back(std::stoi(csv.substr(at, comma - at)));
    at = comma + 1;
  }
  return out;
}

}  // namespace kr::bench
