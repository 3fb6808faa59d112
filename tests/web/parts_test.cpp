// The pieces of the application that need no server: the address map,
// signed tokens, the cookie-signing key and the redirect check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/testing.h"
#include "web/app.h"
#include "web/pipeline.h"

namespace kr::web {
namespace {

// Checks separate parts of the web layer by calling them directly: route matching and building,
// query text, signed tokens and sessions, the session key file, host and redirect checks, and the
// rewriting of form and script tags. Most tests compare results with a table of inputs. The key
// test works on a file in a temporary folder, and the redirect test needs an App and a Request,
// but no listener is started. In the router tests the rules are added first, then match() turns
// addresses into endpoints and build() goes the other way.
TEST(Router, MatchesRulesWithConvertersAndBuildsThemBack) {
  Router r;
  r.add("/orders", "orders", {"GET"});
  r.add("/orders/new", "order_new", {"GET", "POST"});
  r.add("/orders/<order_id>", "order_detail", {"GET"});
  r.add("/orders/<order_id>/payments", "payment_add", {"POST"});
  r.add("/lots/<int:n>", "lot", {"GET"});
  r.add("/static/<path:filename>", "static", {"GET"});

  struct Case {
    const char *path, *method, *endpoint;
    ViewArgs args;
  } found[] = {
      {"/orders", "GET", "orders", {}},
      {"/orders", "HEAD", "orders", {}},
      {"/orders/new", "POST", "order_new", {}},
      {"/orders/ORD-0001", "GET", "order_detail", {{"order_id", "ORD-0001"}}},
      {"/orders/ORD 1/payments", "POST", "payment_add", {{"order_id", "ORD 1"}}},
      {"/lots/42", "GET", "lot", {{"n", "42"}}},
      {"/static/css/app.css", "GET", "static", {{"filename", "css/app.css"}}},
  };
  // HEAD is answered by a rule that lists just GET. "/orders/new" fits the order_id rule too, but
  // the fixed rule takes it.
  for (const auto& c : found) {
    auto m = r.match(c.path, c.method);
    ASSERT_EQ(m.result, RouteMatch::Result::Found) << c.path;
    EXPECT_EQ(m.endpoint, c.endpoint) << c.path;
    EXPECT_EQ(m.view_args, c.args) << c.path;
  }
  // The int converter refuses letters, a plain converter needs at least one character, and it
  // doesn't reach across a "/".
  EXPECT_EQ(r.match("/lots/x", "GET").result, RouteMatch::Result::NotFound);
  EXPECT_EQ(r.match("/orders/", "GET").result, RouteMatch::Result::NotFound);
  EXPECT_EQ(r.match("/orders/a/b", "GET").result, RouteMatch::Result::NotFound);
  // The address fits a rule but the method doesn't, which must differ from an unknown address: the
  // result carries the methods that would work.
  auto wrong = r.match("/orders/ORD-1/payments", "GET");
  EXPECT_EQ(wrong.result, RouteMatch::Result::MethodNotAllowed);
  EXPECT_NE(std::find(wrong.allowed.begin(), wrong.allowed.end(), "POST"), wrong.allowed.end());

  Map rest;
  // The space is encoded but the "/" in the value stays as it is. "x" has no place in the rule, so
  // it is handed back in rest, where a caller can still use it, for example as query text.
  EXPECT_EQ(r.build("payment_add", Map{{"order_id", "ORD 1/2"}, {"x", 1}}, rest), "/orders/ORD%201/2/payments");
  EXPECT_EQ(rest.size(), 1u);
  EXPECT_THROW(r.build("order_detail", Map{}, rest), BuildError);
  EXPECT_THROW(r.build("nowhere", Map{}, rest), BuildError);
  EXPECT_THROW(r.add("/again", "orders", {"GET"}), kr::Error);
}

TEST(Router, AnEndpointWithTwoRulesBuildsTheFirstWhoseValuesAreGiven) {
  Router r;
  r.add("/codes/<path:code>/edit", "code_form", {"GET", "POST"});
  // The last argument asks for a second rule under an endpoint that already has one; without it
  // add() throws, as it also does when the endpoint has no rule yet.
  r.add("/codes/new", "code_form", {"GET", "POST"}, true);
  EXPECT_EQ(r.match("/codes/new", "POST").endpoint, "code_form");
  EXPECT_EQ(r.match("/codes/A/B/edit", "GET").view_args, (ViewArgs{{"code", "A/B"}}));
  Map rest;
  EXPECT_EQ(r.build("code_form", Map{}, rest), "/codes/new");
  EXPECT_EQ(r.build("code_form", Map{{"code", Value()}}, rest), "/codes/new") << "a none value is not given";
  EXPECT_EQ(r.build("code_form", Map{{"code", "SAVE 10"}}, rest), "/codes/SAVE%2010/edit");
  EXPECT_THROW(r.add("/codes/again", "code_form", {"GET"}), kr::Error) << "a second rule must be asked for";
  EXPECT_THROW(r.add("/x", "unknown", {"GET"}, true), kr::Error) << "there is no first rule to add to";
}

// A rule made only of fixed parts is tried before one with a converter,
// whatever order they were added in, so a fixed address is never taken as
// a value of the other rule, even one holding "/".
TEST(Router, AFixedRuleWinsOverAConverterThatWouldAlsoMatch) {
  Router r;
  r.add("/coa/<path:lot_id>/upload", "coa_upload", {"POST"});
  r.add("/coa/custom/upload", "coa_custom_upload", {"POST"});
  r.add("/lots/<path:lot_id>", "lot_detail", {"GET"});
  r.add("/lots/<path:lot_id>/reports/<int:report_id>", "lot_report", {"GET", "POST"});
  r.add("/lots/<path:lot_id>/reports/new", "lot_report", {"GET", "POST"}, true);
  // The lot_detail rule could take each of these /lots/ addresses whole, since its value may hold
  // "/". The report rules must be tried before it: "/lots/L/1/reports/7" then gives lot_id "L/1"
  // and report_id "7". "/lots/L/1/reports" fits no report rule and falls through to lot_detail.
  struct Case {
    const char *path, *method, *endpoint;
    ViewArgs args;
  } found[] = {
      {"/coa/custom/upload", "POST", "coa_custom_upload", {}},
      {"/coa/custom2/upload", "POST", "coa_upload", {{"lot_id", "custom2"}}},
      {"/coa/A/B/upload", "POST", "coa_upload", {{"lot_id", "A/B"}}},
      {"/lots/L1/reports/new", "GET", "lot_report", {{"lot_id", "L1"}}},
      {"/lots/L/1/reports/new", "POST", "lot_report", {{"lot_id", "L/1"}}},
      {"/lots/L/1/reports/7", "GET", "lot_report", {{"lot_id", "L/1"}, {"report_id", "7"}}},
      {"/lots/L/1/reports", "GET", "lot_detail", {{"lot_id", "L/1/reports"}}},
  };
  for (const auto& c : found) {
    auto m = r.match(c.path, c.method);
    ASSERT_EQ(m.result, RouteMatch::Result::Found) << c.path;
    EXPECT_EQ(m.endpoint, c.endpoint) << c.path;
    EXPECT_EQ(m.view_args, c.args) << c.path;
  }
  Map rest;
  // Without a report_id the first rule can't be filled, so the second one is built; with 7 given
  // the first is used.
  EXPECT_EQ(r.build("lot_report", Map{{"lot_id", "L/1"}}, rest), "/lots/L/1/reports/new");
  EXPECT_EQ(r.build("lot_report", Map{{"lot_id", "L/1"}, {"report_id", 7}}, rest), "/lots/L/1/reports/7");
}

TEST(Router, QueryTextRoundTrips) {
  auto q = parse_query("a=1&b=x+y%21&a=2&empty=&flag&&c=%zz");
  // The six are a, b, a, empty, flag and c: the gap in "&&" adds no pair, a repeated key keeps
  // both values, and a name without "=" gets an empty value. The broken escape "%zz" is kept as
  // typed.
  ASSERT_EQ(q.size(), 6u);
  EXPECT_EQ(q[1], (std::pair<std::string, std::string>{"b", "x y!"}));
  EXPECT_EQ(q[2].second, "2");
  EXPECT_EQ(q[4], (std::pair<std::string, std::string>{"flag", ""}));
  EXPECT_EQ(q[5].second, "%zz");
  EXPECT_EQ(encode_query(Map{{"q", "a b&c"}, {"none", Value()}, {"n", Value::list({1, 2})}}), "q=a+b%26c&n=1&n=2");
}

TEST(Signer, TokensVerifyOnlyWithTheirKeySaltAndAge) {
  Signer s("k1"), other("k2");
  std::string t = s.sign("hello", "salt-a", 1000);
  // Signed at 1000 with 60 seconds allowed: at 1050 the token is 50 seconds old and passes, at
  // 1061 it is 61 seconds old and fails.
  EXPECT_EQ(s.unsign(t, "salt-a", 60, 1050), "hello");
  EXPECT_EQ(s.unsign(t, "salt-a", 60, 1061), std::nullopt);
  EXPECT_EQ(s.unsign(t, "salt-a", 60, 999), std::nullopt);  // signed "in the future"
  EXPECT_EQ(s.unsign(t, "salt-b", 60, 1050), std::nullopt);
  EXPECT_EQ(other.unsign(t, "salt-a", 60, 1050), std::nullopt);
  std::string forged = t;
  // Picks a letter that surely differs from the one there, so the forged token is one character
  // away from the real one.
  forged[0] = forged[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(s.unsign(forged, "salt-a", 60, 1050), std::nullopt);
  EXPECT_EQ(s.unsign("garbage", "salt-a", 60, 1050), std::nullopt);

  Map session{{"uid", 3}, {"_flashes", Value::list({Value::list({"ok", "Saved."})})}};
  Map back = decode_session(s, encode_session(s, session));
  EXPECT_EQ(Value(back), Value(session));
  // A session signed with another key reads as an empty one rather than throwing.
  EXPECT_TRUE(decode_session(other, encode_session(s, session)).empty());
}

TEST(SigningKey, MadeOnceKeptAndReplacedWhenShort) {
  kr::testing::TempDir dir;
  std::string k1 = install_secret(dir.path(), std::nullopt);
  EXPECT_EQ(k1.size(), 48u);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "session.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(install_secret(dir.path(), std::nullopt), k1);

  // The length is given because the first byte is zero, where a plain C string would end. A key
  // file of exactly 32 bytes is long enough and comes back byte for byte; the 31 bytes written
  // next are one short and get replaced.
  std::string binary("\x00\xff\x10 exactly thirty-two bytes.....", 32);
  ASSERT_EQ(binary.size(), 32u);
  kr::testing::write_file(dir / "session.key", binary);
  EXPECT_EQ(install_secret(dir.path(), std::nullopt), binary);
  kr::testing::write_file(dir / "session.key", std::string(31, 'x'));
  std::string fresh = install_secret(dir.path(), std::nullopt);
  EXPECT_EQ(fresh.size(), 48u);
  EXPECT_NE(fresh, std::string(31, 'x'));

  // With a data key: derived, stable, and the key file goes.
  std::string d1 = install_secret(dir.path(), std::string("data-key-one"));
  EXPECT_EQ(d1.size(), 32u);
  EXPECT_FALSE(std::filesystem::exists(dir / "session.key"));
  EXPECT_EQ(install_secret(dir.path(), std::string("data-key-one")), d1);
  EXPECT_NE(install_secret(dir.path(), std::string("data-key-two")), d1);
  // An empty data key counts as none.
  EXPECT_EQ(install_secret(dir.path(), std::string()).size(), 48u);
}

TEST(Addresses, OwnHostsAndSafeRedirects) {
  for (const char* ok :
       {"localhost:5000", "LOCALHOST", "127.0.0.1:8765", "[::1]:8765", "192.168.1.20:8765", "10.0.0.1"}) {
    EXPECT_TRUE(own_address(ok)) << ok;
  }
  for (const char* no : {"mymac.local:8765", "evil.example", "", "127.0.0.1.evil.example"}) {
    EXPECT_FALSE(own_address(no)) << no;
  }

  kr::testing::DataDir data;
  App app;
  Request req(app, "GET", "/x");
  req.host = "127.0.0.1:8765";
  struct Case {
    const char* target;
    std::optional<std::string> to;
  } cases[] = {
      {"/orders/7?x=1#lines", "/orders/7?x=1#lines"},
      {"http://127.0.0.1:8765/orders?a=b", "/orders?a=b"},
      {"http://127.0.0.1:8765", "/"},
      {"http://127.0.0.1:9999/orders", std::nullopt},
      {"https://evil.example/", std::nullopt},
      {"//evil.example/x", std::nullopt},
      {"/\\evil.example", std::nullopt},
      {"/\t/evil.example", std::nullopt},
      {"\n//evil.example", std::nullopt},
      {" \x01/ok", "/ok"},
      {"javascript:alert(1)", std::nullopt},
      {"http:/evil.example", std::nullopt},
      {"orders", std::nullopt},
      {"", std::nullopt},
  };
  // A target on the request's own host and port is cut down to its path, query and fragment, or
  // "/" when it has no path; port 9999 is another site. Browsers read a backslash as "/" and drop
  // tabs and line breaks, so "/\t/evil.example" would lead to another host and is refused.
  for (const auto& c : cases) EXPECT_EQ(local(req, c.target), c.to) << c.target;
}

TEST(Pages, FormCodesAndNoncesGoWhereTheyBelong) {
  // The hidden field goes straight after the opening tag, and the method is recognised in any
  // case, with or without quotes and with spaces around "=".
  EXPECT_EQ(add_form_codes("<form method=post><FORM METHOD = 'Post' id=x>", "C"),
            "<form method=post><input type=\"hidden\" name=\"csrf_token\" value=\"C\">"
            "<FORM METHOD = 'Post' id=x><input type=\"hidden\" name=\"csrf_token\" value=\"C\">");
  // A form without a method is sent with GET, so it gets no code, and "formx" is a different tag.
  EXPECT_EQ(add_form_codes("<form method=get><formx method=post><form>", "C"),
            "<form method=get><formx method=post><form>");
  EXPECT_EQ(add_nonces("<script src=a></script><scripts><script nonce=x>", "N"),
            "<script nonce=\"N\" src=a></script><scripts><script nonce=x>");
}

}  // namespace
}  // namespace kr::web
