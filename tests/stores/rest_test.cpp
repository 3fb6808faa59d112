// The REST client against a scripted store on loopback: what it sends, how
// it reads every kind of answer, the redirects it follows, the query-string
// fallback for stores that refuse the Authorization header, and that the
// keys never reach a message.
#include "stores/rest.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/crypto.h"
#include "core/log.h"
#include "net/certs.h"
#include "net/exchange.h"
#include "secrets/secrets.h"
#include "stores/settings.h"
#include "support/fake_store.h"
#include "support/pki.h"
#include "support/testing.h"

namespace kr::stores {
namespace {

using nlohmann::ordered_json;
using testing::DataDir;
using testing::RawPeer;
using PeerServer = testing::FakeStore;

Map record_for(const std::string& url) { return testing::store_record(url); }

// The header expected whenever the keys go by Basic authorization. The secret contains a space,
// which must go through unchanged.
const std::string kBasic = "Basic " + crypto::b64encode("ck_KEY123:cs_SECRET 456");

// Runs a call and returns the message of the store error it throws, or an empty text if it
// succeeds, in which case kind is left as it was. The two specific kinds are caught ahead of
// WooError so that kind gets the narrower name. Any other exception passes through and fails the
// test.
std::string error_of(const std::function<void()>& f, std::string* kind = nullptr) {
  try {
    f();
  } catch (const WooNotFound& e) {
    if (kind) *kind = "WooNotFound";
    return e.what();
  } catch (const WooUnreachable& e) {
    if (kind) *kind = "WooUnreachable";
    return e.what();
  } catch (const WooError& e) {
    if (kind) *kind = "WooError";
    return e.what();
  }
  return "";
}

TEST(RestClient, SendsTheKeysTheHeadersAndTheQueryInOrder) {
  DataDir d;
  PeerServer peer;
  peer.server().Get(R"(/wp-json/wc/v3/orders)", [](const httplib::Request&, httplib::Response& res) {
    // Sent in lower case and looked up below in other spellings, as header names don't depend on
    // case.
    res.set_header("x-wp-total", "1");
    // The same header goes out twice, and the later value, 7, is the one that counts.
    res.set_header("X-WP-TotalPages", "2");
    res.set_header("X-WP-TotalPages", "7");
    res.set_content(R"([{"id": 5}])", "application/json");
  });
  // Sends the body back unchanged, so the note read below has been through both writing and
  // reading.
  peer.server().Put(R"(/wp-json/wc/v3/orders/5)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "application/json");
  });
  peer.start();
  const Map s = record_for(peer.url());
  // One parameter of each kind the query takes: a list, a whole number, a fraction and a text with
  // characters that need encoding.
  Answer a = _call(s, "GET", "orders",
                   {{"status", std::vector<std::string>{"processing", "on-hold"}},
                    {"per_page", int64_t{1}},
                    {"min", 0.1},
                    {"search", std::string("a b&c")}});
  EXPECT_EQ(a.data, ordered_json::parse(R"([{"id": 5}])"));
  EXPECT_EQ(a.headers["X-WP-Total"], "1");
  EXPECT_EQ(a.headers.get("X-WP-TOTALPAGES"), "7");
  EXPECT_TRUE(a.headers.contains("x-WP-total"));
  a = _call(s, "PUT", "orders/5", {}, ordered_json{{"note", "caf\u00e9 \U0001F600"}});
  EXPECT_EQ(a.data["note"], "caf\u00e9 \U0001F600");

  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, kBasic);
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "Kestrum");
  EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json");
  EXPECT_EQ(seen[0].headers.count("Content-Type"), 0u);
  // A list becomes one parameter for each value, not a single joined one.
  EXPECT_EQ(seen[0].params.count("status"), 2u);
  EXPECT_EQ(seen[0].params.find("search")->second, "a b&c");
  // The fraction goes out in its short form, not as 0.1000000000000000055.
  EXPECT_EQ(seen[0].params.find("min")->second, "0.1");
  EXPECT_EQ(seen[1].method, "PUT");
  // The body is plain ASCII: the accented letter becomes one escape and the emoji, which lies
  // beyond 16 bits, a pair of them. In this raw string the backslashes are real characters.
  EXPECT_EQ(seen[1].body, R"({"note": "caf\u00e9 \ud83d\ude00"})");
  EXPECT_EQ(seen[1].headers.find("Content-Type")->second, "application/json");

  EXPECT_EQ(query_text({{"status", std::vector<std::string>{"a", "b"}}, {"q", std::string("x y/z")}, {"n", 2.5}}),
            "status=a&status=b&q=x+y%2Fz&n=2.5");
}

// Each row: what the store answers, and the data or the error it gives.
TEST(RestClient, ReadsEveryKindOfAnswer) {
  DataDir d;
  struct Row {
    std::string name;
    int status;
    std::string body;
    std::string content_type;
    std::string kind;  // "" for data
    std::string want;  // the data as JSON text, or the message ({} for the store's address)
  };
  const std::string too_big = "The store's answer was too big to read (over 50 MB).";
  const std::string not_data = "The store's answer wasn't WooCommerce data. Check the address.";
  // Begins with the closing bracket because what stands before it varies: the store's own message,
  // or just the status when there is none.
  const std::string keys_tail =
      "). Check the key is Read/Write and both are copied in full. WordPress shows a key's secret only once: if you "
      "don't have it, make a new key (WooCommerce -> Settings -> Advanced -> REST API -> Add key).";
  // Correct JSON, 600 lists inside each other, so only the limit on depth can refuse it.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // An empty body counts as null, but white space alone does not. In error messages tags are
  // removed and the text is cut, here from 300 characters to 200. In the last row the wrapping
  // around the filler takes the body over MAX_ERROR_ANSWER, so its message isn't used and only the
  // status is shown.
  const std::vector<Row> rows = {
      {"empty 200", 200, "", "application/json", "", "null"},
      {"empty 201", 201, "", "application/json", "", "null"},
      {"empty list", 200, "[]", "application/json", "", "[]"},
      {"byte-order mark", 200, "\xEF\xBB\xBF[]", "application/json", "WooError", not_data},
      {"white space only", 200, "  \n ", "application/json", "WooError", not_data},
      {"html page", 200, "<html>hi</html>", "text/html", "WooError", not_data},
      {"not utf-8", 200, "\"\xff\"", "application/json", "WooError", not_data},
      {"nested past the limit", 200, deep, "application/json", "WooError", not_data},
      {"403 html", 403, "<html>Forbidden</html>", "text/html", "WooError",
       "The store didn't accept the keys (403" + keys_tail},
      {"500 with tags", 500, R"({"message":"<b>Database</b> down"})", "application/json", "WooError",
       "The store answered with an error (500: Database down)."},
      {"502 html", 502, "<html>Bad gateway</html>", "text/html", "WooError", "The store answered with an error (502)."},
      {"300 characters cut", 500, R"({"message":")" + std::string(300, 'x') + R"("})", "application/json", "WooError",
       "The store answered with an error (500: " + std::string(200, 'x') + ")."},
      {"404", 404, R"({"message":"No route"})", "application/json", "WooNotFound",
       "No WooCommerce found at {} (check the address, and that WordPress permalinks aren't set to 'Plain')."},
      {"error body over the cap", 500, R"({"message":")" + std::string(MAX_ERROR_ANSWER, 'y') + R"("})",
       "application/json", "WooError", "The store answered with an error (500)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new store for each row, because the client remembers which stores want the keys in the
    // query, and the 403 row must not affect the others.
    PeerServer peer;
    peer.server().Get(R"(/wp-json/wc/v3/x)", [&](const httplib::Request&, httplib::Response& res) {
      res.status = row.status;
      res.set_content(row.body, row.content_type);
    });
    peer.start();
    std::string kind;
    ordered_json data;
    const std::string message = error_of([&] { data = _call(record_for(peer.url()), "GET", "x").data; }, &kind);
    EXPECT_EQ(kind, row.kind);
    if (row.kind.empty()) {
      EXPECT_EQ(data, ordered_json::parse(row.want));
    } else {
      std::string want = row.want;
      // The port is known only once the store has started, so the address is filled in here.
      if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, peer.url());
      EXPECT_EQ(message, want);
    }
    // One request, with the keys in the header; a refused answer that is no
    // keys refusal is never tried again.
    const auto seen = peer.requests();
    // Only the 403 is taken as refused keys and tried again with them in the query. That try is
    // refused too, which makes two requests.
    ASSERT_EQ(seen.size(), row.status == 403 ? 2u : 1u);
    EXPECT_EQ(seen[0].path, "/wp-json/wc/v3/x");
    EXPECT_EQ(seen[0].headers.find("Authorization")->second, kBasic);
  }
}

TEST(RestClient, LengthsAnnouncedAndCutShort) {
  DataDir d;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
  {
    // The fake holds the body until the client either closes or waits for it.
    RawPeer peer(head + "Content-Length: 52428801\r\n\r\n", std::string(1024, ' '), true);
    EXPECT_EQ(error_of([&] { _call(record_for(peer.url()), "GET", "x"); }),
              "The store's answer was too big to read (over 50 MB).");
    EXPECT_EQ(peer.body_written(), 0u);
  }
  {
    // 600 of the 1000 bytes announced arrive before the connection closes. A body cut short counts
    // as not reaching the store, not as bad data.
    RawPeer peer(head + "Content-Length: 1000\r\n\r\n" + std::string(600, ' '));
    std::string kind;
    EXPECT_EQ(error_of([&] { _call(record_for(peer.url()), "GET", "x"); }, &kind),
              "Couldn't reach " + peer.url() + " (IncompleteRead). Check the address and the internet connection.");
    EXPECT_EQ(kind, "WooUnreachable");
  }
  {
    // The body is 12 bytes long, so the length is read correctly in spite of the spaces around it.
    RawPeer peer(head + "Content-Length:  12 \r\n\r\n[1, 2, 3, 4]");
    EXPECT_EQ(_call(record_for(peer.url()), "GET", "x").data, ordered_json::parse("[1,2,3,4]"));
  }
  {
    // No length is given, so the body ends where the connection closes. The two spellings are one
    // header, and the later value wins.
    RawPeer peer(head + "X-WP-Total: 3\r\nx-wp-total: 4\r\n\r\n[]");
    EXPECT_EQ(_call(record_for(peer.url()), "GET", "x").headers["X-WP-Total"], "4");
  }
}

TEST(RestClient, AnswersAtTheSizeLimitWithoutALength) {
  DataDir d;
  // A JSON string of exactly MAX_ANSWER bytes, then the same and one more.
  const std::string exact = "\"" + std::string(MAX_ANSWER - 2, 'a') + "\"";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
  {
    // With no length announced, the client can only count what it reads, and an answer exactly at
    // the limit still has to pass.
    RawPeer peer(head + exact);
    EXPECT_EQ(_call(record_for(peer.url()), "GET", "x").data.get<std::string>().size(), MAX_ANSWER - 2);
  }
  {
    // A space after the text is still correct JSON, so this one is refused for its size and
    // nothing else.
    RawPeer peer(head + exact + " ");
    EXPECT_EQ(error_of([&] { _call(record_for(peer.url()), "GET", "x"); }),
              "The store's answer was too big to read (over 50 MB).");
  }
}

TEST(RestClient, RefusedKeysAreTriedOnceInTheQueryAndRemembered) {
  DataDir d;
  PeerServer peer;
  // Changed by the test while the handler reads it on the server's thread.
  std::atomic<bool> query_too{false};
  peer.server().Get(R"(/wp-json/wc/v3/x)", [&](const httplib::Request& req, httplib::Response& res) {
    // Keys in the header are refused throughout; keys in the query are accepted only once
    // query_too is set.
    if (req.has_header("Authorization") || !query_too) {
      res.status = 401;
      res.set_content(R"({"message":"Sorry, you cannot list resources."})", "application/json");
      return;
    }
    res.set_content(R"({"ok": true})", "application/json");
  });
  peer.start();
  const Map s = record_for(peer.url());
  // Refused both ways: the first refusal's text, nothing remembered.
  const std::string refused = error_of([&] { _call(s, "GET", "x"); });
  EXPECT_EQ(refused.rfind("The store didn't accept the keys (Sorry, you cannot list resources.)", 0), 0u) << refused;
  EXPECT_EQ(peer.requests().size(), 2u);
  query_too = true;
  // Now the query works: two requests, and the caller's consumer_key is replaced in place.
  EXPECT_EQ(_call(s, "GET", "x", {{"consumer_key", std::string("mine")}, {"a", int64_t{1}}}).data["ok"], true);
  auto seen = peer.requests();
  // Two requests from the refused call and two from this one: the header first, then the query.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[2].headers.count("Authorization"));
  EXPECT_FALSE(seen[3].headers.count("Authorization"));
  EXPECT_EQ(seen[3].params.count("consumer_key"), 1u);
  EXPECT_EQ(seen[3].params.find("consumer_key")->second, "ck_KEY123");
  EXPECT_EQ(seen[3].params.find("consumer_secret")->second, "cs_SECRET 456");
  // Remembered: the next call is one request with the keys in the query.
  EXPECT_EQ(_call(s, "GET", "x").data["ok"], true);
  seen = peer.requests();
  // Just one more request than before, so the header wasn't tried again.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_FALSE(seen[4].headers.count("Authorization"));
  // Failing calls in query mode never show the key or the secret.
  query_too = false;
  // The first call is refused with a 401 and the second asks for a path the store doesn't have.
  // Both go out with the keys in their address, which is why the messages need checking.
  for (const std::string& m : {error_of([&] { _call(s, "GET", "x"); }), error_of([&] { _call(s, "GET", "gone"); })}) {
    EXPECT_EQ(m.find("KEY123"), std::string::npos) << m;
    EXPECT_EQ(m.find("SECRET"), std::string::npos) << m;
  }
}

TEST(RestClient, TwoThreadsRetryingTheSameStoreBothSucceed) {
  DataDir d;
  PeerServer peer;
  std::mutex mu;
  std::condition_variable cv;
  int refusals = 0;
  peer.server().Get(R"(/wp-json/wc/v3/x)", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Authorization")) {
      // Both header attempts are held until each has arrived, so the two
      // calls overlap for sure.
      std::unique_lock<std::mutex> lock(mu);
      ++refusals;
      cv.notify_all();
      // Waits until both calls have been refused, for at most ten seconds, so that a call that
      // never arrives fails the test instead of hanging it.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return refusals >= 2; });
      res.status = 401;
      return;
    }
    res.set_content("[]", "application/json");
  });
  peer.start();
  const Map s = record_for(peer.url());
  std::atomic<int> ok{0};
  // Each thread adds 1 when the data is a list and 1 when no error was thrown, so two good calls
  // make 4.
  const auto one = [&] { ok += error_of([&] { ok += _call(s, "GET", "x").data.is_array(); }).empty(); };
  std::thread a(one), b(one);
  a.join();
  b.join();
  EXPECT_EQ(ok, 4);  // each: the data, and no error
  EXPECT_EQ(refusals, 2);
  _call(s, "GET", "x");
  auto seen = peer.requests();
  // Two header attempts, two query attempts and this last call, which goes straight to the query.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_FALSE(seen[4].headers.count("Authorization"));
}

TEST(RestClient, NothingIsSentForARecordThatCantBeUsed) {
  DataDir d;
  PeerServer peer;
  // Answers any path with good data, so a request sent by mistake would succeed and be recorded.
  peer.server().Get(R"(.*)",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
  peer.start();
  Map locked = record_for(peer.url());
  // A secret in its locked form that the data key in use can't open. The call must ask for it to
  // be typed again rather than send the locked text to the store.
  locked.set("secret", Value("key1:gAAAAABlocked"));
  Map no_key = record_for(peer.url());
  no_key.set("key", Value(""));
  EXPECT_EQ(error_of([&] { _call(locked, "GET", "x"); }),
            "The store's consumer secret was saved with a different data key (settings.env changed): type it again in "
            "Settings -> WooCommerce.");
  EXPECT_EQ(error_of([&] { _call(no_key, "GET", "x"); }),
            "WooCommerce isn't connected yet: add the store address and both keys in Settings.");
  // The peer does listen on this port, but the plain http address names another computer, so the
  // call is refused before anything goes out.
  EXPECT_EQ(error_of([&] { _call(record_for("http://192.0.2.1:" + std::to_string(peer.port())), "GET", "x"); }),
            "Use the store's https:// address (WooCommerce only hands out orders over a secure connection).");
  EXPECT_TRUE(peer.requests().empty());
}

TEST(RestClient, APlainAddressOfAnotherComputerIsNeverConnectedTo) {
  DataDir d;
  // The count covers the whole process, so it is compared before and after. It shows that the
  // address was refused by rule and not because a connection failed.
  const uint64_t before = net::connections_opened();
  EXPECT_EQ(error_of([&] { _call(record_for("http://192.0.2.1:9"), "GET", "x"); }),
            "Use the store's https:// address (WooCommerce only hands out orders over a secure connection).");
  EXPECT_EQ(net::connections_opened(), before);
}

// The client checks the store's certificate against the trusted authorities
// in force: the test authority trusted gives the data, an authority this
// computer doesn't know gives the certificate sentence.
TEST(RestClient, SecureStoresTrustedAndUnknown) {
  DataDir d;
  testing::TempDir dir;
  testing::Pki pki;
  // The certificate has to name the loopback address itself, since that is what the client
  // connects to and checks.
  testing::Cert leaf = pki.leaf("IP:127.0.0.1");
  testing::write_file(dir / "ca.pem", testing::pem(pki.ca.get()));
  PeerServer store(leaf.get(), pki.leaf_key.get());
  store.server().Get(R"(/wp-json/wc/v3/orders)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([{"id": 1}])", "application/json");
  });
  store.start();
  {
    // Set for this block only, so that the next one starts without the test authority.
    testing::EnvVar trust("SSL_CERT_FILE", (dir / "ca.pem").string());
    EXPECT_EQ(_call(record_for(store.url()), "GET", "orders").data, ordered_json::parse(R"([{"id": 1}])"));
  }
  {
    // The system's authorities only: the test authority is unknown to them.
    testing::EnvVar trust("SSL_CERT_FILE", std::nullopt), folder("SSL_CERT_DIR", std::nullopt);
    std::string kind;
    EXPECT_EQ(error_of([&] { _call(record_for(store.url()), "GET", "orders"); }, &kind),
              "Couldn't connect to " + store.url() + ". " + net::cert_words(store.url()));
    EXPECT_EQ(kind, "WooUnreachable");
  }
  // Only the trusted call got as far as a request. The other ended while the connection was being
  // secured, so the keys were never sent.
  EXPECT_EQ(store.requests().size(), 1u);
}

// After a run of failures in query mode, as a caller logs them, neither the
// key nor the secret is anywhere in a message or the log file.
TEST(RestClient, KeysNeverReachTheLog) {
  DataDir d;
  testing::TempDir dir;
  log::setup(dir / "kestrum.log", false);
  PeerServer peer;
  // Picks how the store answers a call with the keys in the query: 0 good data, 1 keys refused, 2
  // a server error, 3 a redirect. All but the first put a key or the secret in the answer.
  std::atomic<int> mode{0};
  peer.server().Get(R"(/wp-json/wc/v3/x)", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Authorization")) {
      res.status = 401;
      // Repeats both keys, so even the first refusal carries text that mustn't be passed on.
      res.set_content(R"({"message":"Bad ck_KEY123 cs_SECRET 456"})", "application/json");
    } else if (mode == 0) {
      res.set_content("[]", "application/json");
    } else if (mode == 1) {
      res.status = 401;
      res.set_content(R"({"message":"Still no for ck_KEY123"})", "application/json");
    } else if (mode == 2) {
      res.status = 500;
      res.set_content(R"({"message":"<i>cs_SECRET 456</i> broke"})", "application/json");
    } else {
      res.set_redirect("http://localhost:" + std::to_string(peer.port()) + "/elsewhere?consumer_key=ck_KEY123", 302);
    }
  });
  peer.start();
  const Map s = record_for(peer.url());
  _call(s, "GET", "x");  // now in query mode
  std::vector<std::string> messages;
  // Modes 1 to 3 give three messages, and the call after the store has stopped gives a fourth, for
  // a store that can't be reached.
  for (int m : {1, 2, 3}) {
    mode = m;
    messages.push_back(error_of([&] { _call(s, "GET", "x"); }));
  }
  peer.stop();
  messages.push_back(error_of([&] { _call(s, "GET", "x"); }));  // no answer any more
  for (const auto& m : messages) log::error("Store call failed: " + m);
  // Closed before the file is read, so that all lines are in it.
  log::shutdown();
  const std::string logged = testing::read_file(dir / "kestrum.log");
  // The tags are gone and the secret between them has become an ellipsis, while the rest of the
  // store's message is kept.
  EXPECT_NE(logged.find("Store call failed: The store answered with an error (500: \u2026 broke)."), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("Couldn't reach " + peer.url()), std::string::npos) << logged;
  // The last entry is the pair as the Authorization header would carry it, which a search for the
  // plain keys would miss.
  for (const std::string& hidden :
       std::vector<std::string>{"KEY123", "SECRET", crypto::b64encode("ck_KEY123:cs_SECRET 456")}) {
    EXPECT_EQ(logged.find(hidden), std::string::npos) << hidden;
    for (const auto& m : messages) EXPECT_EQ(m.find(hidden), std::string::npos) << m;
  }
}

TEST(RestClient, RedirectsFollowedAndRefused) {
  DataDir d;
  PeerServer peer;
  // The usual redirect to the same address with a closing slash, given without a host.
  peer.server().Get(R"(/wp-json/wc/v3/a)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/wp-json/wc/v3/a/", 301);
  });
  peer.server().Get(R"(/wp-json/wc/v3/a/)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("[1]", "application/json");
  });
  // The same machine under another name: hosts are compared by name, so this counts as leaving the
  // store.
  peer.server().Get(R"(/wp-json/wc/v3/away)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://localhost:" + std::to_string(peer.port()) + "/wp-json/wc/v3/a/", 302);
  });
  // A 308 asks for the same method and body again, but a change is never sent on, so the call
  // reports the redirect instead.
  peer.server().Put(R"(/wp-json/wc/v3/a)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/wp-json/wc/v3/a/", 308);
  });
  // A redirect that doesn't say where to, which must end in an error and not in a read of an empty
  // target.
  peer.server().Get(R"(/wp-json/wc/v3/nowhere)",
                    [&](const httplib::Request&, httplib::Response& res) { res.status = 302; });
  peer.start();
  const Map s = record_for(peer.url());
  EXPECT_EQ(_call(s, "GET", "a").data, ordered_json::parse("[1]"));
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/wp-json/wc/v3/a/");
  // The request that follows has to carry the keys too, or the store would refuse it.
  EXPECT_EQ(seen[1].headers.find("Authorization")->second, kBasic);
  const std::string tail = ". Put the store's current address in Settings \u2192 WooCommerce (starting https://).";
  // The message gives the scheme, host and port of the target and leaves out its path.
  EXPECT_EQ(error_of([&] { _call(s, "GET", "away"); }),
            "The store sent this app on to http://localhost:" + std::to_string(peer.port()) + tail);
  EXPECT_EQ(error_of([&] { _call(s, "PUT", "a", {}, ordered_json::object()); }),
            "The store sent this app on to another address" + tail);
  EXPECT_EQ(error_of([&] { _call(s, "GET", "nowhere"); }), "The store sent this app on to another address" + tail);
  // Two requests for the redirect that was followed and one for each of the three refused, so none
  // of those was pursued.
  EXPECT_EQ(peer.requests().size(), 5u);
}

TEST(RestClient, NoAnswerNamesTheStoreAndTheReason) {
  DataDir d;
  // Nothing listens on this port, so the connection itself fails.
  const int port = testing::free_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  std::string kind;
  const std::string m = error_of([&] { _call(record_for(url), "GET", "x"); }, &kind);
  EXPECT_EQ(kind, "WooUnreachable");
  // The reason in brackets comes from the failed connection, so only the text on either side of it
  // is checked.
  EXPECT_EQ(m.rfind("Couldn't reach " + url + " (", 0), 0u) << m;
  EXPECT_TRUE(m.ends_with("). Check the address and the internet connection.")) << m;
}

TEST(RestClient, RedirectPolicy) {
  struct Row {
    std::string method, from, to;
    bool follow;
  };
  // Only GET is followed, and only to the same host, with case ignored. The scheme and port must
  // stay the same, except for a move from http on port 80 to https on port 443. So port 8080 to
  // plain https is refused, as is any step down from https to http, which would send the keys
  // unencrypted.
  const std::vector<Row> rows = {
      {"GET", "https://shop.example/wp-json/wc/v3/orders", "https://shop.example/wp-json/wc/v3/orders/", true},
      {"GET", "https://shop.example/a", "https://SHOP.example/b", true},
      {"GET", "http://shop.example/a", "https://shop.example/a", true},
      {"GET", "http://shop.example:80/a", "https://shop.example:443/a", true},
      {"GET", "http://shop.example:8080/a", "https://shop.example/a", false},
      {"GET", "http://shop.example/a", "https://shop.example:8443/a", false},
      {"GET", "https://shop.example/a", "http://shop.example/a", false},
      {"GET", "https://shop.example/a", "https://other.example/a", false},
      {"GET", "https://shop.example/a", "https://shop.example:8443/a", false},
      {"GET", "http://127.0.0.1:8000/a", "http://localhost:8000/a", false},
      {"PUT", "https://shop.example/a", "https://shop.example/b", false},
      {"POST", "http://shop.example/a", "https://shop.example/a", false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(redirect_allowed(r.method, r.from, r.to), r.follow) << r.method << " " << r.from << " -> " << r.to;
}

}  // namespace
}  // namespace kr::stores
