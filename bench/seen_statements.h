// The statements a page visit makes the server run, for the page benchmarks:
// every connection the server makes traces its statements here (through
// kr::bench::traced's options), a visit's are captured with their values
// bound, and they are run again bare on a connection of the benchmark's own,
// the floor the page is measured against.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kr::bench {

struct Seen {
  std::mutex mu;
  std::vector<std::string> texts;
  bool tracing = false;
};
inline Seen& seen() {
  static auto* s = new Seen;  // never destroyed: servers in statics trace until they stop
  return *s;
}

// SQLite's statement trace: keeps the statement's text while a capture runs.
inline int trace_seen(unsigned, void*, void* stmt, void*) {
  Seen& s = seen();
  std::lock_guard lock(s.mu);
  if (!s.tracing) return 0;
  char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
  s.texts.emplace_back(sql ? sql : "");
  sqlite3_free(sql);
  return 0;
}

// How many statements every connection traced with trace_count has run.
inline std::atomic<int64_t>& statements_run() {
  static std::atomic<int64_t> n{0};
  return n;
}
inline int trace_count(unsigned, void*, void*, void*) {
  ++statements_run();
  return 0;
}

// The statements every traced connection ran during `visit`, in order.
inline std::vector<std::string> capture(const std::function<void()>& visit) {
  Seen& s = seen();
  {
    std::lock_guard lock(s.mu);
    s.texts.clear();
    s.tracing = true;
  }
  visit();
  std::lock_guard lock(s.mu);
  s.tracing = false;
  return std::exchange(s.texts, {});
}

// How many whole views the statements copied into temporary tables.
inline size_t views_held(const std::vector<std::string>& texts) {
  size_t n = 0;
  for (const auto& t : texts) n += t.rfind("INSERT INTO temp.\"_held_", 0) == 0;
  return n;
}

// Runs the statements bare on a new connection to `db`, once per iteration;
// counter "statements". With KR_BENCH_SHOW set, first prints the slowest
// statements with their own times, to show where a visit's time goes.
inline void run_bare(benchmark::State& state, const std::vector<std::string>& texts, const std::filesystem::path& db) {
  auto c = db::connect(db);
  auto run = [&](const std::string& sql) {
    try {
      c->execute_plain(sql).fetchall();
    } catch (const std::exception&) {
      // A statement of the request's own bookkeeping that can't run twice.
    }
  };
  if (std::getenv("KR_BENCH_SHOW")) {
    std::vector<std::pair<double, std::string>> took;
    for (const auto& sql : texts) {
      const auto t0 = std::chrono::steady_clock::now();
      run(sql);
      took.emplace_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(), sql);
    }
    std::sort(took.begin(), took.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < took.size() && i < 25; ++i)
      std::fprintf(stderr, "%9.1f ms  %.250s\n", took[i].first, took[i].second.c_str());
  }
  for (auto _ : state)
    for (const auto& sql : texts) run(sql);
  state.counters["statements"] = static_cast<double>(texts.size());
}

}  // namespace kr::bench
