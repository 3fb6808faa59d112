// Signing in and out against the real server on 127.0.0.1, the sign-in
// check of every request, and where a sign-in leads.
#include <future>

#include "core/text.h"
#include "signin_server.h"

namespace kr::testing {
namespace signin_test {

using ::testing::HasSubstr;
using ::testing::Not;

std::string page_text(const std::string& s) { return text::escape_html(s); }

TEST_F(SignInTest, SigningInAndOut) {
  start();
  Jar b(*server);
  auto r = b.get("/orders?x=1");
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(location(r), "/login?next=/orders?x=1");  // as the client reads it
  auto login = b.get("/login?next=%2Forders%3Fx%3D1");
  EXPECT_EQ(login->status, 200);
  EXPECT_THAT(login->body, HasSubstr("name=\"next\" value=\"/orders?x=1\""));
  EXPECT_THAT(login->body, HasSubstr("name=\"csrf_token\""));

  r = b.post("/login", {{"username", "ann"}, {"password", "not it"}, {"next", "/orders?x=1"}});
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr(page_text("That username or password isn't right.")));
  EXPECT_THAT(r->body, HasSubstr("name=\"username\" value=\"ann\""));
  EXPECT_THAT(r->body, HasSubstr("name=\"password\" autocomplete=\"current-password\" required autofocus>"));
  EXPECT_THAT(r->body, HasSubstr("value=\"/orders?x=1\"")) << "the form keeps its next";

  r = b.post("/login", {{"username", " ann "}, {"password", CHEAP_PASSWORD}, {"next", "/orders?x=1"}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(location(r), "/orders?x=1");
  EXPECT_THAT(b.set_line("kr_known_" + std::to_string(owner)),
              HasSubstr("Max-Age=15552000; Path=/; HttpOnly; SameSite=Lax"));
  EXPECT_THAT(b.set_line("kr_session"), Not(HasSubstr("Max-Age"))) << "a browser-session cookie at this computer";
  EXPECT_EQ(b.get("/")->body, "home:ann");
  const std::string signed_in = *b.cookie("kr_session");

  // A cross-site request doesn't sign out; a POST isn't answered.
  r = b.get("/logout", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(location(r), "/");
  EXPECT_EQ(b.get("/")->body, "home:ann");
  b.get("/login");  // a page with a form: the session's form code
  EXPECT_EQ(b.post("/logout", {})->status, 405);
  EXPECT_EQ(b.get("/")->body, "home:ann");

  r = b.get("/logout", {{"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(location(r), "/login");
  EXPECT_FALSE(b.cookie("kr_session"));
  EXPECT_TRUE(b.cookie("kr_known_" + std::to_string(owner))) << "signing out keeps the known-device cookie";
  EXPECT_EQ(b.get("/")->status, 302);

  // The cookie copied before the sign-out no longer signs anyone in.
  Jar copy(*server);
  copy.set("kr_session", signed_in);
  EXPECT_EQ(location(copy.get("/")), "/login?next=/");

  // Signing out again with nobody signed in writes nothing.
  EXPECT_EQ(location(b.get("/logout")), "/login");
  EXPECT_EQ(activity(),
            (std::vector<std::string>{"ann|Sign-in failed|denied", "ann|Signed in|ok", "ann|Signed out|ok"}));
}

TEST_F(SignInTest, WrongPasswordsGiveTheirMessagesAndPauseTheAccount) {
  start();
  Jar b(*server);
  b.get("/login");
  std::string answer;
  for (int i = 0; i < 5; ++i) answer = b.post("/login", {{"username", "ann"}, {"password", "wrong"}})->body;
  EXPECT_THAT(answer, HasSubstr("Too many wrong passwords. Try again in 10 minutes."));
  // During the pause even the right password is refused, on an unknown browser.
  answer = b.post("/login", {{"username", "ann"}, {"password", CHEAP_PASSWORD}})->body;
  EXPECT_THAT(answer, HasSubstr("Too many wrong passwords. Try again in a few minutes."));
  answer = b.post("/login", {{"username", ""}, {"password", "x"}})->body;
  EXPECT_THAT(answer, HasSubstr(page_text("That username or password isn't right.")));
  auto log = activity();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log.back(), "(blank)|Sign-in failed|denied");
  // A stored hash of a method this program doesn't read is a wrong password, not a failure.
  add_user("old", "manager", "argon2:m=65536$c2FsdA$aGFzaA");
  auto r = b.post("/login", {{"username", "old"}, {"password", "whatever it is"}});
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr(page_text("That username or password isn't right.")));
}

TEST_F(SignInTest, ABrowserKnownToTheAccountGetsThroughItsPause) {
  start();
  Jar b(*server);
  ASSERT_EQ(sign_in(b, "ann")->status, 302);
  b.get("/logout");
  Jar stranger(*server);
  stranger.get("/login");
  for (int i = 0; i < 5; ++i) stranger.post("/login", {{"username", "ann"}, {"password", "wrong"}});
  EXPECT_EQ(sign_in(stranger, "ann")->status, 200);
  EXPECT_EQ(sign_in(b, "ann")->status, 302) << "this browser signed in as ann before";
  // Another account's known-device cookie vouches for nobody else.
  int64_t bob = add_user("bob", "manager");
  Jar other(*server);
  other.set("kr_known_" + std::to_string(owner), pages::routes_pages::_known_token(server->app(), bob));
  EXPECT_EQ(sign_in(other, "ann")->status, 200);
}

TEST_F(SignInTest, NextStaysOnThisSite) {
  start();
  struct Case {
    std::string next, lands;
  };
  for (const Case& c : {Case{"/orders?x=2#top", "/orders?x=2#top"}, Case{"", "/"}, Case{"//evil.example", "/"},
                        Case{"/\t/evil.example", "/"}, Case{"/\n/evil.example/x", "/"},
                        Case{"/\tevil.example", "/evil.example"},  // a page of this site
                        Case{"https://evil.example/orders", "/"}, Case{"/orders\\x", "/"},
                        Case{"javascript:alert(1)", "/"}, Case{"/orders\x01x", "/"}}) {
    Jar b(*server);
    auto r = sign_in(b, "ann", CHEAP_PASSWORD, c.next);
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(location(r), c.lands) << text::repr(c.next);
  }
  // The next given to the form is shown back escaped.
  Jar b(*server);
  auto page = b.get("/login?next=%22%3E%3Cscript%3Ex()%3C/script%3E");
  EXPECT_THAT(page->body, Not(HasSubstr("<script>x()")));
}

TEST_F(SignInTest, WithSignInOffThePagesLeadHome) {
  start();
  Jar b(*server);
  b.get("/login");  // a form code to post with
  conn->execute("DELETE FROM meta WHERE k = 'require_login'");
  conn->commit();
  write_file(server->data().data() / "RESET-SIGN-IN.txt", "a brand new password\n");
  EXPECT_EQ(location(b.get("/login")), "/");
  EXPECT_EQ(location(b.post("/login", {{"username", "ann"}, {"password", "x"}})), "/");
  EXPECT_EQ(b.get("/")->body, "home:");
  EXPECT_TRUE(fs::exists(server->data().data() / "RESET-SIGN-IN.txt"));
  EXPECT_TRUE(activity().empty());
  // Not this computer: refused while sign-in is off.
  std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  EXPECT_THAT(raw_exchange(server->port(), head, "127.0.0.3"), HasSubstr("HTTP/1.1 403"));
}

TEST_F(SignInTest, AnIdleOrOldSessionSignsOut) {
  const int64_t t0 = 1800100000;
  start();
  Jar b(*server);
  {
    clock::Pin pin(at(t0));
    ASSERT_EQ(sign_in(b, "ann")->status, 302);
    EXPECT_EQ(b.get("/")->body, "home:ann");
  }
  {
    clock::Pin pin(at(t0 + 3599));
    EXPECT_EQ(b.get("/")->body, "home:ann") << "each request renews seen";
  }
  {
    clock::Pin pin(at(t0 + 3599 + 3601));
    EXPECT_EQ(location(b.get("/")), "/login?next=/");
  }
  // In server mode idleness doesn't end a sign-in, but a cookie 30 days old does.
}

// A cookie sent back by a request that changed nothing could land after a
// request running beside it and undo that one's change (its message lost):
// the session is written only when it changed, and `seen` is stamped at most
// once a minute, never by a background fetch.
void expect_written_only_when_changed(Jar& b, int64_t t0) {
  const struct {
    int64_t after;
    httplib::Headers headers;
    bool written;
  } cases[] = {
      {30, {}, false},                               // a page within the minute
      {90, {{"X-Requested-With", "fetch"}}, false},  // a background fetch, however late
      {90, {}, true},                                // a page after it: seen stamped
      {120, {}, false},                              // and not again within the minute
  };
  for (const auto& c : cases) {
    clock::Pin later(at(t0 + c.after));
    EXPECT_EQ(b.get("/", c.headers)->body, "home:ann");
    EXPECT_EQ(b.set_line("kr_session") != "", c.written) << c.after << " s, " << c.headers.size() << " header(s)";
  }
}

TEST_F(SignInTest, OnlyAChangedSessionIsWrittenBack) {
  const int64_t t0 = 1800150000;
  start();
  Jar b(*server);
  {
    clock::Pin pin(at(t0));
    ASSERT_EQ(sign_in(b, "ann")->status, 302);
    ASSERT_NE(b.set_line("kr_session"), "");
  }
  expect_written_only_when_changed(b, t0);
}

TEST_F(SignInTest, OnlyAChangedServerSessionIsWrittenBack) {
  const int64_t t0 = 1800160000;
  start("the server password");
  Jar b(*server);
  {
    clock::Pin pin(at(t0));
    ASSERT_EQ(sign_in(b, "ann")->status, 302);
    ASSERT_THAT(b.set_line("kr_session"), HasSubstr("Max-Age=2592000"));
  }
  expect_written_only_when_changed(b, t0);
}

TEST_F(SignInTest, ServerModeSessionsLastThirtyDaysSinceLastUse) {
  const int64_t t0 = 1800200000;
  start("the server password");
  Jar b(*server);
  httplib::Headers tunnel{{"CF-Connecting-IP", "203.0.113.20"}, {"X-Forwarded-Proto", "https"}};
  {
    clock::Pin pin(at(t0));
    ASSERT_EQ(sign_in(b, "ann", CHEAP_PASSWORD, "", tunnel)->status, 302);
    EXPECT_THAT(b.set_line("kr_session"), HasSubstr("Max-Age=2592000"));
    EXPECT_THAT(b.set_line("kr_session"), HasSubstr("; Secure"));
    EXPECT_THAT(b.set_line("kr_known_" + std::to_string(owner)), HasSubstr("; Secure"));
  }
  {
    clock::Pin pin(at(t0 + 29 * 86400));
    EXPECT_EQ(b.get("/", tunnel)->body, "home:ann");
  }
  {
    clock::Pin pin(at(t0 + 29 * 86400 + 30 * 86400 + 1));
    EXPECT_EQ(b.get("/", tunnel)->status, 302);
  }
}

TEST_F(SignInTest, ProxyHeadersCountInServerModeOnlyAndOneHopDeep) {
  httplib::Headers forwarded{{"X-Forwarded-For", "10.0.0.9, 10.0.0.8"}, {"X-Forwarded-Proto", "https"}};
  start("the server password");
  Jar b(*server);
  // Not signed in: the gate sends the browser to sign in, as JSON callers get 401.
  EXPECT_EQ(location(b.get("/peer")), "/login?next=/peer");
  EXPECT_EQ(b.get("/peer", {{"X-Requested-With", "fetch"}})->status, 401);
  ASSERT_EQ(sign_in(b, "ann")->status, 302);
  EXPECT_EQ(b.get("/peer", forwarded)->body, "10.0.0.8 https 10.0.0.8");
  // The entry the proxy appended wins over a CF-Connecting-IP the client wrote.
  forwarded.emplace("CF-Connecting-IP", "203.0.113.9");
  EXPECT_EQ(b.get("/peer", forwarded)->body, "10.0.0.8 https 10.0.0.8");
}

TEST_F(SignInTest, DesktopIgnoresProxyHeaders) {
  start();
  Jar b(*server);
  ASSERT_EQ(sign_in(b, "ann")->status, 302);
  httplib::Headers forwarded{
      {"X-Forwarded-For", "10.0.0.9"}, {"X-Forwarded-Proto", "https"}, {"CF-Connecting-IP", "203.0.113.9"}};
  EXPECT_EQ(b.get("/peer", forwarded)->body, "127.0.0.1 http 127.0.0.1");
}

TEST_F(SignInTest, TwoFirstRequestsOnAnEmptyServerMakeOneOwner) {
  start("the server password", false);
  auto ask = [this] {
    Jar b(*server);
    return location(b.get("/"));
  };
  auto one = std::async(std::launch::async, ask);
  auto two = std::async(std::launch::async, ask);
  EXPECT_EQ(one.get(), "/login?next=/");
  EXPECT_EQ(two.get(), "/login?next=/");
  EXPECT_EQ(conn->execute("SELECT COUNT(*) FROM users").scalar().as_int(), 1);
  Jar b(*server);
  EXPECT_EQ(sign_in(b, "owner", "the server password")->status, 302);
}

TEST_F(SignInTest, TenBadSignInsFromOneAddressPauseIt) {
  start("the server password");
  auto from = [](const std::string& ip) { return httplib::Headers{{"CF-Connecting-IP", ip}}; };
  // Wrong tries under different names, so no account's own pause steps in;
  // each from a browser of its own, all at once.
  auto wrong = [&](const std::string& ip, int i) {
    Jar j(*server);
    j.get("/login", from(ip));
    return j.post("/login", {{"username", "nobody" + std::to_string(i)}, {"password", "wrong"}}, from(ip))->status;
  };
  std::vector<std::future<int>> tries;
  for (int i = 0; i < 10; ++i) tries.push_back(std::async(std::launch::async, wrong, "203.0.113.9", i));
  for (auto& t : tries) EXPECT_EQ(t.get(), 200);
  Jar b(*server);
  b.get("/login", from("203.0.113.9"));
  const size_t logged = activity().size();
  EXPECT_EQ(logged, 10u);

  auto r = b.post("/login", {{"username", "ann"}, {"password", CHEAP_PASSWORD}}, from("203.0.113.9"));
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr("Too many sign-in attempts from this network. Try again in 15 minutes."));
  EXPECT_EQ(activity().size(), logged) << "a refused address is not logged";
  EXPECT_EQ(conn->execute("SELECT failed_logins FROM users WHERE username = 'ann'").scalar().as_int(), 0);

  // Another address is not affected; a right password forgives its failures.
  tries.clear();
  for (int i = 0; i < 9; ++i) tries.push_back(std::async(std::launch::async, wrong, "198.51.100.4", 100 + i));
  for (auto& t : tries) t.get();
  EXPECT_EQ(sign_in(b, "ann", CHEAP_PASSWORD, "", from("198.51.100.4"))->status, 302);
  Jar c(*server);
  c.get("/login", from("198.51.100.4"));
  c.post("/login", {{"username", "nobody"}, {"password", "wrong"}}, from("198.51.100.4"));
  EXPECT_EQ(sign_in(c, "ann", CHEAP_PASSWORD, "", from("198.51.100.4"))->status, 302);
}

TEST_F(SignInTest, HeadersTheClientWritesCantLiftTheLimit) {
  start("the server password");
  // Behind a proxy that appends the address it saw: whatever the client puts
  // before it, and in CF-Connecting-IP, changes on every try.
  auto via_proxy = [](int i) {
    return httplib::Headers{{"X-Forwarded-For", "10.1.0." + std::to_string(i) + ", 198.51.100.20"},
                            {"CF-Connecting-IP", "10.2.0." + std::to_string(i)}};
  };
  for (int i = 1; i <= 12; ++i) {
    Jar j(*server);
    j.get("/login", via_proxy(i));
    auto r = j.post("/login", {{"username", "nobody" + std::to_string(i)}, {"password", "wrong"}}, via_proxy(i));
    bool paused = r->body.find("Too many sign-in attempts from this network.") != std::string::npos;
    EXPECT_EQ(paused, i >= 11) << "try " << i;
  }
  Jar b(*server);
  auto right = sign_in(b, "ann", CHEAP_PASSWORD, "", via_proxy(13));
  EXPECT_EQ(right->status, 200);
  EXPECT_THAT(right->body, HasSubstr("Too many sign-in attempts from this network. Try again in 15 minutes."));
}

}  // namespace signin_test
}  // namespace kr::testing
