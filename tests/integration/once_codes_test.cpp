// One-time form codes and refilled forms, through the real server.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "as_person.h"
#include "core/clock.h"
#include "core/re.h"
#include "site/effects.h"
#include "support/fixture.h"

namespace kr::integration {
namespace once_codes_test {

using web::Request;
using web::Response;

// The name "slow" holds its sending at work until the test lets it go, so a
// second sending can be made to arrive while the first is still working,
// however fast or loaded the machine.
struct Hold {
  // Guards both flags. They are set and read from the server's thread as well as the test's, so
  // each method takes this lock first.
  std::mutex m;
  std::condition_variable cv;
  bool at_work = false, go = false;
  // The one Hold lives as long as the process, so a `go` left true by an earlier run would let the
  // next slow sending straight through.
  void reset() {
    std::lock_guard lock(m);
    at_work = go = false;
  }
  // Runs inside the form's handler. It announces itself, then waits on `go`; the 30 seconds are a
  // ceiling, after which the handler simply carries on, so a broken test ends instead of hanging.
  void work() {
    std::unique_lock lock(m);
    at_work = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return go; });
  }
  // False means that no sending got to work() within 30 seconds. The flag is tested before
  // waiting, so a sending that arrived earlier is seen too.
  bool wait_at_work() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return at_work; });
  }
  void let_go() {
    std::lock_guard lock(m);
    go = true;
    cv.notify_all();
  }
};
Hold& hold() {
  static Hold h;
  return h;
}

// A customer form: a blank name is refused (typed values kept, code
// released); "later:<path>" keeps the values for another page.
void customer_pages(web::App& app) {
  run("CREATE TABLE t_things (id INTEGER PRIMARY KEY, name TEXT)");
  flashes_page(app);
  // Every page answers with its refill values as JSON instead of HTML, which is what refill_of()
  // parses.
  app.set_renderer([](const std::string&, const Map& ctx) {
    return json::dumps(Value(Map{{"refill", ctx.get("refill")}, {"sent_to", ctx.get("refill_sent_to")}}));
  });
  app.route("/customers/new", "customer_new", {"GET", "POST"}, [](Request& r) {
    if (r.method == "GET") return r.app().render(r, "customer_new.html");
    // The claim comes before anything else: a code already spent or still at work gets its answer
    // here, and the handler must do nothing more.
    if (auto again = site::once_claim(r)) return *again;
    std::string name = r.form().value("name");
    // rfind with position 0 is a prefix test. For "later:/customers/C-7", substr(6) below drops
    // "later:" and leaves "/customers/C-7" as the page that gets the values.
    if (name.empty() || name.rfind("later:", 0) == 0) {
      if (name.empty())
        site::keep_typed(r);
      else
        site::keep_typed(r, name.substr(6));
      site::once_release(r);
      r.refused = true;
      web::flash(r, "Name is required.", "error");
      return Response::redirect("/customers/new");
    }
    // Held after the claim and before the insert, so a second sending meets a claimed code whose
    // row doesn't exist yet.
    if (name == "slow") hold().work();
    // Refused with no word about the code: the request's rollback alone
    // must give it back.
    if (name == "quiet refusal") {
      r.refused = true;
      web::flash(r, "Name is required.", "error");
      return Response::redirect("/customers/new");
    }
    if (name == "fails first") throw std::runtime_error("failed before the change");
    // Another program on the same file stores this code while the change
    // is at work (this program's own list of codes at work can't see it).
    if (name == "stored elsewhere") {
      // A connection of its own, committed before this request's insert below: SQLite lets one
      // connection write at a time, so after that insert this one would be locked out.
      auto other = db::connect();
      other->execute("INSERT INTO submit_once (token, url, at) VALUES (?, '/customers/C-99', ?)",
                     {Value(r.form().value("once")), Value(clock::now_iso())});
      other->commit();
    }
    // The key has no AUTOINCREMENT, so ids start again at 1 once a test has emptied the table.
    auto id = r.conn().execute("INSERT INTO t_things (name) VALUES (?)", {Value(name)}).lastrowid();
    const std::string page = "/customers/C-" + std::to_string(id);
    // A change that commits by itself and never records its code.
    if (name == "own commit") {
      r.conn().commit();
      return Response::redirect(page);
    }
    if (name == "fails before its commit") {
      // Recording the code doesn't commit it. The throw therefore leaves the row and the code in
      // the same open transaction, and both must go.
      site::once_record(r, page);
      throw std::runtime_error("failed after recording, before the commit");
    }
    // The answer may differ from `page`: when the code turns out to be stored already, it is the
    // address stored with it, such as "/customers/C-99", and this request's row is undone.
    // Redirect to `to`, not to `page`.
    std::string to = site::once_done(r, page);
    if (name == "fails after") throw std::runtime_error("failed after the change was stored");
    return Response::redirect(to);
  });
  app.route("/customers/<customer_id>", "customer_detail", {"GET"},
            [](Request& r) { return r.app().render(r, "customer.html"); });
  app.route("/customers", "customers", {"GET"}, [](Request& r) { return r.app().render(r, "customers.html"); });
}

int64_t things() { return scalar("SELECT COUNT(*) FROM t_things").as_int(); }

// Asking has an effect: a page that has values waiting hands them out once, so a second call for
// the same path finds null.
nlohmann::ordered_json refill_of(Browser& b, const std::string& path) {
  auto r = b.get(path);
  EXPECT_EQ(r->status, 200);
  return *json::parse(r->body);
}

TEST(OnceCodes, TheSameCodeTwiceCreatesOneRowAndGoesWhereTheFirstWent) {
  AppServer s(customer_pages);
  Browser b = browser(s);
  auto first = send(b, "/customers/new", {{"name", "Ann"}, {"once", "abc123"}});
  ASSERT_EQ(first->status, 302);
  EXPECT_EQ(first->get_header_value("Location"), "/customers/C-1");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array());

  // The same code with blanks and a line break around it still counts as the same.
  auto second = send(b, "/customers/new", {{"name", "Ann"}, {"once", " abc123\n"}});
  ASSERT_EQ(second->status, 302);
  EXPECT_EQ(second->get_header_value("Location"), "/customers/C-1");
  EXPECT_EQ(things(), 1);
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", site::ALREADY_DONE_TEXT)}));
  // The repeat did nothing, so only the first sending is a change in the log.
  EXPECT_EQ(log_rows(), (std::vector<std::string>{"Added a customer|C-1|ok"}));
}

TEST(OnceCodes, EveryFormDrawnGetsAFreshCode) {
  // Declared before the server so that it is destroyed after it; the templates must be there while
  // pages are drawn.
  kr::testing::TempDir templates;
  kr::testing::write_file(templates / "form.html",
                          "<form method=\"post\">{{ once_input() }}</form>\n{{ once_input('f1') }}\n");
  web::AppOptions o;
  o.template_dir = templates.path();
  AppServer s(
      [](web::App& app) {
        app.route("/form", "form_page", {"GET"}, [](Request& r) { return r.app().render(r, "form.html"); });
      },
      o);
  Browser b = browser(s);
  auto page = b.get("/form")->body;
  // The optional last group lets one pattern find both fields, with and without the form
  // attribute. Group 1 is the code itself.
  static const re::Pattern field(R"re(<input type="hidden" name="once" value="([0-9a-f]{32})"( form="f1")?>)re");
  std::vector<std::string> codes;
  for (const auto& m : field.finditer(page)) codes.push_back(m.group(1));
  ASSERT_EQ(codes.size(), 2u) << page;
  EXPECT_NE(codes[0], codes[1]);
  EXPECT_NE(page.find("\" form=\"f1\">"), std::string::npos);
  // Written without hyphens, a UUID has 8 + 4 digits before its version digit, which puts that
  // digit at index 12.
  EXPECT_EQ(codes[0][12], '4');  // a version-4 UUID
}

TEST(OnceCodes, TwoSendingsAtOnceCreateOneRow) {
  AppServer s(customer_pages);
  Browser first = browser(s);
  Browser second(s);
  // Both browsers carry one session, like two taps on the same page. They are separate objects
  // because each is used from its own thread.
  second.set_cookie(first.cookie());
  std::string a, b;
  auto where = [](Browser& br) {
    auto r = send(br, "/customers/new", {{"name", "slow"}, {"once", "tap-tap"}});
    return r ? r->get_header_value("Location") : std::string("no answer");
  };
  hold().reset();
  // The thread writes `a`, which is read only after join(); `b` belongs to this thread.
  std::thread t1([&] { a = where(first); });
  const bool reached = hold().wait_at_work();
  if (reached) b = where(second);
  // Let go and join even if the wait failed, and before any ASSERT: an ASSERT returns from the
  // test, and destroying a thread that is still joinable ends the whole process.
  hold().let_go();
  t1.join();
  ASSERT_TRUE(reached) << "the first sending never reached its work";
  EXPECT_EQ(things(), 1);
  EXPECT_EQ(a, "/customers/C-1");
  // The second arrived while the first was still at work: it goes back to
  // where it was sent from (here no page, so the start).
  EXPECT_EQ(b, "/");
}

TEST(OnceCodes, BlankCodesAreUnguardedAndLongCodesMatchByTheirFirst64) {
  AppServer s(customer_pages);
  Browser b = browser(s);
  struct Case {
    std::string first, second;
    int64_t rows_after;
  } cases[] = {
      {"", "", 2},
      {"   ", "   ", 2},
      {std::string(64, 'a') + "XXXXXX", std::string(64, 'a') + "YYYYYY", 1},
      {"code-one", "code-two", 2},
  };
  for (const auto& c : cases) {
    // Only the things are cleared, not the stored codes, so each guarded case needs codes that no
    // other case uses.
    run("DELETE FROM t_things");
    send(b, "/customers/new", {{"name", "x"}, {"once", c.first}});
    send(b, "/customers/new", {{"name", "x"}, {"once", c.second}});
    EXPECT_EQ(things(), c.rows_after) << c.first;
  }
  // The code is stored in its cut form: 70 characters came in, and the row is found under the
  // first 64.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM submit_once WHERE token = ?", {Value(std::string(64, 'a'))}).as_int(), 1);
}

TEST(OnceCodes, ASendingStillBeingWorkedOnGoesBackToItsPage) {
  AppServer s(customer_pages);
  Browser b = browser(s);
  // The row is put in by hand to stand for a sending under way, so no second thread is needed.
  run("INSERT INTO submit_once (token, url, at) VALUES ('busy', '', ?)", {Value(clock::now_iso())});
  struct Case {
    std::string referer, to;
  } cases[] = {
      {s.url("/customers?page=2"), "/customers?page=2"},
      {"https://evil.example/customers", "/"},  // not ours; no order list here
      {"", "/"},
  };
  for (const auto& c : cases) {
    httplib::Headers h;
    // The empty case sends no Referer header at all, rather than a blank one.
    if (!c.referer.empty()) h.emplace("Referer", c.referer);
    auto r = send(b, "/customers/new", {{"name", "Ann"}, {"once", "busy"}}, h);
    // Of an address on this server only the path and query come back, so the redirect can't lead
    // to another host.
    EXPECT_EQ(r->get_header_value("Location"), c.to) << c.referer;
  }
  EXPECT_EQ(things(), 0);
}

TEST(OnceCodes, ARefusedSendingIsReleasedAndTheCorrectedFormGoesAhead) {
  AppServer s(customer_pages);
  Browser b = browser(s);
  send(b, "/customers/new", {{"name", ""}, {"once", "fix-me"}});
  // scalar() gives none when no row matches, so this checks that the code is gone, not merely
  // blank.
  EXPECT_TRUE(scalar("SELECT token FROM submit_once WHERE token = 'fix-me'").is_none());
  auto again = send(b, "/customers/new", {{"name", "Bob"}, {"once", "fix-me"}});
  EXPECT_EQ(again->get_header_value("Location"), "/customers/C-1");
  EXPECT_EQ(things(), 1);
  EXPECT_EQ(log_rows(), (std::vector<std::string>{"Added a customer|-|refused", "Added a customer|C-1|ok"}));
}

TEST(OnceCodes, TheCodeStaysSpentExactlyWhenItsChangeWasStored) {
  AppServer s(customer_pages);
  Browser b = browser(s);
  struct Case {
    const char* first;  // the name the first sending carries
    int status;         // its answer
    bool stored;        // whether it stored its row
  } cases[] = {
      {"fails first", 500, false},
      {"quiet refusal", 302, false},
      // The code, the change and the log's entry go in one commit.
      {"fails before its commit", 500, false},
      {"own commit", 302, true},
      // The change was committed before the failure: sending the form
      // again must not add it twice.
      {"fails after", 500, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    run("DELETE FROM t_things");
    // A fresh code for each case, "spent-1" to "spent-5", so one left spent by an earlier case
    // can't turn this one away.
    const std::string code = "spent-" + std::to_string(++n);
    auto first = send(b, "/customers/new", {{"name", c.first}, {"once", code}});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, c.status) << c.first;
    // Read and dropped, so that `said` below holds only what the second sending was told.
    flashes(b);
    auto again = send(b, "/customers/new", {{"name", "Ann"}, {"once", code}});
    ASSERT_TRUE(again);
    // One row either way: "fails first" stores 0 and the second sending adds 1, while "own commit"
    // stores 1 and the second adds none.
    EXPECT_EQ(things(), 1) << c.first;
    const auto said = flashes(b);
    EXPECT_EQ(said == nlohmann::ordered_json::array({flash("ok", site::ALREADY_DONE_TEXT)}), c.stored)
        << c.first << ": " << said.dump();
    // The only row is the first sending's, so the repeat must lead to it, even after "own commit",
    // where the handler never named its page to the code's record.
    if (c.stored)
      EXPECT_EQ(again->get_header_value("Location"), "/customers/C-" + scalar("SELECT id FROM t_things").str());
  }
}

TEST(OnceCodes, TheLogEntryIsStoredWithItsChangeOrNotAtAll) {
  AppServer s(customer_pages);
  Browser b = browser(s);
  send(b, "/customers/new", {{"name", "fails before its commit"}, {"once", "one-go"}});
  EXPECT_EQ(things(), 0);
  // The change's own entry went with the rollback. What remains is the entry for the refusal, with
  // "-" where the customer's number would be.
  EXPECT_EQ(log_rows(), (std::vector<std::string>{"Added a customer|-|refused"}));
  send(b, "/customers/new", {{"name", "Ann"}, {"once", "one-go"}});
  EXPECT_EQ(things(), 1);
  EXPECT_EQ(log_rows(), (std::vector<std::string>{"Added a customer|-|refused", "Added a customer|C-1|ok"}));
}

TEST(OnceCodes, ACodeStoredByAnotherProgramMeanwhileUndoesTheChange) {
  AppServer s(customer_pages);
  Browser b = browser(s);
  auto r = send(b, "/customers/new", {{"name", "stored elsewhere"}, {"once", "twice-over"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/customers/C-99");
  // The handler did insert its row; finding the code already stored must take that row back, and
  // its log entry with it.
  EXPECT_EQ(things(), 0);
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", site::ALREADY_DONE_TEXT)}));
  EXPECT_EQ(log_rows(), std::vector<std::string>{});
}

TEST(OnceCodes, ClaimsOlderThanThreeDaysGoAtTheNextClaim) {
  AppServer s(customer_pages);
  Browser b = browser(s);
  // Three days are 259200 seconds, and 'old' is one second past that. 'recent', at two days, must
  // stay.
  run("INSERT INTO submit_once (token, url, at) VALUES ('old', '/x', ?), ('recent', '/y', ?)",
      {Value(clock::now_iso_plus(-3 * 86400 - 1)), Value(clock::now_iso_plus(-2 * 86400))});
  send(b, "/customers/new", {{"name", "Ann"}, {"once", "new"}});
  auto c = db::connect();
  std::vector<std::string> left;
  for (const auto& r : c->execute("SELECT token FROM submit_once ORDER BY token").fetchall())
    left.push_back(r[0].str());
  EXPECT_EQ(left, (std::vector<std::string>{"new", "recent"}));
}

// ---- a crash between the claim and the change ----

// The table whose first insert kills this process, as a crash would: the
// statement is being prepared, so the form's code is claimed and nothing of
// its change is written yet.
const char* g_dies_on = nullptr;

// SQLite calls this for each action while it prepares a statement, and for an insert the first
// text argument is the table. SIGKILL can't be caught, so no destructor or rollback gets to run.
// SQLITE_OK lets everything else through.
int die_on_insert(void*, int action, const char* table, const char*, const char*, const char*) {
  if (action == SQLITE_INSERT && g_dies_on && table && std::strcmp(table, g_dies_on) == 0) ::raise(SIGKILL);
  return SQLITE_OK;
}

// SQLite runs this for each connection as it opens, so all those the program opens after
// registration are watched.
int watch_inserts(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_set_authorizer(db, die_on_insert, nullptr);
  return SQLITE_OK;
}

// The real program's pages served over the data folder as it stands (an
// AppServer would start from a fresh one), as a restarted program would.
struct Restarted {
  // Declared before the listener, which refers to it, and so destroyed after it.
  std::unique_ptr<web::App> app;
  std::unique_ptr<web::Listener> listener;
  Restarted() : app(app::make_site({})) {
    every_page(*app);
    listener = std::make_unique<web::Listener>(*app, "127.0.0.1", 4);
    // Port 0 asks the system for any free port; post() then learns which from listener->port().
    listener->bind(0);
    listener->start();
  }
  ~Restarted() { listener->stop(); }
  // Posts the form with the session's form code; the answer's Location,
  // or "no answer".
  std::string post(const std::string& path, httplib::Params fields) {
    httplib::Client client("127.0.0.1", listener->port());
    client.set_read_timeout(30, 0);
    // The same code goes into the form and into the session cookie, which is signed with this
    // app's own signer. `fields` is a copy, so the caller's can be sent again unchanged.
    fields.emplace("csrf_token", CODE);
    const std::string cookie = web::encode_session(app->signer(), Map{{"csrf", CODE}});
    auto r = client.Post(path, {{"Cookie", "kr_session=" + cookie}}, fields);
    return r ? r->get_header_value("Location") : std::string("no answer");
  }
};

TEST(OnceCrash, AFormSentAgainAfterACrashBeforeItsChangeIsStoredOnce) {
  struct Case {
    const char* what;
    const char* path;
    httplib::Params fields;
    const char* table;
  } cases[] = {
      {"a line", "/orders/ORD-0001/lines/add", {{"sku", "X"}, {"quantity", "2"}}, "order_lines"},
      {"a payment", "/orders/ORD-0001/payments", {{"amount", "5"}, {"method", "Cash"}}, "payments"},
  };
  for (const auto& c : cases) {
    kr::testing::DataDir data;
    // Closed at once: an SQLite connection must not be carried across the fork below.
    kr::testing::ready_db()->close();
    run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10)");
    run("INSERT INTO lots (lot_id, sku, vials_received, status, date_received) "
        "VALUES ('A', 'X', 5, 'Available', '2026-01-01')");
    run("INSERT INTO orders (order_id, status, order_date) VALUES ('ORD-0001', 'Pending', '2026-05-01')");
    const std::string rows = std::string("SELECT COUNT(*) FROM ") + c.table;
    httplib::Params fields = c.fields;
    fields.emplace("once", "sent-twice");

    // The program is killed while the first sending is at work.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Set after the fork, so only the child's copy changes. The parent keeps a null name and no
      // hook, and its own program later inserts unharmed.
      g_dies_on = c.table;
      // Must come before the program is made, since only connections opened afterwards get the
      // hook. The cast is needed because SQLite takes a plain function pointer without arguments
      // here.
      sqlite3_auto_extension(reinterpret_cast<void (*)()>(watch_inserts));
      Restarted program;
      program.post(c.path, fields);
      ::_exit(3);  // not reached: the program died at the insert
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Tells the crash apart from the child's _exit(3), which would mean that the insert was never
    // reached.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what << ": the program wasn't killed";
    EXPECT_EQ(scalar(rows).as_int(), 0) << c.what;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM submit_once").as_int(), 0) << c.what << ": the code outlived the crash";

    // Started again, the browser sends the same form: it is stored, once.
    Restarted program;
    const std::string to = program.post(c.path, fields);
    EXPECT_EQ(to.rfind("/orders/ORD-0001", 0), 0u) << c.what << ": " << to;
    EXPECT_EQ(scalar(rows).as_int(), 1) << c.what;
    // By now the code was stored along with its change, so the same form must add nothing.
    program.post(c.path, fields);
    EXPECT_EQ(scalar(rows).as_int(), 1) << c.what << ": a third sending added again";
  }
}

TEST(Refill, ARefusedFormComesBackOnceWithWhatWasTypedButNoSecrets) {
  AppServer s(customer_pages);
  Browser b = browser(s);
  // Each field tests one rule: of two emails the first is kept; the passwords, `current`, `code`
  // and the form's own code are left out; notes of 6000 characters are dropped whole, while an
  // address of 4999 is kept whole.
  auto r = send(b, "/customers/new",
                {{"name", ""},
                 {"email", "ann@example.com"},
                 {"email", "second@example.com"},
                 {"password", "pw"},
                 {"password2", "pw"},
                 {"current", "old"},
                 {"code", "123456"},
                 {"once", "o-1"},
                 {"notes", std::string(6000, 'n')},
                 {"address", std::string(4999, 'a')}});
  ASSERT_EQ(r->status, 302);
  auto page = refill_of(b, "/customers/new");
  // (The client sends the fields sorted by name.)
  nlohmann::ordered_json want = {{"address", std::string(4999, 'a')}, {"email", "ann@example.com"}, {"name", ""}};
  // ordered_json compares members in order too, so `want` has to list them sorted. EXPECT_TRUE
  // with a cut dump keeps a failure from printing thousands of characters.
  EXPECT_TRUE(page["refill"] == want) << page["refill"].dump().substr(0, 300);
  EXPECT_EQ(page["sent_to"], "/customers/new");
  // Handed out once.
  EXPECT_TRUE(refill_of(b, "/customers/new")["refill"].is_null());
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", "Name is required.")}));
}

TEST(Refill, ValuesKeptForAnotherPageWaitForThatPage) {
  AppServer s(customer_pages);
  Browser b = browser(s);
  send(b, "/customers/new", {{"name", "later:/customers/C-7"}, {"city", "Reno"}});
  // Visits to other pages find nothing and must not use the values up.
  EXPECT_TRUE(refill_of(b, "/customers/new")["refill"].is_null());
  EXPECT_TRUE(refill_of(b, "/customers").is_object());
  auto page = refill_of(b, "/customers/C-7");
  EXPECT_EQ(page["refill"]["city"], "Reno");
  // This is the address the form was posted to, not the page that shows the values.
  EXPECT_EQ(page["sent_to"], "/customers/new");
  EXPECT_TRUE(refill_of(b, "/customers/C-7")["refill"].is_null());
}

TEST(Refill, ALongFormStaysOnTheServerAndTheRefusalIsNeverLost) {
  AppServer s(customer_pages);
  Browser b = browser(s);
  httplib::Params fields{{"name", ""}};
  // Twelve fields of 4000 characters make 48000, far more than the 1000 allowed for the cookie
  // below, so the values can't be travelling in it. With the name there are 13.
  for (int i = 0; i < 12; ++i) fields.emplace("field" + std::to_string(i), std::string(4000, 'x'));
  auto r = send(b, "/customers/new", fields);
  ASSERT_EQ(r->status, 302);
  EXPECT_LT(b.cookie().size(), 1000u);
  auto page = refill_of(b, "/customers/new");
  EXPECT_EQ(page["refill"].size(), 13u);
  EXPECT_EQ(page["refill"]["field11"], std::string(4000, 'x'));
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", "Name is required.")}));
}

TEST(Refill, AKeptRecordExpires) {
  AppServer s(customer_pages);
  Browser b = browser(s);
  send(b, "/customers/new", {{"name", ""}, {"city", "Reno"}});
  {
    auto& st = site::run_state(s.app());
    std::lock_guard lock(st.refill_mu);
    ASSERT_EQ(st.refills.size(), 1u);
    // The expiry is moved into the past instead of waiting for it. The block ends right after,
    // because the server needs this same lock to answer the next request.
    for (auto& [id, rec] : st.refills) rec.expires = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  }
  EXPECT_TRUE(refill_of(b, "/customers/new")["refill"].is_null());
  std::lock_guard lock(site::run_state(s.app()).refill_mu);
  // The expired record must be removed from the list, not just passed over.
  EXPECT_TRUE(site::run_state(s.app()).refills.empty());
}

}  // namespace once_codes_test
}  // namespace kr::integration
