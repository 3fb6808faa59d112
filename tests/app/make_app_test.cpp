// What make_app, the one composition root, puts on the framework's App: the
// hooks in the order they run, the display filters and page globals, the
// refusal explanation in this product's words, and every page group with
// the placeholders after them. A real App on a real database file.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app.h"
#include "calc/reports/books.h"
#include "db/db.h"
#include "support/fixture.h"
#include "web/app.h"

namespace kr::app {
namespace {

struct Made {
  kr::testing::DataDir data;
  std::unique_ptr<web::App> app;
  Made() {
    kr::testing::ready_db()->close();
    web::AppOptions o;
    o.testing = true;
    app = make_app(o);
  }
  // Answers one request from this computer, as its listener would.
  web::Response get(web::Request& req) {
    req.host = req.remote_addr = "127.0.0.1";
    return app->handle(req);
  }
};

TEST(MakeApp, TheFrameworksHooksComeFirstThenTheSignInGateThenTheSideEffects) {
  Made m;
  const std::vector<std::string> before = m.app->before_names();
  const std::vector<std::string> framework{"_sane_address", "_only_own_address", "_big_uploads", "_csrf_check"};
  ASSERT_GT(before.size(), framework.size());
  EXPECT_EQ(std::vector<std::string>(before.begin(), before.begin() + 4), framework);
  EXPECT_EQ(before[4], "_sign_in_gate");
  // The framework's own after-hooks run last, after everything the product adds.
  const std::vector<std::string> after = m.app->after_run_names();
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(after.end() - 3, after.end()),
            (std::vector<std::string>{"_not_for_search_engines", "_protect_pages", "_keep_static"}));
  EXPECT_NE(std::find(after.begin(), after.end(), "_record_activity"), after.end());
}

TEST(MakeApp, InstallsTheDisplayFiltersAndThePageGlobals) {
  Made m;
  const tmpl::Environment& env = m.app->templates();
  for (const char* f : {"money", "money0", "date", "qty", "code_terms", "say"}) EXPECT_NE(env.filter(f), nullptr) << f;
  for (const char* g : {"may", "menu_ok", "feature", "lot_states", "order_pill", "track_url", "attention_label"})
    EXPECT_NE(env.global(g), nullptr) << g;
}

TEST(MakeApp, RegistersEveryPageGroupAndAPlaceholderForWhatIsNotBuilt) {
  Made m;
  for (const char* endpoint :
       {"dashboard", "orders", "inventory", "customers", "catalog", "share_login", "settings_page"})
    EXPECT_TRUE(m.app->router().has(endpoint)) << endpoint;
  web::Request req(*m.app, "GET", "/about/open-source");
  EXPECT_EQ(m.get(req).status, 501);
}

TEST(MakeApp, ARefusedWriteIsExplainedInTheProductsWords) {
  Made m;
  {
    auto c = db::connect();
    ASSERT_EQ(calc::close_books(*c, "2026-03-31"), std::nullopt);
    c->commit();
  }
  m.app->route("/refuse", "refuse_test", {"GET"}, [](web::Request& r) -> web::Response {
    const std::string what = r.args.value("what");
    if (what == "early expense")
      r.conn().execute("INSERT INTO expenses (date, category, amount) VALUES ('2026-03-02', 'Other', 5)");
    throw db::IntegrityError(what, 19);
  });
  struct {
    std::string what, shown;
  } cases[] = {
      {"early+expense",
       "The books are closed through Mar 31, 2026, so a record dated on or before then can't be added, changed or "
       "deleted. To change one, open the books again at the bottom of the P&L page; something new can be dated "
       "after Mar 31, 2026."},
      {"SALES_LOCKED", std::string("Not saved: ") + db::SALES_LOCKED_TEXT},
      {"FOREIGN+KEY+constraint+failed", "Not saved: it refers to a lot, SKU, customer or order that doesn't exist."},
      {"NOT+NULL+constraint+failed%3A+orders.customer_id", "Not saved: Customer id is required."},
  };
  for (const auto& c : cases) {
    web::Request req(*m.app, "GET", "/refuse?what=" + c.what);
    web::Response resp = m.get(req);
    EXPECT_EQ(resp.status, 302) << c.what;
    // No page to go back to: the dashboard.
    EXPECT_EQ(resp.header("Location"), m.app->url_for("dashboard")) << c.what;
    List shown = web::get_flashed_messages(req);
    ASSERT_EQ(shown.size(), 1u) << c.what;
    EXPECT_EQ(shown[0].str(), c.shown) << c.what;
  }
}

}  // namespace
}  // namespace kr::app
