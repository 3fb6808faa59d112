// The home pages through the real server: the first screen of an empty
// business, who gets which home, the period kept in the session, the
// Customize form's saves, moves and resets, and the figure cache that a
// warm visit reads instead of the database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>

#include "app/app.h"
#include "as_person.h"
#include "support/fixture.h"

namespace kr::integration {
namespace home_test {

// Sets up the real pages plus the placeholders and leaves drawing alone. Tests that search the
// HTML for ids, form fields or messages start their server with it; pages_as_json builds on it for
// tests that compare values.
void pages(web::App& app) {
  app::add_pages(app);
  app::add_placeholders(app);
}

// Draws every page as JSON of the keys a test reads.
void pages_as_json(web::App& app) {
  pages(app);
  // A test can read just the values named here, so a new assertion on another context key needs
  // that key added to the list first.
  draw_as_json(app, {"summary", "customize", "shared_layout", "today", "rows", "role", "cards", "n_attention",
                     "ship_queue", "no_photos", "trend_chart"});
}

// Gives the business one product and one lot, enough for "/" to answer with a home instead of
// redirecting to the first-run pages. The retail price of 10 matters later: two vials sold at it
// make the 20 that the kept-figures test expects as owed.
void one_lot() {
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10)");
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('A', 'X', 10, 'Available')");
}

// Returns a value, so it can't use the ASSERT macros, which need a void function. It records the
// failure and carries on with an empty object, so a missing answer shows up as failed comparisons
// in the caller and not as a crash.
nlohmann::ordered_json page(Browser& b, const std::string& path) {
  auto r = b.get(path);
  EXPECT_TRUE(r);
  EXPECT_EQ(r ? r->status : 0, 200) << path;
  auto j = json::parse(r ? r->body : "{}");
  return j ? *j : nlohmann::ordered_json::object();
}

// Walks one database through its first-run stages, so the order of the steps matters: no rows
// leads to the features questions, the answered questions lead to the welcome page, and the first
// order opens the home itself.
TEST(Home, AnEmptyBusinessStartsOnTheWelcomePageWhateverTheRole) {
  AppServer s(pages);
  Browser owner = browser(s);
  auto r = owner.get("/");
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/settings/features?first=1") << "the features questions come first";
  // The row's presence moves "/" on to the next stage.
  run("INSERT INTO meta (k, v) VALUES ('features_asked', '2026-01-01T09:00:00')");
  r = owner.get("/");
  EXPECT_EQ(r->get_header_value("Location"), "/welcome") << "once they were answered";

  auto w = owner.get("/welcome");
  ASSERT_EQ(w->status, 200);
  // The welcome page must offer the restore form, and the form must say it was posted from there.
  EXPECT_NE(w->body.find(R"(action="/backups/restore-file")"), std::string::npos);
  EXPECT_NE(w->body.find(R"(name="from" value="welcome")"), std::string::npos);

  make_user("boss", "owner");  // sign-in is on once there is an owner
  const int64_t clerk = make_user("clerk", "order_entry");
  Browser staff = browser(s, clerk);
  EXPECT_EQ(staff.get("/")->status, 302);
  EXPECT_EQ(staff.get("/welcome")->status, 200) << "never redirects by itself";

  // No product or lot has been added at this point, so the order row alone has to end the
  // first-run redirect, for a clerk too.
  run("INSERT INTO orders (order_id, status) VALUES ('ORD-1', 'Pending')");
  EXPECT_EQ(staff.get("/")->status, 200) << "one order is enough";
}

// An empty want stands for the dashboard, which is recognised by having rows and no role among its
// values. The two staff homes are recognised by the role they report, with nothing needing
// attention since the data holds no order.
TEST(Home, StaffGetTheirOwnHomeAndEveryoneElseTheDashboard) {
  AppServer s(pages_as_json);
  one_lot();
  make_user("boss", "owner");  // sign-in is on once there is an owner
  struct Case {
    const char* role;
    const char* want;
  } cases[] = {{"order_entry", "order_entry"}, {"shipping", "shipping"}, {"manager", ""}, {"read_only", ""}};
  for (const auto& c : cases) {
    // A separate user and browser per case keeps one role's session from leaking into the next.
    const int64_t uid = make_user(std::string("u_") + c.role, c.role);
    Browser b = browser(s, uid);
    auto j = page(b, "/");
    if (*c.want) {
      EXPECT_EQ(j["role"], c.want);
      EXPECT_EQ(j["n_attention"], 0);
    } else {
      EXPECT_FALSE(j.contains("role")) << c.role;
      EXPECT_TRUE(j.contains("rows")) << c.role;
    }
  }
}

// The steps share one browser and so one session, and each expectation rests on the request before
// it. With year kept, the unknown week must leave year in place, neither falling back to month nor
// raising an error.
TEST(Home, APeriodStaysForTheSessionAndOnlyAPeriodCounts) {
  AppServer s(pages_as_json);
  one_lot();
  Browser b = browser(s);
  EXPECT_EQ(page(b, "/")["summary"]["key"], "month");
  EXPECT_EQ(page(b, "/?period=year")["summary"]["key"], "year");
  EXPECT_EQ(page(b, "/")["summary"]["key"], "year") << "kept in the session";
  EXPECT_EQ(page(b, "/?period=week")["summary"]["key"], "year") << "not a period: nothing changes";
  // The whole of time has no start or end and no earlier period to compare with, so both come back
  // as null.
  auto all = page(b, "/?period=all")["summary"];
  EXPECT_TRUE(all["range"].is_null());
  EXPECT_TRUE(all["prev"].is_null());
  EXPECT_EQ(page(b, "/?customize=1")["customize"], true);
  // Just the value 1 opens the form; other text such as yes counts as off.
  EXPECT_EQ(page(b, "/?customize=yes")["customize"], false);
  EXPECT_EQ(page(b, "/")["shared_layout"], true) << "sign-in off";
}

TEST(Home, CustomizeSavesMovesAndResets) {
  AppServer s(pages);
  one_lot();
  Browser b = browser(s);
  // The order names three sections but only two have a show_ field, as with an unticked box, which
  // a browser doesn't send. So trend keeps its place in the order and lands in the hidden list.
  auto saved = send(b, "/dashboard/layout",
                    {{"action", "save"}, {"order", "today,summary,trend"}, {"show_today", "1"}, {"show_summary", "1"}});
  ASSERT_EQ(saved->status, 302);
  EXPECT_EQ(saved->get_header_value("Location"), "/");
  // With sign-in off there is no person to keep the layout for, so it is stored in meta under one
  // shared key.
  auto stored = json::parse(scalar("SELECT v FROM meta WHERE k = 'dashboard_layout'").str());
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["order"][0], "today");
  EXPECT_EQ((*stored)["order"][2], "trend");
  // The quotes are part of the search, so a longer name that merely contains trend can't satisfy
  // it.
  EXPECT_NE((*stored)["hidden"].dump().find("\"trend\""), std::string::npos);
  auto next = b.get("/");
  EXPECT_NE(next->body.find("Dashboard saved."), std::string::npos);
  EXPECT_EQ(next->body.find(R"(id="section-trend")"), std::string::npos) << "the hidden section is gone";
  EXPECT_NE(next->body.find(R"(id="section-summary")"), std::string::npos);

  // From today,summary the move up gives summary,today. The redirect goes back to the open
  // Customize form, so several moves can follow one another, while a save returns to the plain
  // page.
  auto moved = send(b, "/dashboard/layout", {{"move", "summary:up"}, {"order", "today,summary"}, {"show_today", "1"}});
  EXPECT_EQ(moved->get_header_value("Location"), "/?customize=1#customize");
  EXPECT_EQ((*json::parse(scalar("SELECT v FROM meta WHERE k = 'dashboard_layout'").str()))["order"][0], "summary");

  auto reset = send(b, "/dashboard/layout", {{"action", "reset"}});
  EXPECT_EQ(reset->get_header_value("Location"), "/");
  // A reset deletes the stored row and doesn't write a standard layout in its place.
  EXPECT_TRUE(scalar("SELECT COUNT(*) FROM meta WHERE k = 'dashboard_layout'").as_int() == 0);
  EXPECT_NE(b.get("/")->body.find("Dashboard back to the standard layout."), std::string::npos);

  // Posted directly and not through send, so the request goes without its form code. It must be
  // refused before anything is stored, which the count after it checks.
  auto refused = b.post("/dashboard/layout", {{"action", "save"}, {"order", "trend"}});
  EXPECT_EQ(refused->status, 400) << "no form code";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM meta WHERE k = 'dashboard_layout'").as_int(), 0);
  EXPECT_EQ(b.get("/dashboard/layout")->status, 405);

  // Save, move and reset log as ok and the post without a code as refused. The GET that got 405
  // adds no row.
  EXPECT_EQ(log_rows(),
            (std::vector<std::string>{"Customized the dashboard|-|ok", "Customized the dashboard|-|ok",
                                      "Customized the dashboard|-|ok", "Customized the dashboard|-|refused"}));
}

// Once signed in, the layout lives in the person's users row and the shared one in meta stays
// untouched.
TEST(Home, ASignedInPersonKeepsTheirOwnLayoutAndCantReachUnofferedTiles) {
  AppServer s(pages);
  one_lot();
  make_user("boss", "owner");
  const int64_t uid = make_user("reader", "read_only");
  // Starts with the profit tile hidden, so a save that wrongly accepted the posted tick would
  // visibly change the stored list.
  run("UPDATE users SET dashboard_layout = ? WHERE id = ?",
      {Value(R"({"order": [], "hidden": [], "tiles_hidden": ["p_profit"], "seen": []})"), Value(uid)});
  Browser b = browser(s, uid);
  // Both tile_p_profit and show_shipping are fields the form doesn't offer a read_only person. The
  // save must keep the stored state of the first and ignore the second.
  send(b, "/dashboard/layout",
       {{"action", "save"}, {"show_today", "1"}, {"tile_p_profit", "1"}, {"show_shipping", "1"}});
  auto stored = json::parse(scalar("SELECT dashboard_layout FROM users WHERE id = ?", {Value(uid)}).str());
  ASSERT_TRUE(stored);
  EXPECT_NE((*stored)["tiles_hidden"].dump().find("p_profit"), std::string::npos)
      << "a tile that needs view_money keeps its state";
  EXPECT_EQ((*stored)["order"].dump().find("shipping"), std::string::npos) << "a section that needs ship isn't offered";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM meta WHERE k = 'dashboard_layout'").as_int(), 0);
}

// Statements run on the server's connections, counted by their text.
std::mutex seen_mu;
// Filled by the trace callback on whichever thread runs the statement and emptied by the test, so
// both sides take seen_mu.
std::vector<std::string> seen;
int traced(unsigned, void*, void* stmt, void*) {
  // SQLite allocates the expanded text, with bound values filled in, and may return null. It has
  // to be released with sqlite3_free, after it was copied into the list.
  char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
  std::lock_guard lock(seen_mu);
  seen.emplace_back(sql ? sql : "");
  sqlite3_free(sql);
  return 0;
}
// Swaps in an empty list, so each call returns just what ran since the previous call. The tests
// rely on this to tell one visit's statements from the next.
std::vector<std::string> take_seen() {
  std::lock_guard lock(seen_mu);
  return std::exchange(seen, {});
}
// Counts statements that contain the text, not occurrences: a statement naming payments three
// times adds one.
size_t count_with(const std::vector<std::string>& texts, const std::string& part) {
  size_t n = 0;
  for (const auto& t : texts) n += t.find(part) != std::string::npos;
  return n;
}
// The same, leaving out the fresh reads of a few named orders' figures (the
// overdue ones, the ship queue), which every visit makes.
size_t count_whole(const std::vector<std::string>& texts, const std::string& part) {
  size_t n = 0;
  for (const auto& t : texts) n += t.find(part) != std::string::npos && !t.starts_with("WITH wanted_orders");
  return n;
}

TEST(Home, AWarmVisitReadsOnlyItsFreshReads) {
  web::AppOptions opt;
  // Every connection the server opens is traced from its start. Connections the test opens itself
  // with db::connect don't go through this hook and stay out of the counts.
  opt.connect = [] {
    auto c = db::connect();
    sqlite3_trace_v2(c->handle(), SQLITE_TRACE_STMT, traced, nullptr);
    return c;
  };
  AppServer s(pages, opt);
  // As the program's pool does, a connection stays open between the visits,
  // so the write-ahead log isn't copied back into the file when a visit's
  // connection closes (which would make the file look changed).
  auto open = db::connect();
  one_lot();
  run("INSERT INTO orders (order_id, status, order_date) VALUES ('ORD-1', 'Pending', '2026-01-02')");
  Browser b = browser(s);
  ASSERT_EQ(b.get("/")->status, 200);
  // Taken right after the first visit, so the second list holds the warm visit alone.
  const auto cold = take_seen();
  ASSERT_EQ(b.get("/")->status, 200);
  const auto warm = take_seen();
  EXPECT_LT(warm.size(), cold.size() / 2) << "cold " << cold.size() << ", warm " << warm.size();
  EXPECT_GT(count_with(cold, "payments"), 0u);
  EXPECT_EQ(count_whole(warm, "FROM payments"), 0u) << "no figure is worked out again";
  // A view is held by a copy, or (the kept figures current) by reading the
  // kept rows.
  auto held = [](const std::vector<std::string>& seen) {
    // The two patterns cover the two ways a view can be held, and their sum is the number of views
    // held in a visit.
    return count_with(seen, "INSERT INTO temp.\"_held_") + count_with(seen, "AS SELECT * FROM (SELECT");
  };
  EXPECT_EQ(held(cold), 6u) << "the cold visit holds the views once";
  EXPECT_EQ(held(warm), 0u) << "no views are held";

  send(b, "/dashboard/layout", {{"action", "save"}, {"show_today", "1"}});
  // Drops the statements of the save request itself, so that the comparison below measures the
  // visit after it.
  take_seen();
  ASSERT_EQ(b.get("/")->status, 200);
  EXPECT_GT(take_seen().size(), warm.size()) << "a save makes the next visit work the figures out again";
}

// The dashboard's kept figures after a save are the saved data's, on the
// very next visit: no visit in between, no waiting.
TEST(Home, TheKeptFiguresFollowASaveAtOnce) {
  AppServer s([](web::App& app) {
    pages(app);
    draw_as_json(app, {"d", "ex"});
  });
  one_lot();
  // Shipped and delivered with no payment, the order owes 2 vials at 10, which is the open balance
  // of 20 below.
  run("INSERT INTO orders (order_id, status, order_date, ship_date) VALUES "
      "('ORD-1', 'Delivered', '2026-01-02', '2026-01-03')");
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-1', 1, 'X', 'A', 2)");
  Browser b = browser(s);
  auto before = page(b, "/");
  ASSERT_EQ(page(b, "/"), before) << "a warm visit shows the kept figures";
  EXPECT_EQ(before["d"]["cash_collected"], 0);
  EXPECT_EQ(before["d"]["open_ar"], 20);
  EXPECT_EQ(before["ex"]["open_balances"].size(), 1u);

  send(b, "/orders/ORD-1/payments", {{"amount", "20"}, {"once", "p1"}});
  auto after = page(b, "/");
  EXPECT_EQ(after["d"]["cash_collected"], 20);
  EXPECT_EQ(after["d"]["open_ar"], 0);
  EXPECT_EQ(after["ex"]["open_balances"].size(), 0u);

  // A change made outside the program's requests is seen too.
  run("INSERT INTO payments (order_id, amount) VALUES ('ORD-1', 5)");
  // This payment was inserted by SQL with no request to announce it. The 20 already paid plus 5
  // makes 25 collected against a 20 order, so it moves to the overpaid list.
  auto outside = page(b, "/");
  EXPECT_EQ(outside["d"]["cash_collected"], 25);
  EXPECT_EQ(outside["ex"]["overpaid"].size(), 1u);
}

}  // namespace home_test
}  // namespace kr::integration
