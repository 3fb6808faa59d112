// One Settings tab timed through the real server beside its own statements
// run bare through SQLite on the same file, as the Settings benchmarks
// report it.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/access.h"
#include "pages/settings/values.h"
#include "serving.h"
#include "site/viewer.h"
#include "support/statements.h"
#include "timing.h"

namespace kr::bench {

inline double median_ratio(const std::vector<double>& a, const std::vector<double>& b) {
  return spread(a).median / std::max(spread(b).median, 1e-6);
}

// GETs `target` `reps` times (after one visit that opens the pool's
// connection), then runs the statements the tab's values make, bare, as
// often; prints both, their ratio and the statement count. `more` runs
// after, on the same request, before it is rolled back.
inline void settings_tab_beside_bare(Serving& server, httplib::Client& client, const char* target, int reps,
                                     const std::function<void(web::Request&)>& more = {}) {
  auto get = [&] {
    auto r = client.Get(target);
    if (!r || r->status != 200) std::printf("  GET %s failed: %d\n", target, r ? r->status : -1);
  };
  get();
  const auto served = repeat(reps, get);
  web::Request req(*server.app, "GET", target);
  site::set_user(req, std::shared_ptr<const access::User>(&access::NO_SIGN_IN(), [](const access::User*) {}));
  testing::BareStatements bare(req.conn(), [&] { pages::routes_settings::page_values(req, req.conn()); });
  const auto bare_ms = repeat(reps, [&] { bare.run(); });
  std::printf("  %s: %zu statements\n", target, bare.size());
  print_spread("through the server", served, 3);
  print_spread("reference: statements bare", bare_ms, 3);
  std::printf("    page / bare = %.2f\n", median_ratio(served, bare_ms));
  if (more) more(req);
  req.conn().rollback();
}

}  // namespace kr::bench
