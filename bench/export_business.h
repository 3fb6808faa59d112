// What the export benchmarks share: the synthetic business with its money
// records served on loopback, one per size for the whole run, and a timing
// of a call after one warm run.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "db/db.h"
#include "serving.h"
#include "synthetic_business.h"
#include "timing.h"

namespace kr::bench {

inline Spread timed(int reps, const std::function<void()>& fn) {
  fn();  // warm
  std::vector<double> ms;
  for (int i = 0; i < reps; ++i) {
    const auto t = Clock::now();
    fn();
    ms.push_back(ms_since(t));
  }
  return spread(ms);
}

inline void line(const std::string& what, const Spread& s) {
  std::printf("  %-52s median %9.1f ms   (min %.1f, max %.1f)\n", what.c_str(), s.median, s.min, s.max);
}

struct NoExtras {};

// The business of `orders` orders with the money records, made once.
inline Served<NoExtras>& export_business(int orders) {
  return served<NoExtras>("exports", orders, [orders](SyntheticBusiness& b, NoExtras&) {
    auto c = db::connect(b.db);
    SyntheticBusiness::add_money_records(*c, orders);
    c->commit();
  });
}

}  // namespace kr::bench
