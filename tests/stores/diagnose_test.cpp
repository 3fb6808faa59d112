// The connection test and its diagnosis against real peers on loopback:
// the public address read from a trace page, each step where a connection
// can stop (with shortened bounds), and the test's one sentence.
#include "stores/diagnose.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <string>

#include "db/db.h"
#include "net/certs.h"
#include "stores/rest.h"
#include "support/fake_store.h"
#include "support/fixture.h"
#include "support/pki.h"
#include "support/testing.h"

namespace kr::stores {
namespace {

// Real servers on loopback play the store and the trace page, and the exact sentence an operator
// reads is compared. Two test hooks steer the code under test: use_trace_page_for_tests says where
// the public address is read, and use_diagnosis_bounds_for_tests shortens the waits. Both outlast
// a single call, so a test must put them back. This first test covers the address lookup alone,
// the next ones walk diagnose from name lookup to the store's answer, and the last ones show how
// test() adds that diagnosis to its own error.
TEST(MyInternetAddress, TakesTheFirstExactIpLine) {
  struct Row {
    std::string name;
    int status;
    std::string body;
    // Two kinds of failure are kept apart: nullopt means the page couldn't be had, while a page
    // without a usable line gives the words in `none`. The diagnosis reads the first as no
    // internet and the second as working internet.
    std::optional<std::string> want;
  };
  const std::string none = "an address Cloudflare didn't report";
  // Only a line that starts with ip= and has no blank in its value counts, and the first such line
  // wins. The long row puts 4096 filler bytes ahead of a good line, so the part of the page that
  // is read ends before it.
  const std::vector<Row> rows = {
      {"address", 200, "fl=1\nh=x\nip=203.0.113.7\nts=1\nip=198.51.100.1\n", "203.0.113.7"},
      {"crlf lines", 200, "fl=1\r\nip=2001:db8::7\r\n", "2001:db8::7"},
      {"no ip line", 200, "fl=1\nh=x\n", none},
      {"blank inside", 200, "ip=203.0.113.7 x\nip=\n", none},
      {"indented", 200, " ip=203.0.113.7\n", none},
      {"past the first 4096 bytes", 200, std::string(4096, 'x') + "\nip=203.0.113.7\n", none},
      {"error status", 500, "ip=203.0.113.7\n", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::PeerServer peer;
    // A new server for every row, so the request count below starts from nothing and one row's
    // answer can't reach the next.
    peer.server().Get("/cdn-cgi/trace", [&](const httplib::Request&, httplib::Response& res) {
      res.status = row.status;
      res.set_content(row.body, "text/plain");
    });
    peer.start();
    use_trace_page_for_tests(peer.url("/cdn-cgi/trace"));
    EXPECT_EQ(_my_internet_address(), row.want);
    const auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "Kestrum");
  }
  // Nothing listens on a port that was just found free, so the connection is refused and no
  // address comes back.
  use_trace_page_for_tests("http://127.0.0.1:" + std::to_string(testing::free_port()) + "/cdn-cgi/trace");
  EXPECT_EQ(_my_internet_address(), std::nullopt);
  use_trace_page_for_tests("");
}

// Short bounds for the steps that wait, put back when the test ends.
struct ShortBounds {
  // 600 ms each, long enough for loopback to answer and short enough that the stalled peers below
  // don't hold the run up.
  ShortBounds() { use_diagnosis_bounds_for_tests({std::chrono::milliseconds(600), std::chrono::milliseconds(600)}); }
  // Runs however the test ends, also when an ASSERT returns early. It resets the trace page too,
  // which TracePage doesn't do itself; a test using TracePage should therefore declare ShortBounds
  // first, so that it ends last.
  ~ShortBounds() {
    use_diagnosis_bounds_for_tests({});
    use_trace_page_for_tests("");
  }
};

// A trace page on loopback answering `body`.
struct TracePage {
  explicit TracePage(const std::string& body) {
    // The body is captured by copy: the handler runs later on the server's thread, when the text
    // passed to the constructor may be gone.
    peer.server().Get("/cdn-cgi/trace",
                      [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/plain"); });
    peer.start();
    use_trace_page_for_tests(peer.url("/cdn-cgi/trace"));
  }
  // The page answers for as long as this object lives, so it must stay in scope until the
  // diagnosis has returned.
  testing::PeerServer peer;
};

std::string closed_port_url(const std::string& scheme = "https") {
  return scheme + "://127.0.0.1:" + std::to_string(testing::free_port());
}

// Elapsed times differ from run to run, so sentences that hold one are matched by pattern: digits,
// a point, one decimal, as in "0.0 s".
const std::string kSecs = R"([0-9]+\.[0-9] s)";

TEST(Diagnose, NameLookupAndNoConnection) {
  ShortBounds bounds;
  EXPECT_EQ(diagnose("https://shop.invalid"),
            "This computer can't look up shop.invalid (a DNS problem). On a NAS, set the container's DNS, or the NAS's "
            "own DNS servers, to e.g. 1.1.1.1 and 8.8.8.8.");
  const std::string closed = closed_port_url();
  // The address stands in the sentence twice, once as the host's name and once as what the lookup
  // found; for a bare IP the two are the same.
  const std::string found = "Found 127.0.0.1 at 127.0.0.1, but couldn't open a connection to it (Connection refused)";
  {
    // A reachable trace page is the proof that this computer's internet works, which moves the
    // blame to the store's host. The address it reports is the one to have unblocked.
    TracePage trace("fl=1\nip=203.0.113.7\n");
    EXPECT_EQ(diagnose(closed),
              found +
                  ". Other websites work from here, and this computer reaches the internet as 203.0.113.7, so the "
                  "store's host is most likely blocking that address (hosting firewalls do this after a few failed "
                  "logins). Ask your host to unblock 203.0.113.7 (or unblock it in your hosting control panel), then "
                  "try again.");
  }
  {
    TracePage trace("fl=1\n");
    const std::string m = diagnose(closed);
    EXPECT_NE(m.find("reaches the internet as an address Cloudflare didn't report, so"), std::string::npos) << m;
    EXPECT_NE(m.find("Ask your host to unblock an address Cloudflare didn't report (or"), std::string::npos) << m;
  }
  // Now the trace page is refused as well, so the same closed store port leads to the opposite
  // advice: look at this computer's own connection.
  use_trace_page_for_tests(closed_port_url("http") + "/cdn-cgi/trace");
  EXPECT_EQ(diagnose(closed), found +
                                  ", and this computer can't reach other websites either. Its outgoing internet is "
                                  "blocked or misrouted: check a VPN client, the firewall on this computer or NAS, "
                                  "or the router.");
}

TEST(Diagnose, APlainStoreIsOnlyConnectedTo) {
  ShortBounds bounds;
  testing::FakeStore store;
  // Answers any path, so a request sent by mistake would succeed and be recorded instead of
  // failing unnoticed.
  store.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  store.start();
  const std::string m = diagnose(store.url() + "/shop");
  EXPECT_TRUE(std::regex_match(
      m, std::regex("Found 127\\.0\\.0\\.1 and connected in " + kSecs + "; the store then didn't answer\\.")))
      << m;
  // A name with an IPv4 and an IPv6 address is tried on the IPv4 one, where
  // the store listens.
  const std::string by_name = diagnose("http://localhost:" + std::to_string(store.port()));
  EXPECT_TRUE(by_name.starts_with("Found localhost and connected in ")) << by_name;
  // Over plain http the diagnosis stops once the connection is open and sends nothing, which is
  // why the sentence ends with the store not answering although this one would have.
  EXPECT_TRUE(store.requests().empty());
}

TEST(Diagnose, StallsInTheHandshakeAndInTheRequest) {
  ShortBounds bounds;
  {
    // Made without a certificate, this peer takes the connection and says nothing, so the wait
    // runs out inside the handshake.
    testing::SilentPeer peer;
    const std::string m = diagnose("https://127.0.0.1:" + std::to_string(peer.port()));
    EXPECT_TRUE(std::regex_match(
        m, std::regex("Connected to 127\\.0\\.0\\.1 in " + kSecs +
                      ", but the secure \\(https\\) handshake never finished\\. On a NAS this is usually Docker's "
                      "network packet size \\(MTU\\): lowering it to 1400 for the container fixes it\\.")))
        << m;
  }
  testing::TempDir dir;
  testing::Pki pki;
  testing::Cert leaf = pki.leaf("IP:127.0.0.1");
  testing::write_file(dir / "ca.pem", testing::pem(pki.ca.get()));
  // The test authority is trusted through SSL_CERT_FILE, and the folder variable is unset so that
  // a setting on the machine can't interfere. Without that trust the certificate would be refused
  // and the request step not reached.
  testing::EnvVar trust("SSL_CERT_FILE", (dir / "ca.pem").string()), folder("SSL_CERT_DIR", std::nullopt);
  // With a certificate and key the peer completes the handshake and then stays silent, which moves
  // the stall one step further, to the request.
  testing::SilentPeer peer(leaf.get(), pki.leaf_key.get());
  // The sentence speaks of 15 s although the wait here was cut to 600 ms: the number is part of
  // the wording, not a measurement.
  EXPECT_EQ(diagnose("https://127.0.0.1:" + std::to_string(peer.port())),
            "Connected securely to 127.0.0.1, but it didn't answer within 15 s. The store may be very slow right now, "
            "or its host's firewall may be holding back requests from this internet address (some hosts do that "
            "after a few wrong-key attempts; it usually clears within an hour).");
}

// Each row: the certificate the store serves, the authorities trusted, and
// what the diagnosis says.
TEST(Diagnose, CertificatesAndTheStoresAnswer) {
  ShortBounds bounds;
  testing::TempDir dir;
  testing::Pki pki;
  testing::write_file(dir / "ca.pem", testing::pem(pki.ca.get()));
  const std::string works = "Every step works from here right now (name, connection, https, the store answered ";
  const std::string refused = "Connected to 127.0.0.1, but its security certificate wasn't accepted (";
  struct Row {
    std::string name;
    testing::Cert cert;
    bool trusted;  // the test authority in SSL_CERT_FILE, else the system's list
    int status;    // the store's answer; 0: the handshake fails, nothing is asked
    std::string want;
  };
  std::vector<Row> rows;
  rows.push_back({"trusted, 401", pki.leaf("IP:127.0.0.1"), true, 401,
                  works + "401). It may have been a passing slowdown: try again."});
  // An error answer such as 401 or 500 still proves that name, connection and https work, so both
  // rows get the same sentence with their own number.
  rows.push_back({"trusted, 500", pki.leaf("IP:127.0.0.1"), true, 500,
                  works + "500). It may have been a passing slowdown: try again."});
  // The expected text is built with net::cert_words, so this row checks that the diagnosis uses
  // those words, not what they say.
  rows.push_back({"unknown authority", pki.leaf("IP:127.0.0.1"), false, 0,
                  "Connected to 127.0.0.1. " + net::cert_words("127.0.0.1")});
  // Valid from an hour ago until a day ahead and made without an issuer, so its own signature is
  // the one thing wrong with it.
  rows.push_back({"self-signed", testing::make_cert(pki.leaf_key.get(), "127.0.0.1", -3600, 86400, false), true, 0,
                  refused + "self-signed certificate)."});
  // Signed by the trusted authority but valid from seven days ago until yesterday, so only the
  // date can be the cause. The next row is the reverse: valid dates and issuer, but a name other
  // than the address it is reached at.
  rows.push_back(
      {"expired",
       testing::make_cert(pki.leaf_key.get(), "127.0.0.1", -7 * 86400, -86400, false, pki.ca.get(), pki.ca_key.get()),
       true, 0, refused + "certificate has expired)."});
  rows.push_back({"wrong name", pki.leaf("DNS:shop.example"), true, 0, refused + "IP address mismatch)."});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Optionals, because each row needs its own setting while the objects must live until diagnose
    // has returned. They end with the round, before the next row sets its own.
    std::optional<testing::EnvVar> trust, folder;
    if (row.trusted) {
      trust.emplace("SSL_CERT_FILE", (dir / "ca.pem").string());
    } else {
      trust.emplace("SSL_CERT_FILE", std::nullopt);
    }
    folder.emplace("SSL_CERT_DIR", std::nullopt);
    // The certificates above were all made for this one key, including the self-signed one, so
    // every row can be served with it.
    testing::FakeStore store(row.cert.get(), pki.leaf_key.get());
    store.server().Get(
        ".*", [&](const httplib::Request&, httplib::Response& res) { res.status = row.status ? row.status : 200; });
    store.start();
    EXPECT_EQ(diagnose(store.url() + "/shop"), row.want);
    if (row.status == 0) {
      // A refused certificate ends the diagnosis before any request, so the store must have seen
      // nothing.
      EXPECT_TRUE(store.requests().empty());
    } else {
      const auto seen = store.requests();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].method, "GET");
      // The path of the store's address is kept and /wp-json/ is added to it, so a shop in a
      // subfolder is asked in the right place.
      EXPECT_EQ(seen[0].path, "/shop/wp-json/");
      EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "Kestrum");
      // The diagnosis asks without the store's keys. Any answer will do for it, so there is no
      // need to send them.
      EXPECT_EQ(seen[0].headers.count("Authorization"), 0u);
    }
  }
}

class ConnectionTest : public testing::FreshDb {};

TEST_F(ConnectionTest, TheOrderCountFromTheStoresHeader) {
  struct Row {
    std::string name;
    std::optional<std::string> total;  // the header as sent, lower case
    std::string tail;
  };
  // A zero is a real count and is shown. An empty or absent header means the count isn't known,
  // and then the sentence ends after the address.
  const std::vector<Row> rows = {
      {"a count", "1234", " \u00b7 1234 orders in the store"},
      {"none yet", "0", " \u00b7 0 orders in the store"},
      {"empty", "", ""},
      {"no header", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::FakeStore store;
    store.server().Get("/wp-json/wc/v3/orders", [&](const httplib::Request&, httplib::Response& res) {
      if (row.total) res.set_header("x-wp-total", *row.total);
      res.set_content("[]", "application/json");
    });
    store.start();
    testing::save_store_record(store.url());
    EXPECT_EQ(test(*conn), "Connected to " + store.url() + row.tail + ".");
    const auto seen = store.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    // One order per page keeps the answer small; the total comes from the header, and the empty
    // list in the body doesn't matter.
    EXPECT_EQ(seen[0].params.size(), 1u);
    EXPECT_EQ(seen[0].params.find("per_page")->second, "1");
  }
}

TEST_F(ConnectionTest, RefusalsPassUnchangedAndNoAnswerGetsTheDiagnosis) {
  ShortBounds bounds;
  testing::FakeStore store;
  store.server().Get("/wp-json/wc/v3/orders", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content(R"({"message":"Nope"})", "application/json");
  });
  store.start();
  testing::save_store_record(store.url());
  try {
    test(*conn);
    ADD_FAILURE() << "no error";
  } catch (const WooUnreachable& e) {
    // A 401 is an answer, so it must not arrive as WooUnreachable. That type is caught first, so a
    // refusal reported the wrong way fails here instead of passing as a plain WooError.
    ADD_FAILURE() << e.what();
  } catch (const WooError& e) {
    // "Nope" is the message from the store's own JSON body, passed on in brackets.
    EXPECT_TRUE(std::string(e.what()).starts_with("The store didn't accept the keys (Nope)")) << e.what();
  }

  const std::string closed = closed_port_url("http");
  testing::save_store_record(closed);
  // Must be up before test() runs: with a reachable trace page the diagnosis takes the branch that
  // says other websites work, which the check below looks for.
  TracePage trace("ip=203.0.113.7\n");
  try {
    test(*conn);
    ADD_FAILURE() << "no error";
  } catch (const WooUnreachable& e) {
    const std::string m = e.what();
    EXPECT_TRUE(m.starts_with("Couldn't reach " + closed + " (")) << m;
    // The diagnosis follows straight after the bracketed cause, so one error text carries both
    // what failed and why.
    EXPECT_NE(m.find("). Found 127.0.0.1 at 127.0.0.1, but couldn't open a connection to it (Connection refused). "
                     "Other websites work from here"),
              std::string::npos)
        << m;
    // The general advice gives way to the diagnosis. Keeping both would tell the operator to check
    // an internet connection that the next sentence calls working.
    EXPECT_EQ(m.find("Check the address and the internet connection."), std::string::npos) << m;
    // Guards the seam between the two texts, where each bringing its own full stop would print
    // two.
    EXPECT_EQ(m.find(".."), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace kr::stores
