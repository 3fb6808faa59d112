// GET /settings on the overview and on the Company, Appearance, Users and
// Audit Log tabs, through the real server on loopback, on the synthetic
// business at each size (the larger with 200,000 activity-log and 5,000
// email-log rows added), each beside the page's own statements run bare
// through SQLite on the same file. Also prints the statements per page,
// which must be the same at every size, and whether the overview read a
// tab's own source or a tab read a status line's.
//
// Usage: bench_settings_pages [REPS] [SIZES] (defaults 40, "1000,20000").
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "access/access.h"
#include "db/db.h"
#include "pages/settings/values.h"
#include "serving.h"
#include "site/viewer.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "timing.h"

using kr::bench::Clock;
using kr::bench::ms_since;

namespace {

void print(const char* what, const std::vector<double>& ms) {
  auto s = kr::bench::spread(ms);
  std::printf("    %-28s median %8.2f ms   p10 %8.2f   p90 %8.2f   max %8.2f\n", what, s.median, s.p10, s.p90, s.max);
}

using kr::bench::repeat;

void add_history(const std::filesystem::path& db) {
  auto c = kr::db::connect(db);
  c->execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
      "INSERT INTO activity_log (at, username, action, target, outcome) "
      "SELECT datetime('2025-01-01', '+' || (i / 40) || ' minutes'), 'user' || (i % 12), 'Saved an order', "
      "'ORD-' || (i % 20000), 'ok' FROM n");
  c->execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO email_log (sent_at, kind, order_id, to_addr, subject, ok) "
      "SELECT datetime('2025-01-01', '+' || i || ' hours'), 'invoice', 'ORD-' || i, 'c' || i || '@example.org', "
      "'Invoice ' || i, 1 FROM n");
  c->commit();
}

// Whether any statement text holds one of the words.
bool reads_any(const std::vector<std::string>& texts, std::initializer_list<const char*> words) {
  for (const auto& t : texts)
    for (const char* w : words)
      if (t.find(w) != std::string::npos) return true;
  return false;
}

void sizes(int reps, int orders) {
  kr::bench::SyntheticBusiness biz("settings-pages", orders);
  if (orders >= 20000) add_history(biz.db);
  kr::bench::Serving server(biz.dir);
  httplib::Client client("127.0.0.1", server.port());
  std::printf("GET /settings at %d orders%s\n", orders,
              orders >= 20000 ? " (200,000 activity-log and 5,000 email-log rows)" : "");
  for (const char* target : {"/settings", "/settings?tab=company", "/settings?tab=appearance", "/settings?tab=users",
                             "/settings?tab=activity"}) {
    auto get = [&] {
      auto r = client.Get(target);
      if (!r || r->status != 200) std::printf("  GET %s failed: %d\n", target, r ? r->status : -1);
    };
    get();  // the first visit opens the pool's connection and its views
    const auto served = repeat(reps, get);
    kr::web::Request req(*server.app, "GET", target);
    kr::site::set_user(
        req, std::shared_ptr<const kr::access::User>(&kr::access::NO_SIGN_IN(), [](const kr::access::User*) {}));
    std::vector<std::string> texts;
    {
      kr::testing::StatementCounter counter(req.conn(), true);
      kr::pages::routes_settings::page_values(req, req.conn());
      texts = counter.texts();
    }
    kr::testing::BareStatements bare(req.conn(), [&] { kr::pages::routes_settings::page_values(req, req.conn()); });
    const auto bare_ms = repeat(reps, [&] { bare.run(); });
    const bool overview = std::string(target) == "/settings";
    const bool crossed = overview ? reads_any(texts, {"email_log", "money_history", "FROM users ORDER", "sales_people"})
                                  : reads_any(texts, {"at >= ", "payment_method_costs", "woo_stores", "mfa_on"});
    std::printf("  %s: %zu statements; %s\n", target, bare.size(),
                overview ? (crossed ? "READS A TAB SOURCE" : "no tab source read")
                         : (crossed ? "READS A STATUS SOURCE" : "no status source read"));
    print("through the server", served);
    print("reference: statements bare", bare_ms);
    std::printf("    page / bare = %.2f\n",
                kr::bench::spread(served).median / std::max(kr::bench::spread(bare_ms).median, 1e-6));
    req.conn().rollback();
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
