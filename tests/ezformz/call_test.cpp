// One request to the EZFormz API against a fake EZFormz on 127.0.0.1: the
// base address, addresses and queries, the key kept out of every text, each
// kind of answer with its error and message, size caps, a cut-short body,
// certificates, and no request at all when the key can't go.
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/text.h"
#include "ez_db.h"
#include "net/certs.h"
#include "net/exchange.h"
#include "support/fake_ezformz.h"
#include "support/pki.h"

namespace {

using kr::testing::EZ_KEY;
using kr::testing::EzReply;
namespace ez = kr::ezformz;
using Json = nlohmann::ordered_json;

// The class, code and message of what the call throws; "" for none.
struct Raised {
  std::string kind = {};
  // Stays empty when the error carries no HTTP status, as for a dropped connection or a 200 answer
  // whose body can't be used.
  std::optional<int> code = {};
  std::string message = {};
  // Compares all three parts at once; a default Raised{} equals the result of a call that threw
  // nothing.
  bool operator==(const Raised&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Raised& r) {
  return os << r.kind << " " << (r.code ? std::to_string(*r.code) : "null") << " " << r.message;
}

// Runs f and returns what it threw as plain values, so that one EXPECT_EQ checks class, code and
// message together. EzError is caught last: placed first, it would also take any class derived
// from it and report the wrong kind. An exception of another type isn't caught here and goes on to
// the test.
template <class F>
Raised raised(F&& f) {
  try {
    f();
  } catch (const ez::EzKeyRefused& e) {
    return {"EzKeyRefused", e.code, e.what()};
  } catch (const ez::EzUnreachable& e) {
    return {"EzUnreachable", e.code, e.what()};
  } catch (const ez::EzError& e) {
    return {"EzError", e.code, e.what()};
  }
  return {};
}

// Shared by the four 200 answers with an unusable body: bytes that aren't UTF-8, JSON that stops
// early, NaN, and lists nested 600 deep.
const std::string kWrongData = "EZFormz's answer wasn't the data this app expected. The connection may be out of date.";
// Expected both when the head announces too many bytes and when a body without a length runs past
// the cap.
const std::string kTooBig = "EZFormz's answer was too big to read (over 50 MB).";

TEST(EzBase, OnlyHttpsOrThisComputerIsTaken) {
  // The built-in address, expected wherever the setting is unset, empty or refused.
  const std::string api(ez::API);
  struct Case {
    std::optional<std::string> value;
    std::string used;
  } cases[] = {
      {std::nullopt, api},
      {"", api},
      {"  https://EZ.example:8443/Api/v1/ \n", "https://EZ.example:8443/Api/v1/"},
      {"HTTPS://ez.example", "HTTPS://ez.example"},
      {"http://localhost:8080/api/v1", "http://localhost:8080/api/v1"},
      {"http://127.0.0.1:9/api/v1", "http://127.0.0.1:9/api/v1"},
      {"http://[::1]:9/api/v1", "http://[::1]:9/api/v1"},
      {"http://192.168.1.20/api/v1", api},
      {"http://127.0.0.1.evil.example/api/v1", api},
      {"http://localhost@evil.example/api/v1", api},
      {"http://127.0.0.1:9@evil.example/", api},
      {"https://user:pw@ez.example/api/v1", api},
      {"http://evil.example\\@127.0.0.1/", api},
      {"http://[::1/api/v1", api},
      {"https://", api},
      {"https:///api/v1", api},
      {"ftp://ez.example/api/v1", api},
      {"ez.example/api/v1", api},
  };
  for (const auto& c : cases) EXPECT_EQ(ez::_safe_base(c.value), c.used) << c.value.value_or("(unset)");
}

TEST(EzBase, ReadOnceFromTheEnvironment) {
  kr::testing::EnvVar set("KR_EZFORMZ_BASE", "http://127.0.0.1:9/api/v1/");
  // Must come after the variable is set: the address is read once and then kept, so one read
  // earlier in this process would still be in use.
  ez::reset_base_for_tests();
  // The base ends in a slash and the path begins with one, yet the two are joined by a single
  // slash.
  EXPECT_EQ(ez::_url("/forms"), "http://127.0.0.1:9/api/v1/forms");
  {
    kr::testing::EnvVar later("KR_EZFORMZ_BASE", "http://localhost:1/x");
    EXPECT_EQ(ez::BASE(), "http://127.0.0.1:9/api/v1/") << "a later change waits for the next start";
  }
  // One value for each rule of the query: a blank becomes + and & becomes %26, nulls are left out
  // even inside a list, a list repeats its name for each item, 2.0 keeps its decimal, true is
  // written True, and é goes as its UTF-8 bytes %C3%A9. The parameters keep their order.
  Json q = Json::parse(R"({"q": "a b&c", "none": null, "ids": [1, "x y", null], "n": 2.0, "on": true, "é": "ü"})");
  EXPECT_EQ(ez::_url("orders", q),
            "http://127.0.0.1:9/api/v1/orders?q=a+b%26c&ids=1&ids=x+y&n=2.0&on=True&%C3%A9=%C3%BC");
  // With nothing left after the nulls are dropped, there is no question mark either.
  EXPECT_EQ(ez::_url("orders", Json::parse(R"({"a": null})")), "http://127.0.0.1:9/api/v1/orders");
  // Drops the address kept by this test, so that a later test in the same process doesn't inherit
  // it.
  ez::reset_base_for_tests();
}

TEST(EzQuiet, TheKeyGoesBeforeTheCut) {
  const std::string k = EZ_KEY;
  EXPECT_EQ(ez::_quiet("bad " + k + " and " + k, k), "bad (the key) and (the key)");
  // The key starts at character 195 and so lies across the cut at 200. Replaced first, it leaves
  // 195 x and the first five characters of "(the key)". Cut first, the text would keep the first
  // five characters of the key itself, which a search for the whole key no longer finds.
  const std::string across = std::string(195, 'x') + k + std::string(50, 'y');
  EXPECT_EQ(ez::_quiet(across, k), std::string(195, 'x') + "(the ");
  // An empty key leaves nothing to replace, so the text is just cut.
  EXPECT_EQ(ez::_quiet(std::string(300, 'z'), ""), std::string(200, 'z'));
  EXPECT_EQ(ez::_quiet(std::string(250, 'e') + "é", k), std::string(200, 'e'));
  // 199 + 1 characters are 201 bytes here; a cut by bytes would split the é and leave invalid
  // UTF-8.
  EXPECT_EQ(ez::_quiet(std::string(199, 'e') + "éé", k), std::string(199, 'e') + "é") << "cut by characters";
}

class EzCall : public kr::testing::EzFaked {
 protected:
  // The connection record handed to each call; it holds EZ_KEY, which the Authorization header is
  // checked against.
  Json s = keyed();
};

TEST_F(EzCall, EachAnswerGivesItsErrorAndTheRequestIsAsSent) {
  // A second server as the target of the 302, so that a followed redirect would show up in its
  // request list.
  kr::testing::FakeEzformz elsewhere;
  elsewhere.start();
  // Valid JSON of only 1200 bytes, so its depth alone is what gets it refused.
  const std::string nested = std::string(600, '[') + std::string(600, ']');
  struct Case {
    std::string what;
    EzReply reply;
    Raised raised = {};
    std::string data = {};  // JSON, when the call answers
  } cases[] = {
      {"302",
       {302, "", {{"Location", elsewhere.base() + "/orders"}}},
       {"EzError", 302, "EZFormz sent this app to another address (302). The connection may be out of date."}},
      {"401",
       {401, R"({"error": "no"})"},
       {"EzKeyRefused", 401,
        "EZFormz didn't accept the key. Make a new one on your EZFormz Account page and type it in Settings → "
        "EZFormz."}},
      {"403",
       {403, ""},
       {"EzKeyRefused", 403,
        "EZFormz didn't accept the key. Make a new one on your EZFormz Account page and type it in Settings → "
        "EZFormz."}},
      {"404",
       {404, R"({"error": "gone"})"},
       {"EzError", 404, "EZFormz has no such page (orders/a%2Fb). The connection may be out of date."}},
      {"429",
       {429, "", {{"Retry-After", "1"}}},
       {"EzError", 429, "EZFormz is busy (429); the next check tries again."}},
      {"503", {503, "<html>down</html>"}, {"EzError", 503, "EZFormz is busy (503); the next check tries again."}},
      {"422 object error",
       {422, R"({"error": {"message": "per_page is too big", "field": "per_page"}})"},
       {"EzError", 422, "EZFormz refused the request (422: per_page is too big)."}},
      {"400 empty", {400, ""}, {"EzError", 400, "EZFormz refused the request (400)."}},
      {"400 not JSON", {400, "<h1>Bad</h1>"}, {"EzError", 400, "EZFormz refused the request (400)."}},
      {"400 message",
       {400, R"({"error": "", "message": "Use a smaller page"})"},
       {"EzError", 400, "EZFormz refused the request (400: Use a smaller page)."}},
      {"402 number", {402, R"({"error": 7})"}, {"EzError", 402, "EZFormz refused the request (402: 7)."}},
      {"204", {204, ""}, {}, "null"},
      {"200",
       {200, R"({"b": 1, "a": [true, "\u00e9"]})", {{"X-Total", "5"}}},
       {},
       R"({"b": 1, "a": [true, "\u00e9"]})"},
      {"200 not UTF-8", {200, "\"caf\xe9\""}, {"EzError", std::nullopt, kWrongData}},
      {"200 not JSON", {200, "{\"a\": "}, {"EzError", std::nullopt, kWrongData}},
      {"200 NaN", {200, "[NaN]"}, {"EzError", std::nullopt, kWrongData}},
      {"200 too deep", {200, nested}, {"EzError", std::nullopt, kWrongData}},
  };
  for (const auto& c : cases) {
    // Clears the requests of the case before, so the count below is this call's own.
    fake.forget_requests();
    // The path is already percent-encoded. It must arrive as it is: encoded again it would be
    // a%252Fb, and decoded it would become two path parts.
    fake.on("GET", "orders/a%2Fb", c.reply);
    ez::Answer got;
    const Json params = Json::parse(R"({"status": "on hold", "page": 2, "gone": null})");
    // got is assigned only if the call returns; after a throw it stays empty, which is why data is
    // compared just for cases that expect some.
    EXPECT_EQ(raised([&] { got = ez::_call(s, "GET", "orders/a%2Fb", params); }), c.raised) << c.what;
    if (!c.data.empty()) {
      // Compared as text, so the order of the keys counts too: b stays before a, as EZFormz sent
      // them.
      EXPECT_EQ(kr::json::dumps(got.data), c.data) << c.what;
      // Sent as X-Total and found under its lower-case name.
      if (c.what == "200") EXPECT_EQ(got.headers["x-total"], "5");
    }
    const auto seen = fake.requests();
    // Exactly one request for each case, so 429 and 503 aren't tried again within the call, even
    // with a Retry-After. ASSERT, since seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u) << c.what;
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "orders/a%2Fb?status=on+hold&page=2") << c.what;
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    EXPECT_EQ(seen[0].header("User-Agent"), "Kestrum");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + EZ_KEY);
    EXPECT_FALSE(seen[0].has_header("Content-Type")) << "no body, no type";
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "a redirect is never followed";

  // A body goes as JSON text with its type.
  fake.on("PATCH", "orders/7", {200, R"({"data": {"id": 7}})"});
  // Parsing turns the escape into a real é; the body must carry it escaped again, so the text sent
  // is plain ASCII.
  Json body = Json::parse(R"({"status": "shipped", "notes": "Caf\u00e9"})");
  ez::_call(s, "PATCH", "orders/7", Json(), body);
  // The list still holds the request of the loop's last case, so the newest one is taken.
  const auto seen = fake.requests().back();
  EXPECT_EQ(seen.method, "PATCH");
  EXPECT_EQ(seen.body, R"({"status": "shipped", "notes": "Caf\u00e9"})");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
}

TEST_F(EzCall, NoRequestWithoutAKeyThatCanGo) {
  // Put into the Authorization header as it is, this key would end that line and add a header of
  // its own to the request.
  Json broken = keyed(EZ_KEY + "\r\nX-Injected: 1");
  Json spaced = keyed("ezf_live_with space");
  Json away;
  {
    // keyed() has to run while the other data key is set. Once this block ends, the record no
    // longer fits the data key in use, which is the case being tested.
    kr::testing::EnvVar other("KR_DATA_KEY", "another-installation-data-key-0000000");
    away = keyed();
  }
  // A damaged key value gives the same message as no key at all; a key saved under another data
  // key has its own, since there the cause is a changed settings.env.
  struct Case {
    std::string what;
    Json record;
    std::string message;
  } cases[] = {
      {"line break", broken, "The saved EZFormz key can't be sent as it is: type it again in Settings → EZFormz."},
      {"blank", spaced, "The saved EZFormz key can't be sent as it is: type it again in Settings → EZFormz."},
      {"no key", Json::object(), "EZFormz isn't connected yet: type the key in Settings → EZFormz."},
      {"damaged", Json::object({{"key", "b64:***"}}),
       "EZFormz isn't connected yet: type the key in Settings → EZFormz."},
      {"another data key", away,
       "The EZFormz key was saved with a different data key (settings.env changed): type it again in Settings → "
       "EZFormz."},
  };
  // A good answer stands ready, so a request that did go out would succeed and fail the test.
  fake.on("GET", "forms", {200, "[]"});
  // Earlier tests may have opened connections, so the count is compared with its value here and
  // not with zero.
  const uint64_t before = kr::net::connections_opened();
  for (const auto& c : cases)
    EXPECT_EQ(raised([&] { ez::_call(c.record, "GET", "forms"); }), (Raised{"EzError", std::nullopt, c.message}))
        << c.what;
  EXPECT_TRUE(fake.requests().empty());
  // Stronger than the empty request list: the key is refused before a connection is even opened.
  EXPECT_EQ(kr::net::connections_opened(), before);
}

TEST_F(EzCall, AnswersAreCappedAndACutShortBodyIsAFailure) {
  const uint64_t cap = ez::MAX_ANSWER;
  {
    // The announced length is one byte over the cap, while only 1024 bytes are there to send. The
    // refusal must therefore come from the head and not from counting bytes.
    kr::testing::RawPeer over("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + 1) + "\r\n\r\n",
                              std::string(1024, 'x'), true);
    // Each peer has an address of its own, so the base is pointed anew in every block.
    base_at(over.url() + "/api/v1");
    EXPECT_EQ(raised([&] { ez::_call(s, "GET", "forms"); }), (Raised{"EzError", std::nullopt, kTooBig}));
    EXPECT_EQ(over.body_written(), 0u) << "refused by its head";
  }
  {
    // 60 of the 100 announced bytes arrive. Sixty digits 1 are a valid JSON number, so nothing but
    // the length shows that the body was cut short; without that check the number would pass as
    // the answer.
    kr::testing::RawPeer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", std::string(60, '1'));
    base_at(cut.url() + "/api/v1");
    EXPECT_EQ(raised([&] { ez::_call(s, "GET", "forms"); }),
              (Raised{"EzUnreachable", std::nullopt,
                      "Couldn't reach EZFormz (IncompleteRead). Check the internet connection."}));
  }
  {
    // An error answer's body is read only to its own small cap.
    kr::testing::RawPeer big_error("HTTP/1.1 400 Bad Request\r\nContent-Length: 70000\r\n\r\n",
                                   "{\"error\": \"" + std::string(69980, 'e') + "\"}");
    base_at(big_error.url() + "/api/v1");
    // The part that was read is no longer whole JSON, so the message gives the status without a
    // reason, as for a body that isn't JSON.
    EXPECT_EQ(raised([&] { ez::_call(s, "GET", "forms"); }),
              (Raised{"EzError", 400, "EZFormz refused the request (400)."}));
  }
  {
    kr::testing::SilentPeer silent;
    // Shortens the wait for an answer; with the usual one the test would hang on the silent peer
    // for longer.
    ez::set_wait_for_tests(1);
    base_at("http://127.0.0.1:" + std::to_string(silent.port()) + "/api/v1");
    const Raised r = raised([&] { ez::_call(s, "GET", "forms"); });
    EXPECT_EQ(r.kind, "EzUnreachable");
    // The reason in the brackets isn't fixed here, only the words around it and the kind.
    EXPECT_TRUE(r.message.starts_with("Couldn't reach EZFormz (")) << r.message;
    EXPECT_TRUE(r.message.ends_with("). Check the internet connection.")) << r.message;
  }
}

// The cap itself is 50 MiB, so this test moves two such bodies (a few
// seconds under the sanitizers); nothing smaller shows the exact edge.
TEST_F(EzCall, WithoutALengthExactlyTheCapIsRead) {
  const uint64_t cap = ez::MAX_ANSWER;
  // No length announced: exactly the cap is read, one byte more is refused.
  // (Blanks around an empty list: the cheapest JSON of that size to read.)
  for (const uint64_t size : {cap, cap + 1}) {
    // Both sizes give valid JSON, so the larger body can be refused for nothing but its size.
    std::string body(size, ' ');
    body.front() = '[';
    body.back() = ']';
    // With no length given, the closed connection marks the end of the body. The body is moved,
    // which spares a second copy of some 50 MiB.
    kr::testing::RawPeer whole("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::move(body));
    base_at(whole.url() + "/api/v1");
    ez::Answer got;
    const Raised r = raised([&] { got = ez::_call(s, "GET", "forms"); });
    if (size == cap) {
      EXPECT_EQ(r, Raised{});
      EXPECT_EQ(got.data, Json::array());
    } else {
      EXPECT_EQ(r, (Raised{"EzError", std::nullopt, kTooBig}));
    }
  }
}

TEST_F(EzCall, CertificatesAreCheckedAgainstTheTrustedAuthorities) {
  kr::testing::TempDir dir;
  kr::testing::Pki pki;
  // Trust is passed as a path in SSL_CERT_FILE, so the test authority has to be a file on disk.
  kr::testing::write_file(dir / "ca.pem", kr::testing::pem(pki.ca.get()));
  kr::testing::Cert leaf = pki.leaf("IP:127.0.0.1");
  kr::testing::FakeEzformz secure(leaf.get(), pki.leaf_key.get());
  secure.on("GET", "forms", {200, R"([{"id": 1}])"});
  secure.start();
  base_at(secure.base());
  {
    // Set for this block only. The next call to the same server must fail, which shows that
    // neither the trusted authorities nor an open connection is carried over from this success.
    kr::testing::EnvVar trust("SSL_CERT_FILE", (dir / "ca.pem").string());
    EXPECT_EQ(kr::json::dumps(ez::_call(s, "GET", "forms").data), R"([{"id": 1}])");
  }
  {
    // The system's authorities only: the test authority is unknown to them.
    kr::testing::EnvVar trust("SSL_CERT_FILE", std::nullopt), none("SSL_CERT_DIR", std::nullopt);
    // The wording is built with the public API host, although the call went to 127.0.0.1.
    EXPECT_EQ(raised([&] { ez::_call(s, "GET", "forms"); }),
              (Raised{"EzUnreachable", std::nullopt,
                      "Couldn't connect to EZFormz. " + kr::net::cert_words(std::string(ez::API_HOST))}));
  }
  // The one request is from the trusted call. The refused connection ended before a request was
  // sent, so the key didn't go out with it.
  EXPECT_EQ(secure.requests().size(), 1u);

  kr::testing::Cert self = kr::testing::make_cert(pki.leaf_key.get(), "localhost", -3600, 86400, false);
  kr::testing::FakeEzformz own(self.get(), pki.leaf_key.get());
  own.start();
  // Here the test authority is trusted again, but this server's certificate wasn't issued by it,
  // and the call is refused with the general "Couldn't reach" wording.
  base_at(own.base());
  kr::testing::EnvVar trust("SSL_CERT_FILE", (dir / "ca.pem").string());
  const Raised r = raised([&] { ez::_call(s, "GET", "forms"); });
  EXPECT_EQ(r.kind, "EzUnreachable");
  EXPECT_TRUE(r.message.starts_with("Couldn't reach EZFormz (")) << r.message;
  EXPECT_TRUE(r.message.ends_with("). Check the internet connection.")) << r.message;
  EXPECT_TRUE(own.requests().empty());
}

TEST_F(EzCall, TheKeyIsInNoMessageFitTextOrLogLine) {
  kr::testing::TempDir dir;
  kr::log::setup(dir / "kestrum.log", false);
  const std::string k = EZ_KEY;
  // After the replacement the text is 160 x, nine characters of "(the key)" and 80 y. The cut at
  // 200 then leaves 200 - 160 - 9 = 31 of the y, which is what messages[1] must show.
  const std::string across = std::string(160, 'x') + k + std::string(80, 'y');
  std::vector<std::string> messages;
  // The three places a reason is read from: error as text, message, and error as an object with a
  // message.
  for (const std::string& said : {"{\"error\": \"Key " + k + " is not " + k + "\"}",
                                  "{\"message\": \"" + across + "\"}", "{\"error\": {\"message\": \"" + k + "\"}}"}) {
    fake.on("GET", "forms", {400, said});
    const Raised r = raised([&] { ez::_call(s, "GET", "forms"); });
    EXPECT_NE(r.message.find("(the key)"), std::string::npos) << r.message;
    messages.push_back(r.message);
  }
  EXPECT_EQ(messages[0], "EZFormz refused the request (400: Key (the key) is not (the key)).");
  EXPECT_EQ(messages[1],
            "EZFormz refused the request (400: " + std::string(160, 'x') + "(the key)" + std::string(31, 'y') + ").");
  // With the server gone the next call fails on the connection, so that kind of message is
  // searched for the key as well.
  fake.stop();
  messages.push_back(raised([&] { ez::_call(s, "GET", "forms"); }).message);
  Json result = Json::object();
  result["at"] = "2026-01-02T10:00:00";
  result["error"] = messages[0];
  result["rows"] = Json::array();
  for (const auto& m : messages) {
    kr::log::error("EZFormz call failed: " + m);
    result["rows"].push_back(m);
  }
  // The shortened result text is searched too, since a cut could leave part of a key behind.
  const std::string fitted = ez::_fit(result, 300);
  messages.push_back(fitted);
  // The log is closed before it is read back, so that all its lines are in the file.
  kr::log::shutdown();
  const std::string logged = kr::testing::read_file(dir / "kestrum.log");
  // Without this, an empty log would pass the searches below.
  EXPECT_NE(logged.find("EZFormz call failed: EZFormz refused"), std::string::npos);
  // The key is also looked for without its prefix, so text that hides only the beginning of it
  // would still fail.
  for (const std::string& hidden : {k, k.substr(ez::KEY_PREFIX.size())}) {
    EXPECT_EQ(logged.find(hidden), std::string::npos) << logged;
    for (const auto& m : messages) EXPECT_EQ(m.find(hidden), std::string::npos) << m;
  }
}

}  // namespace
