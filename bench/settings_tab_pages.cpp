// GET /settings on the Orders and Lots, Tax, Invoices, Shipping, Payment
// Methods and Research-Use tabs, through the real server on loopback, on
// the synthetic business at each size with its payments spread over 30
// methods, each beside the page's own statements run bare through SQLite
// on the same file. The Payment Methods tab's row list is also timed beside
// the bare query of the methods recorded on payments, the one statement of
// its that grows with the business.
//
// Usage: bench_settings_tab_pages [REPS] [SIZES] (defaults 40, "1000,20000").
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "access/access.h"
#include "db/db.h"
#include "pages/settings/routes.h"
#include "pages/settings/values.h"
#include "serving.h"
#include "settings_tab.h"
#include "site/viewer.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "timing.h"

using kr::bench::repeat;

namespace {

void print(const char* what, const std::vector<double>& ms) { kr::bench::print_spread(what, ms, 3); }

double ratio(const std::vector<double>& a, const std::vector<double>& b) {
  return kr::bench::spread(a).median / std::max(kr::bench::spread(b).median, 1e-6);
}

void sizes(int reps, int orders) {
  kr::bench::SyntheticBusiness biz("settings-tab-pages", orders);
  {
    auto c = kr::db::connect(biz.db);
    c->execute(
        "UPDATE payments SET method = CASE WHEN id % 30 < 12 THEN ' Method ' || (id % 30) || ' ' "
        "ELSE 'Method ' || (id % 30) END");
    c->execute("INSERT OR REPLACE INTO payment_method_costs (method, cost_pct, cost_flat) VALUES ('Zelle', 1, 0.3)");
    c->commit();
  }
  kr::bench::Serving server(biz.dir);
  httplib::Client client("127.0.0.1", server.port());
  std::printf("GET /settings tabs at %d orders\n", orders);
  for (const char* target : {"/settings?tab=orders", "/settings?tab=tax", "/settings?tab=invoices",
                             "/settings?tab=shipping", "/settings?tab=payments", "/settings?tab=research"}) {
    kr::bench::settings_tab_beside_bare(server, client, target, reps, [&](kr::web::Request& req) {
      if (std::string(target) != "/settings?tab=payments") return;
      kr::db::Connection& c = req.conn();
      const auto rows_ms = repeat(reps, [&] { kr::pages::routes_settings::_payment_method_rows(c); });
      const auto floor_ms = repeat(reps, [&] { c.execute("SELECT DISTINCT TRIM(method) FROM payments").fetchall(); });
      print("_payment_method_rows", rows_ms);
      print("floor: SELECT DISTINCT TRIM(method)", floor_ms);
      std::printf("    rows / floor = %.2f (goal within 1.2)\n", ratio(rows_ms, floor_ms));
    });
  }
  server.stop();
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 40;
  const std::vector<int> all = kr::bench::numbers(argc > 2 ? argv[2] : "1000,20000");
  for (int n : all) sizes(reps, n);
  kr::bench::stop_serving();
  return 0;
}
