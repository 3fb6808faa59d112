// Role locking of pages, the daily first-page jobs, the result cache and
// the exceptions badge, through the real server.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "core/clock.h"
#include "paths/paths.h"
#include "site/effects.h"
#include "upgrade/upgrade.h"
#include "web/http.h"

namespace kr::integration {
namespace page_jobs_test {

using web::Request;
using web::Response;

const char* CUSTOMERS_PAGE =
    "<form method=\"post\" action=\"/customers/new\" id=\"newc\"><input name=\"n\"></form>"
    "<form method=\"post\" action=\"/orders/ORD-1/save\" id=\"save\"></form>"
    "<form METHOD=\"POST\" action=\"/orders/ORD-1/save?a=1&amp;b=2\"></form>"
    "<form method='post' action=\"/orders/ORD-1/save\"></form>"
    "<form method=\"get\" action=\"/customers/new\"></form>"
    "<form method=\"post\" action=\"/nowhere\"></form>"
    "<form method=\"post\"></form>"
    "<button form=\"newc\">Add</button><button form=\"save\">Save</button><input form=\"other\">"
    "<a href=\"/settings\">Settings</a>"
    "<a class=\"x\" href=\"/settings?tab=a&amp;b=1\" title=\"t\">Tab</a>"
    "<a href=\"/orders?page=2#top\">Orders</a>"
    "<a href=\"//evil.example/settings\">x</a><a href=\"/static/settings\">x</a>"
    "<a href=\"https://example.com/settings\">x</a><a href=\"#top\">x</a>";

void role_pages(web::App& app) {
  flashes_page(app);
  app.set_renderer([](const std::string&, const Map&) { return std::string("<a href=\"/settings\">Settings</a>"); });
  app.route("/customers", "customers", {"GET"}, [](Request&) { return Response::html(CUSTOMERS_PAGE); });
  app.route("/customers/new", "customer_new", {"GET", "POST"}, [](Request&) { return Response::html("new"); });
  app.route("/orders/<order_id>/save", "order_save", {"POST"}, [](Request&) { return Response::redirect("/"); });
  app.route("/orders", "orders", {"GET"}, [](Request&) { return Response::html("orders"); });
  app.route("/settings", "settings", {"GET"}, [](Request&) { return Response::html("settings"); });
  app.route("/customers.json", "inventory", {"GET"}, [](Request&) {
    return Response::json(Map{{"page", CUSTOMERS_PAGE}});
  });
}

TEST(RoleLocking, AReadOnlyPersonsPageLocksFormsAndHidesLinks) {
  AppServer s(role_pages);
  int64_t owner_id = make_user("olive", "owner");
  int64_t reader_id = make_user("rita", "read_only");
  Browser reader = browser(s, reader_id);
  auto r = reader.get("/customers");
  ASSERT_EQ(r->status, 200);
  const std::string& page = r->body;
  std::string code = "<input type=\"hidden\" name=\"csrf_token\" value=\"" + std::string(CODE) + "\">";
  const char* present[] = {
      // A create form is hidden as well; the form code still follows it.
      "<form method=\"post\" action=\"/customers/new\" id=\"newc\" inert data-locked hidden>",
      "<form method=\"post\" action=\"/orders/ORD-1/save\" id=\"save\" inert data-locked>",
      "<form METHOD=\"POST\" action=\"/orders/ORD-1/save?a=1&amp;b=2\" inert data-locked>",
      "<form method='post' action=\"/orders/ORD-1/save\">",
      "<form method=\"get\" action=\"/customers/new\">",
      "<form method=\"post\" action=\"/nowhere\">",
      "<form method=\"post\">",
      "<button form=\"newc\" inert data-locked hidden>",
      "<button form=\"save\" inert data-locked>",
      "<input form=\"other\">",
      "<a href=\"/settings\" hidden>",
      "<a class=\"x\" href=\"/settings?tab=a&amp;b=1\" title=\"t\" hidden>",
      "<a href=\"/orders?page=2#top\">",
      "<a href=\"//evil.example/settings\">",
      "<a href=\"/static/settings\">",
      "<a href=\"https://example.com/settings\">",
      "<a href=\"#top\">",
  };
  for (const char* want : present) EXPECT_NE(page.find(want), std::string::npos) << want;
  EXPECT_NE(page.find("id=\"newc\" inert data-locked hidden>" + code), std::string::npos);

  // The forbidden page is locked too; JSON is never touched.
  auto denied = reader.get("/settings");
  EXPECT_EQ(denied->status, 403);
  EXPECT_EQ(denied->body, "<a href=\"/settings\" hidden>Settings</a>");
  EXPECT_EQ(reader.get("/customers.json")->body.find("hidden"), std::string::npos);

  // An owner's page is left as it was drawn.
  Browser owner = browser(s, owner_id);
  EXPECT_EQ(owner.get("/customers")->body.find("data-locked"), std::string::npos);
}

// Writes a pending file last changed `hours` ago, on a whole second.
std::chrono::system_clock::time_point set_age(const std::filesystem::path& p, double hours) {
  kr::testing::write_file(p, "pending");
  auto when = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() -
                                                       std::chrono::seconds(static_cast<int64_t>(hours * 3600)));
  std::filesystem::last_write_time(p, std::chrono::file_clock::from_sys(when));
  return when;
}

TEST(DailyJobs, PendingUploadsGoAfterADayToTheSecond) {
  kr::testing::TempDir dir;
  double mtime = 0;
  for (const auto& name : site::PENDING_FILES()) {
    mtime = std::chrono::duration<double>(set_age(dir / name, 1).time_since_epoch()).count();
  }
  std::filesystem::remove(dir / "pending_upload.xlsx");
  EXPECT_TRUE(site::clean_pending(dir.path(), 24, mtime + 86400).empty());
  EXPECT_EQ(site::clean_pending(dir.path(), 24, mtime + 86401),
            (std::vector<std::string>{"pending_import.xlsx", "pending_upload_csv.json", "pending_tracking.bin",
                                      "pending_jotform.zip", "pending_ezforms.json"}));
  EXPECT_TRUE(site::clean_pending(dir.path()).empty());
}

void plain_pages(web::App& app) {
  flashes_page(app);
  app.route("/save", "save_something", {"POST"}, [](Request&) { return Response::redirect("/"); });
}

TEST(DailyJobs, TheFirstPageOfTheDayClearsStaleUploadsAndOldFailedSignIns) {
  AppServer s(plain_pages);
  auto data = paths::data_dir();
  set_age(data / "pending_import.xlsx", 25);
  set_age(data / "pending_upload.xlsx", 23);
  // Uploads cut short by a crash: a day old, and one that may still be read.
  const auto spool = web::spool_dir(data);
  std::filesystem::create_directories(spool);
  set_age(spool / "upload-cut-short.part", 25);
  set_age(spool / "upload-being-read.part", 23);
  auto c = db::connect();
  auto add = [&](int days_ago, const char* action, const char* outcome) {
    c->execute("INSERT INTO activity_log (at, username, action, outcome) VALUES (?, 'x', ?, ?)",
               {Value(clock::now_iso_plus(-int64_t{days_ago} * 86400)), Value(action), Value(outcome)});
  };
  add(100, "Sign-in failed", "denied");
  add(100, "Sign-in code wrong", "denied");
  add(10, "Sign-in failed", "denied");
  add(100, "Recorded a payment", "ok");
  c->commit();

  Browser b = browser(s);
  // Saves, static files and unknown addresses never run the jobs.
  send(b, "/save");
  b.get("/static/nothing.css");
  b.get("/no/such/page");
  EXPECT_TRUE(std::filesystem::exists(data / "pending_import.xlsx"));
  EXPECT_TRUE(std::filesystem::exists(spool / "upload-cut-short.part"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_log WHERE outcome = 'denied'").as_int(), 3);

  b.get("/");
  EXPECT_FALSE(std::filesystem::exists(data / "pending_import.xlsx"));
  EXPECT_TRUE(std::filesystem::exists(data / "pending_upload.xlsx"));
  EXPECT_FALSE(std::filesystem::exists(spool / "upload-cut-short.part"));
  EXPECT_TRUE(std::filesystem::exists(spool / "upload-being-read.part"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_log WHERE outcome = 'denied'").as_int(), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_log WHERE outcome = 'ok' AND action = 'Recorded a payment'").as_int(),
            1);
  EXPECT_EQ(db::get_meta(*c, "pending_clean_day").str(), clock::today());

  // Once a day: a file that turns stale later waits for tomorrow.
  set_age(data / "pending_upload.xlsx", 30);
  b.get("/");
  EXPECT_TRUE(std::filesystem::exists(data / "pending_upload.xlsx"));
}

void lot_pages(web::App& app) {
  flashes_page(app);
  lot_all_sold();
}

TEST(DailyJobs, TheFirstSignedInPageRunsTheLotStatusesAndTellsTheOwnerTheNightsChanges) {
  AppServer s(lot_pages);
  int64_t owner_id = make_user("olive", "owner");
  int64_t reader_id = make_user("rita", "read_only");
  nlohmann::ordered_json note = nlohmann::ordered_json::array();
  for (int i = 1; i <= 7; ++i) note.push_back({"N" + std::to_string(i), "Expired", "past its expiration date"});
  note.push_back({"short", "Expired"});
  run("INSERT INTO meta (k, v) VALUES ('auto_status_note', ?)", {Value(note.dump())});

  // Nobody signed in: the check waits.
  Browser stranger = browser(s);
  stranger.get("/");
  EXPECT_EQ(scalar("SELECT status FROM lots WHERE lot_id = 'L1'").str(), "Available");

  // A staff person's page runs the check but neither shows nor clears the note.
  Browser reader = browser(s, reader_id);
  auto seen = flashes(reader);
  EXPECT_EQ(seen, nlohmann::ordered_json::array({flash("ok", "L1 is now Sold Out (the last vial went).")}));
  EXPECT_EQ(scalar("SELECT v FROM meta WHERE k = 'auto_status_day'").str(), clock::today());
  EXPECT_FALSE(scalar("SELECT v FROM meta WHERE k = 'auto_status_note'").is_none());

  Browser owner = browser(s, owner_id);
  auto told = flashes(owner);
  ASSERT_EQ(told.size(), 6u) << told.dump();
  EXPECT_EQ(told[0], flash("ok", "N1 is now Expired (past its expiration date)."));
  EXPECT_EQ(told[4], flash("ok", "N5 is now Expired (past its expiration date)."));
  EXPECT_EQ(told[5], flash("ok", "2 more lots changed status by themselves."));
  EXPECT_TRUE(scalar("SELECT v FROM meta WHERE k = 'auto_status_note'").is_none());

  // A note that isn't JSON is cleared and tells nothing.
  run("INSERT INTO meta (k, v) VALUES ('auto_status_note', 'not json')");
  EXPECT_EQ(flashes(owner), nlohmann::ordered_json::array());
  EXPECT_TRUE(scalar("SELECT v FROM meta WHERE k = 'auto_status_note'").is_none());
}

TEST(DailyJobs, AStatusCheckThatFailsLeavesTheDayForTheNextPage) {
  // While `broken`, the request's connection can't read the lots' figures.
  static std::atomic<bool> broken{true};
  web::AppOptions o;
  o.connect = [] {
    auto c = db::connect();
    if (broken) c->execute("DROP VIEW v_lot");
    return c;
  };
  AppServer s(lot_pages, o);
  auto& gen = site::run_state(s.app()).generation;
  Browser b = browser(s);
  uint64_t before = gen.load();
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array());
  EXPECT_EQ(gen.load(), before);
  EXPECT_TRUE(scalar("SELECT v FROM meta WHERE k = 'auto_status_day'").is_none());
  EXPECT_FALSE(scalar("SELECT v FROM meta WHERE k = 'pending_clean_day'").is_none());

  broken = false;
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", "L1 is now Sold Out (the last vial went).")}));
  EXPECT_EQ(scalar("SELECT v FROM meta WHERE k = 'auto_status_day'").str(), clock::today());
}

// A table of exceptions the badge counts. A count in the background holds
// on, after counting, until the test lets it go.
struct Counting {
  std::atomic<int> counts{0};
  std::atomic<bool> release{false};
};

void badge_pages(web::App& app, Counting& k) {
  run("CREATE TABLE t_exceptions (id INTEGER PRIMARY KEY)");
  site::run_state(app).exception_count = [&k](db::Connection& c) {
    int64_t n = c.execute("SELECT COUNT(*) FROM t_exceptions").scalar().as_int();
    if (++k.counts > 1) {
      while (!k.release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return n;
  };
  app.route("/badge", "dashboard", {"GET"}, [](Request& r) {
    const std::optional<int64_t> n = site::badge_count(r);
    return Response::json(n ? Value(*n) : Value());
  });
  app.route("/exceptions", "exceptions_add", {"POST"}, [](Request& r) {
    r.conn().execute("INSERT INTO t_exceptions DEFAULT VALUES");
    r.conn().commit();
    return Response::redirect("/badge");
  });
}

template <class F>
void wait_for(F done) {
  for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(Badge, ShowsTheOldCountOnceAndTheNewCountAfterTheBackgroundRecount) {
  Counting k;
  AppServer s([&](web::App& app) { badge_pages(app, k); });
  Browser b = browser(s);
  EXPECT_EQ(b.get("/badge")->body, "null\n");  // the first count is made in the background
  site::badge_settle(s.app());
  EXPECT_EQ(b.get("/badge")->body, "0\n");
  EXPECT_EQ(k.counts, 1);

  send(b, "/exceptions");
  EXPECT_EQ(b.get("/badge")->body, "0\n");  // the old count, while a recount starts
  wait_for([&] { return k.counts == 2; });
  ASSERT_EQ(k.counts, 2);
  send(b, "/exceptions");
  EXPECT_EQ(b.get("/badge")->body, "0\n");  // still running: no second recount
  EXPECT_EQ(k.counts, 2);

  k.release = true;
  std::string shown;
  wait_for([&] { return (shown = b.get("/badge")->body) != "0\n"; });
  EXPECT_EQ(shown, "1\n");  // counted before the second save, then recounted
  wait_for([&] { return (shown = b.get("/badge")->body) == "2\n"; });
  EXPECT_EQ(shown, "2\n");
  EXPECT_EQ(k.counts, 3);
}

TEST(ResultCache, AFigureIsWorkedOutOncePerDataKeyAndAPassKeepsItsFirstKey) {
  kr::testing::DataDir data;
  kr::upgrade::init_db()->close();
  auto made = app::make_site();
  web::App& app = *made;
  auto conn = db::connect();
  int worked = 0;
  auto work = [&]() { return Value(++worked); };
  EXPECT_EQ(site::cached(app, "a", work).as_int(), 1);
  EXPECT_EQ(site::cached(app, "a", work).as_int(), 1);
  ++site::run_state(app).generation;  // a save
  EXPECT_EQ(site::cached(app, "a", work).as_int(), 2);
  {
    site::OnePass pass(app, *conn);
    EXPECT_EQ(site::cached(app, "b", work).as_int(), 3);
    ++site::run_state(app).generation;  // another request's save while the page reads
    EXPECT_EQ(site::cached(app, "c", work).as_int(), 4);
    EXPECT_EQ(conn->execute("SELECT COUNT(*) FROM v_lot").scalar().as_int(), 0);
  }
  // "c" carries the pass's first key, so the next visit works it out again.
  EXPECT_EQ(site::cached(app, "c", work).as_int(), 5);
  EXPECT_EQ(site::cached(app, "c", work).as_int(), 5);
  EXPECT_EQ(conn->execute("SELECT COUNT(*) FROM v_lot").scalar().as_int(), 0);
}

// Looking at the database file for the cache's key must leave this
// process's locks on it alone: when a descriptor of the file is closed the
// system drops every lock the process holds on it, and another program
// closing its connection then thinks it is the last one, copies the log
// into the file and removes it, leaving this process's connections reading
// the old log.
TEST(ResultCache, TheKeyLeavesTheConnectionsSeeingAnotherProgramsChange) {
  kr::testing::DataDir data;
  kr::upgrade::init_db()->close();
  auto made = app::make_site();
  web::App& app = *made;
  auto conn = db::connect();
  db::set_meta(*conn, "flag", Value("0"));
  conn->commit();
  auto flag = [&] {
    conn->begin_shared_read();
    std::string v = db::get_meta(*conn, "flag").str();
    conn->end_shared_read();
    return v;
  };
  ASSERT_EQ(flag(), "0");
  for (const char* value : {"1", "0", "1"}) {
    site::cached(app, std::string("key ") + value, [] { return Value(1); });
    // Another program: its own connection, closed when it is done.
    const std::string write = std::string("python3 -c \"import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); ") +
                              "c.execute('UPDATE meta SET v = ? WHERE k = ?', (sys.argv[2], 'flag')); c.commit(); " +
                              "c.close()\" '" + paths::db_path().string() + "' " + value;
    ASSERT_EQ(std::system(write.c_str()), 0);
    EXPECT_EQ(flag(), value);
  }
}

// A figure whose work waits at a gate until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  void pass() {
    std::unique_lock lock(mu);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  void wait_entered(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered >= n; });
  }
  void let_go() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(ResultCache, AFigureBeingWorkedOutIsWaitedForAndNeverAnswersForNewerData) {
  kr::testing::DataDir data;
  kr::upgrade::init_db()->close();
  auto made = app::make_site();
  web::App& app = *made;
  std::atomic<int> worked{0};
  auto quick = [&] { return Value(100 + ++worked); };

  // Two askers of the same figure for the same data: one works it out, the
  // other waits for it (or, coming late, finds it kept).
  Gate first_gate;
  auto held = [&](Gate& g) {
    return [&] {
      const int n = ++worked;
      g.pass();
      return Value(n);
    };
  };
  Value first, second;
  std::thread a([&] { first = site::cached(app, "fig", held(first_gate)); });
  first_gate.wait_entered(1);
  std::thread b([&] { second = site::cached(app, "fig", quick); });
  first_gate.let_go();
  a.join();
  b.join();
  EXPECT_EQ(first.as_int(), 1);
  EXPECT_EQ(second.as_int(), 1);
  EXPECT_EQ(worked, 1);

  // A save while a figure is still being worked out for the data before it:
  // the figure asked for after the save is worked out for the new data
  // without waiting, and the old one, finishing last, replaces nothing.
  ++site::run_state(app).generation;
  Gate old_gate;
  std::thread c([&] { site::cached(app, "fig", held(old_gate)); });
  old_gate.wait_entered(1);
  ++site::run_state(app).generation;
  EXPECT_EQ(site::cached(app, "fig", quick).as_int(), 103);
  old_gate.let_go();
  c.join();
  EXPECT_EQ(site::cached(app, "fig", quick).as_int(), 103);
  EXPECT_EQ(worked, 3);
}

TEST(ResultCache, AFailedFigureIsWorkedOutAgainByTheNextAsker) {
  kr::testing::DataDir data;
  kr::upgrade::init_db()->close();
  auto made = app::make_site();
  web::App& app = *made;
  EXPECT_THROW(site::cached(app, "fig", []() -> Value { throw Error("The figures could not be read."); }), Error);
  EXPECT_EQ(site::cached(app, "fig", [] { return Value(7); }).as_int(), 7);
}

}  // namespace page_jobs_test
}  // namespace kr::integration
