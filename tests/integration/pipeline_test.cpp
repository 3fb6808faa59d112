// The request pipeline against the real server on 127.0.0.1, with the
// form-code check and the limits switched on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/json.h"
#include "db/db.h"
#include "support/server.h"
#include "web/app.h"

namespace kr::web {
namespace pipeline_test {

using kr::testing::AppServer;
using kr::testing::Browser;

// Each piece tests one rule of the page rewriting. The first and last script tags have no nonce
// and must gain one; the upper-case one already has a nonce and must keep it. Three forms post,
// with the method quoted in different ways or not at all. The last two don't post, one because it
// says get and one because it names no method, and they must stay as they are.
const char* PAGE =
    "<html><head><script src=\"/static/app.js\"></script><SCRIPT nonce=\"fixed\">x()</SCRIPT></head><body>"
    "<form method=\"post\" action=\"/save\"><input name=a></form>"
    "<form method='POST'></form><form method=post></form>"
    "<form method=\"get\"></form><form action=\"/x\"></form>"
    "<script type=\"module\">y()</script></body></html>";

// Routes shared by most tests here. A test that needs one more route calls this first and then
// adds its own, so that /page for the form code and /flashes for the messages are there too.
void pages(App& app) {
  app.set_renderer([](const std::string& name, const Map& ctx) {
    return "<!doctype html><title>" + name + "</title><h1>" + ctx.get("heading").str() + "</h1>";
  });
  app.route("/page", "page", {"GET"}, [](Request&) { return Response::html(PAGE); });
  // Echoes the value of a from the form and from the query under separate keys, so a mix-up of the
  // two would show in the body.
  app.route("/save", "save", {"POST"}, [](Request& r) {
    return Response::json(Map{{"a", r.form().value("a")}, {"args", r.args.value("a")}});
  });
  app.route("/api/save", "api_save", {"POST"}, [](Request&) { return Response::json(Map{{"ok", true}}); });
  app.route("/data", "data", {"GET"}, [](Request&) { return Response::json(Map{{"n", 1}}); });
  // The list comes back as pairs of category and text, such as ["error", "Not saved: ..."], which
  // is the shape the constraint test compares with.
  app.route("/flashes", "flashes", {"GET"},
            [](Request& r) { return Response::json(Value(get_flashed_messages(r, true))); });
}

// The session's form code, as a page hands it out.
std::string code_of(Browser& b) {
  // The request also starts the session in b, so the code is only good for posts made through the
  // same Browser.
  auto r = b.get("/page");
  return kr::testing::form_code_in(r->body);
}

TEST(Pipeline, EveryAnswerCarriesTheFixedHeadersAndHtmlTheNonce) {
  AppServer s(pages);
  Browser b(s);
  // An HTML page, a JSON answer and a path with no route: the fixed headers must not depend on a
  // handler having run.
  for (const char* path : {"/page", "/data", "/nowhere"}) {
    auto r = b.get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(r->get_header_value("Referrer-Policy"), "same-origin") << path;
    EXPECT_FALSE(r->has_header("X-Robots-Tag")) << path;
    EXPECT_FALSE(r->has_header("X-Frame-Options")) << path;
  }
  auto json = b.get("/data");
  EXPECT_FALSE(json->has_header("Content-Security-Policy"));

  auto r = b.get("/page");
  std::string csp = r->get_header_value("Content-Security-Policy");
  size_t at = csp.find("'nonce-");
  ASSERT_NE(at, std::string::npos);
  // The marker 'nonce- is 7 characters long with its opening quote, so the value starts at at + 7
  // and runs to the next quote. With at = 10 and the closing quote at 39, the length is 39 - 10 -
  // 7 = 22.
  std::string nonce = csp.substr(at + 7, csp.find('\'', at + 7) - at - 7);
  EXPECT_EQ(nonce.size(), 22u);
  const std::string& body = r->body;
  // The nonce goes in straight after the tag name, ahead of the attributes that were there, and it
  // must be the one named in the header, or the browser would refuse to run the script.
  EXPECT_NE(body.find("<script nonce=\"" + nonce + "\" src=\"/static/app.js\">"), std::string::npos);
  EXPECT_NE(body.find("<script nonce=\"" + nonce + "\" type=\"module\">"), std::string::npos);
  EXPECT_NE(body.find("<SCRIPT nonce=\"fixed\">"), std::string::npos);
  // Every posting form, however its method is written, gets the code; others don't.
  std::string code = kr::testing::form_code_in(body);
  EXPECT_EQ(code.size(), 43u);
  // The hidden field is looked for directly behind the opening tag, so in the first form it must
  // come before the form's own input. For the forms that don't post, finding the closing tag right
  // behind the opening one proves that nothing was put in.
  std::string field = "<input type=\"hidden\" name=\"csrf_token\" value=\"" + code + "\">";
  EXPECT_NE(body.find("action=\"/save\">" + field), std::string::npos);
  EXPECT_NE(body.find("<form method='POST'>" + field), std::string::npos);
  EXPECT_NE(body.find("<form method=post>" + field), std::string::npos);
  EXPECT_NE(body.find("<form method=\"get\"></form>"), std::string::npos);
  EXPECT_NE(body.find("<form action=\"/x\"></form>"), std::string::npos);
  // A new nonce for every answer, the same code for the session.
  auto again = b.get("/page");
  EXPECT_EQ(kr::testing::form_code_in(again->body), code);
  // The whole new body is searched for the old nonce, so one left on a single tag would be found.
  EXPECT_EQ(again->body.find(nonce), std::string::npos);
}

// One code serves every accepted post below, which also shows that a successful save doesn't use
// the code up.
TEST(Pipeline, SavesNeedTheSessionsFormCode) {
  AppServer s(pages);
  Browser b(s);
  std::string code = code_of(b);
  ASSERT_FALSE(code.empty());

  auto none = b.post("/save", {{"a", "1"}});
  EXPECT_EQ(none->status, 400);

  auto ok = b.post("/save", {{"a", "1"}, {"csrf_token", code}});
  EXPECT_EQ(ok->status, 200);
  // The address had no query, so args comes back as an empty string rather than an error.
  EXPECT_EQ(ok->body, "{\"a\":\"1\",\"args\":\"\"}\n");

  // The header wins over a wrong field.
  auto header = b.post("/save", {{"a", "2"}, {"csrf_token", "wrong"}}, {{"X-CSRF-Token", code}});
  EXPECT_EQ(header->status, 200);

  // Never from the query string; query and form values stay apart.
  auto query = b.post("/save?csrf_token=" + code + "&a=q", {{"a", "f"}});
  // The right code is present, but only in the address; the form itself carries just a.
  EXPECT_EQ(query->status, 400);
  auto apart = b.post("/save?a=q", {{"a", "f"}, {"csrf_token", code}});
  // Both places name a: the form gives f and the query gives q, and neither replaces the other.
  EXPECT_EQ(apart->body, "{\"a\":\"f\",\"args\":\"q\"}\n");

  // Another site is refused even with the right code; same-site goes on.
  auto cross = b.post("/save", {{"csrf_token", code}}, {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(cross->status, 400);
  auto same = b.post("/save", {{"csrf_token", code}}, {{"Sec-Fetch-Site", "same-site"}});
  EXPECT_EQ(same->status, 200);

  // A JSON caller gets the JSON error.
  auto api = b.post("/api/save", {});
  EXPECT_EQ(api->status, 400);
  EXPECT_EQ(api->body, "{\"error\":\"This page had expired, so nothing was saved. Reload it and try again.\"}\n");
  // This post fails twice over: it has no code and it comes from another site. The text expected
  // below is the one about the other website, so that check answers first. The path isn't under
  // /api here; the X-Requested-With header is what asks for JSON.
  auto fetch = b.post("/save", {}, {{"X-Requested-With", "fetch"}, {"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(fetch->body, "{\"error\":\"That came from another website, so nothing was saved.\"}\n");

  // A browser without the session has no code to match.
  Browser stranger(s);
  // This Browser has fetched no page, so it sends no session cookie, and a code that is right for
  // b is worth nothing here.
  EXPECT_EQ(stranger.post("/save", {{"csrf_token", code}})->status, 400);
}

TEST(Pipeline, AddressChecks) {
  AppServer s(pages);
  Browser b(s);
  // One character on either side of the limit. The limit applies to a single value, not to the
  // whole address: "/data?q=" with 2000 letters is already 2008 characters long and still passes.
  std::string v2000(2000, 'a'), v2001(2001, 'a');
  EXPECT_EQ(b.get("/data?q=" + v2000)->status, 200);
  auto long_one = b.get("/data?q=" + v2001);
  EXPECT_EQ(long_one->status, 400);
  EXPECT_EQ(long_one->body, "That address is too long. Search for something shorter.");
  EXPECT_EQ(long_one->get_header_value("X-Content-Type-Options"), "nosniff");
  // Only the first value of a name is measured.
  EXPECT_EQ(b.get("/data?q=a&q=" + std::string(3000, 'b'))->status, 200);
  // Every name has its own first value measured: q is one letter here, but r is one over the
  // limit.
  EXPECT_EQ(b.get("/data?q=a&r=" + v2001)->status, 400);
  // Past what the HTTP layer reads at all: the same answer.
  auto huge = b.get("/data?q=" + std::string(9000, 'c'));
  EXPECT_EQ(huge->status, 400);
  EXPECT_EQ(huge->body, "That address is too long. Search for something shorter.");

  // Hosts pass with or without a port and in any letter case. 5000 and 8765 can't both be the port
  // this server listens on, so the port doesn't decide. In [::1]:8765 the colons inside the
  // brackets belong to the address. A .local name is refused like any other foreign name, while a
  // plain private address passes.
  struct Case {
    const char* host;
    int status;
  } cases[] = {{"localhost:5000", 200},    {"LOCALHOST", 200},        {"127.0.0.1:8765", 200}, {"[::1]:8765", 200},
               {"192.168.1.20:8765", 200}, {"mymac.local:8765", 403}, {"evil.example", 403}};
  for (const auto& c : cases) {
    auto r = b.get("/data", {{"Host", c.host}});
    EXPECT_EQ(r->status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(r->body, "This address isn't Kestrum's own. Open the app from its window.");
    }
  }
  // The over-long address is refused before the host is looked at.
  EXPECT_EQ(b.get("/data?q=" + v2001, {{"Host", "evil.example"}})->status, 400);
}

TEST(Pipeline, ProxyHeadersCountOnlyInServerMode) {
  // Reports what the app took the client's address, host and scheme to be, so each test block can
  // compare that with the headers it sent.
  auto peer = [](App& app) {
    app.route("/peer", "peer", {"GET"}, [](Request& r) {
      return Response::json(Map{{"addr", r.remote_addr}, {"host", r.host}, {"scheme", r.scheme}});
    });
  };
  httplib::Headers forwarded{{"X-Forwarded-For", "10.0.0.9, 127.0.0.1"},
                             {"X-Forwarded-Proto", "https"},
                             {"X-Forwarded-Host", "shop.example"},
                             {"CF-Connecting-IP", "127.0.0.1"}};
  {
    // No server password is set, so the address must be the socket's own and the scheme plain
    // http, whatever the headers say.
    AppServer s(peer);
    Browser b(s);
    auto r = b.get("/peer", forwarded);
    Value v = Value::from_json(*json::parse(r->body));
    EXPECT_EQ(v.get("addr").str(), "127.0.0.1");
    EXPECT_EQ(v.get("scheme").str(), "http");
    EXPECT_NE(v.get("host").str(), "shop.example");
  }
  {
    // A server behind its one proxy: the proxy's own additions count (the
    // rightmost address), and the forwarded host is not refused.
    AppOptions o;
    // Setting the password is what turns server mode on; the block above differs from this one in
    // having none.
    o.server_password = "pw";
    AppServer s(
        [&](App& app) {
          // A public endpoint, so that no sign-in stands in front of it.
          app.route("/peer", "robots_txt", {"GET"}, [](Request& r) {
            return Response::json(Map{{"addr", r.remote_addr}, {"host", r.host}, {"scheme", r.scheme}});
          });
        },
        o);
    Browser b(s);
    // The address of interest is now on the right. A proxy appends the peer it saw, so the last
    // entry is the proxy's word, while those before it may be whatever the client sent.
    auto r = b.get("/peer", {{"X-Forwarded-For", "127.0.0.1, 10.0.0.9"},
                             {"X-Forwarded-Proto", "https"},
                             {"X-Forwarded-Host", "shop.example"}});
    ASSERT_EQ(r->status, 200) << r->body;
    Value v = Value::from_json(*json::parse(r->body));
    EXPECT_EQ(v.get("addr").str(), "10.0.0.9");
    EXPECT_EQ(v.get("scheme").str(), "https");
    EXPECT_EQ(v.get("host").str(), "shop.example");
  }
}

TEST(Pipeline, SessionCookieIsSecureOnlyForAnHttpsServer) {
  // Secure needs both a server password and https_only. The first row has https_only but no
  // password, the third has a password but not https_only, and neither gets the attribute.
  struct Case {
    std::optional<std::string> server_password;
    bool https_only;
    bool secure;
  } cases[] = {{std::nullopt, true, false}, {"pw", true, true}, {"pw", false, false}};
  for (const auto& c : cases) {
    AppOptions o;
    o.server_password = c.server_password;
    o.https_only = c.https_only;
    AppServer s(
        [](App& app) {
          // The endpoint name makes this route public, not its path, so the server with a password
          // answers it without a sign-in.
          app.route("/note", "robots_txt", {"GET"}, [](Request& r) {
            // A flashed message is kept in the session, which gives the answer a reason to set the
            // cookie examined below.
            flash(r, "noted");
            return Response::html("ok");
          });
        },
        o);
    Browser b(s);
    auto r = b.get("/note");
    ASSERT_EQ(r->status, 200);
    std::string cookie = r->get_header_value("Set-Cookie");
    // rfind with position 0 can only match at the start, so this checks that the header begins
    // with the cookie's name.
    EXPECT_EQ(cookie.rfind("kr_session=", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; Path=/"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; SameSite=Lax"), std::string::npos) << cookie;
    // Comparing two booleans checks both directions: the attribute is there when expected and
    // absent when not.
    EXPECT_EQ(cookie.find("; Secure") != std::string::npos, c.secure) << cookie;
  }
}

TEST(Pipeline, NotThisComputerGetsTheRefusalWhileSignInIsOff) {
  AppServer s(pages);
  // The same bytes go out both times, Host included, so the address given to raw_exchange is all
  // that can make the difference between 200 and 403.
  std::string head = "GET /data HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string here = kr::testing::raw_exchange(s.port(), head, "127.0.0.1");
  EXPECT_NE(here.find("HTTP/1.1 200"), std::string::npos);
  std::string other = kr::testing::raw_exchange(s.port(), head, "127.0.0.2");
  EXPECT_NE(other.find("HTTP/1.1 403"), std::string::npos);
  EXPECT_NE(other.find("nosniff"), std::string::npos);
}

// Another account on this computer reaches 127.0.0.1 too; with sign-in off it
// must not become the owner.
TEST(Pipeline, AnotherAccountOnThisComputerGetsTheRefusal) {
  // Only root may change to any other user id, so without it the test is skipped rather than
  // failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to another account";
  AppServer s(pages);
  // Read before the fork, so the child needs only this number and makes no call into the server
  // object.
  int port = s.port();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child gives up its group before its user, because once setuid has succeeded it is no
  // longer root and setgid would be refused. It always leaves through _exit, which skips the
  // destructors and exit handlers that would otherwise run on its copy of the server. The exit
  // status is its only report to the parent.
  if (child == 0) {
    // Plain system calls only: this is a copy of a process with threads.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
    const char head[] = "GET /data HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // The array ends in a zero byte that isn't part of the request, hence sizeof head - 1.
    if (::write(fd, head, sizeof head - 1) != static_cast<ssize_t>(sizeof head - 1)) ::_exit(4);
    // Twelve bytes for "HTTP/1.1 403" and one that stays zero, so the text is always terminated.
    char got[13] = {};
    size_t n = 0;
    // A read may return less than asked, say 5 bytes and then 7, so it goes on until 12 are in. If
    // the connection ends early, the text is too short to match and the child exits with 1.
    while (n < 12) {
      ssize_t r = ::read(fd, got + n, 12 - n);
      if (r <= 0) break;
      n += static_cast<size_t>(r);
    }
    ::_exit(std::strncmp(got, "HTTP/1.1 403", 12) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status only has a meaning if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused; 2-4: the other account could not ask";
  // The account running the program is still the owner.
  std::string head = "GET /data HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  EXPECT_NE(kr::testing::raw_exchange(port, head, "127.0.0.1").find("HTTP/1.1 200"), std::string::npos);
}

TEST(Pipeline, ConstraintRefusalRedirectsBackWithItsMessage) {
  AppServer s([](App& app) {
    pages(app);
    // The handler throws whatever text was posted, so one route can play every kind of database
    // refusal without a table that breaks each rule.
    app.route("/refuse", "refuse", {"POST"},
              [](Request& r) -> Response { throw db::IntegrityError(r.form().value("why"), 19); });
  });
  Browser b(s);
  std::string code = code_of(b);
  // How the message is worked out: orders.customer_id loses its table, and the column becomes
  // "Customer id". A CHECK that starts with a column name uses that name, and one that starts with
  // a bracket falls back to "A value". After SALES_LOCKED the rest of the text is dropped. A text
  // of no known kind is shown as it is.
  struct Case {
    std::string err, shown;
  } cases[] = {
      {"NOT NULL constraint failed: orders.customer_id", "Not saved: Customer id is required."},
      {"FOREIGN KEY constraint failed", "Not saved: it refers to a lot, SKU, customer or order that doesn't exist."},
      {"CHECK constraint failed: status IN ('a')", "Not saved: Status isn't one of the allowed choices."},
      {"CHECK constraint failed: (x > 0)", "Not saved: A value isn't one of the allowed choices."},
      {"UNIQUE constraint failed: lots.lot_id", "Not saved: that ID is already in use."},
      {"SALES_LOCKED: nope", std::string("Not saved: ") + db::SALES_LOCKED_TEXT},
      {"some trigger said no", "Not saved: some trigger said no"},
  };
  for (const auto& c : cases) {
    auto r = b.post("/refuse", {{"why", c.err}, {"csrf_token", code}}, {{"Referer", s.url("/orders/7?x=1")}});
    ASSERT_EQ(r->status, 302) << c.err;
    // The Referer is a full address, but only its path and query go into Location.
    EXPECT_EQ(r->get_header_value("Location"), "/orders/7?x=1");
    auto f = b.get("/flashes");
    // The list must hold exactly one message, so reading /flashes has to empty it; otherwise the
    // second case would still show the first one's text.
    EXPECT_EQ(f->body, json::dumps(Value(List{Value::list({"error", c.shown})}).to_json(),
                                   json::DumpOptions{-1, true, true, ",", ":"}) +
                           "\n")
        << c.err;
  }
  // From another site, or with no Referer: back to the home page address.
  auto foreign = b.post("/refuse", {{"why", "UNIQUE"}, {"csrf_token", code}}, {{"Referer", "http://evil.example/x"}});
  EXPECT_EQ(foreign->get_header_value("Location"), "/");
}

// A request whose client hangs up stops its work at the database's next
// progress check rather than running on for nobody; one whose client waits
// runs to its end.
TEST(Pipeline, WorkStopsAtTheNextStatementStepOnceTheClientHasGone) {
  // mu guards started, hung_up and outcome, which the handler's thread and the test both use. They
  // are declared before the server, so they are destroyed after it and a handler can't outlive
  // them.
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, hung_up = false;
  std::string outcome;  // "ran" or the statement's error
  AppServer s([&](App& app) {
    pages(app);
    app.route("/long", "long", {"GET"}, [&](Request& r) {
      db::Connection& c = r.conn();
      // Only the request that will be abandoned asks to be held. hung_up is still false during the
      // first plain request, so holding that one would block it for good.
      const bool hold = r.args.value("hold") == "1";
      {
        // Held until the test has hung up, so the hang-up comes first.
        std::unique_lock lock(mu);
        started = true;
        cv.notify_all();
        if (hold) cv.wait(lock, [&] { return hung_up; });
      }
      std::string result = "ran";
      try {
        // Counts from 1 up to n one row at a time, so n sets how long the statement runs: 300000
        // ends quickly, while 2000000000 keeps going long enough to be stopped.
        c.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) SELECT COUNT(*) FROM n",
                  {Value(std::stoll(r.args.value("n")))})
            .scalar();
      } catch (const std::exception& e) {
        // A stopped statement arrives as an exception. Its text is kept for the test, since the
        // client that asked is no longer there to read an answer.
        result = e.what();
      }
      std::lock_guard lock(mu);
      outcome = result;
      cv.notify_all();
      return Response::html("done");
    });
  });
  // Hands over the outcome and clears it, so that the next wait can't return at once with an old
  // result. If the time runs out it returns an empty string, which fails every comparison made
  // with it.
  auto wait_outcome = [&] {
    std::unique_lock lock(mu);
    // Generous: only a stop that never comes runs into it (2e9 steps take minutes).
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return !outcome.empty(); });
    std::string o = outcome;
    outcome.clear();
    started = false;
    return o;
  };

  Browser b(s);
  auto r = b.get("/long?n=300000");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "done");
  EXPECT_EQ(wait_outcome(), "ran") << "a client that waits gets its answer";

  // A bare socket, because Browser waits for its answer and this client has to leave in the middle
  // of the request.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(s.port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string head = "GET /long?hold=1&n=2000000000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  {
    std::unique_lock lock(mu);
    // Hanging up before the handler has begun would test something else, so the test waits for its
    // signal first. The condition is checked before sleeping, so a signal already given isn't
    // missed.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return started; }));
  }
  ::close(fd);
  {
    // Changed under the lock so the handler can't check the flag, find it false and then go to
    // sleep just after the notice was sent.
    std::lock_guard lock(mu);
    hung_up = true;
  }
  cv.notify_all();
  const std::string stopped = wait_outcome();
  EXPECT_NE(stopped.find("interrupt"), std::string::npos) << stopped;

  // The connection goes back to the pool without the check: the next
  // request on it runs whole.
  r = b.get("/long?n=300000");
  ASSERT_TRUE(r);
  // Had the check for the departed client stayed on the connection, this statement would be
  // stopped as well.
  EXPECT_EQ(wait_outcome(), "ran");
}

}  // namespace pipeline_test
}  // namespace kr::web
