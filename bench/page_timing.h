// The two timings every page benchmark makes: a page fetched from the
// server on loopback, and the bare reads of its main query on the same file.
#pragma once

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "db/db.h"
#include "timing.h"

namespace kr::bench {

// GET `target` from 127.0.0.1:`port` once per iteration; any answer but
// 200 fails the run. Returns the last answer's body.
inline std::string time_get(benchmark::State& state, int port, const std::string& target) {
  httplib::Client client("127.0.0.1", port);
  std::string body;
  for (auto _ : state) {
    auto r = client.Get(target);
    if (!r || r->status != 200) {
      state.SkipWithError(("no 200 from " + target).c_str());
      break;
    }
    body = std::move(r->body);
  }
  return body;
}

// Runs the statements, each with `params`, once per iteration; counts the
// rows of the last iteration in the counter "rows".
inline void time_reads(benchmark::State& state, db::Connection& c, const std::vector<std::string>& sql,
                       const db::Params& params = {}) {
  size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    for (const auto& q : sql) rows += c.execute(q, params).fetchall().size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// Runs `body` once per iteration, timing each run by the wall clock: the
// counters p50_ms, p95_ms and p99_ms hold the median and the tail.
template <typename Body>
void timed(benchmark::State& state, Body&& body) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t = Clock::now();
    body();
    ms.push_back(ms_since(t));
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

}  // namespace kr::bench
