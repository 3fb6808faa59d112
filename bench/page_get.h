// A page asked for once per benchmark iteration over one kept connection.
#pragma once

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>

namespace kr::bench {

// GETs `target` every iteration; an answer other than 200 ends the
// benchmark with an error naming the address.
inline void get_each(benchmark::State& state, httplib::Client& client, const std::string& target,
                     const httplib::Headers& headers = {}) {
  for (auto _ : state) {
    auto r = client.Get(target, headers);
    if (!r || r->status != 200) {
      state.SkipWithError(("no 200 from " + target).c_str());
      break;
    }
  }
}

}  // namespace kr::bench
