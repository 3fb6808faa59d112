// The feed check against a fake update site on 127.0.0.1 (and an https
// one with a test authority), the meta keys it commits, whether the daily
// check is due, and the Updates box's state.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/json.h"
#include "db/connection.h"
#include "db/db.h"
#include "net/certs.h"
#include "support/fake_store.h"
#include "support/pki.h"
#include "support/testing.h"
#include "support/update_signer.h"
#include "updates/seams.h"
#include "updates/updates.h"

namespace updates = kr::updates;
namespace db = kr::db;
using kr::testing::feed_for;
using kr::testing::signed_text;
using updates::Json;

namespace {

// Exercises the update check from the HTTP request to the rows it leaves in the meta table. The
// fixture serves a signed feed from a local server, pins the clock and this copy's stamp, and
// opens two connections to one database: the check works on one, and the other sees only what was
// committed. Tests change the served feed or the address and then compare the returned offer, the
// refusal text and the stored keys. The last two tests set meta rows to see when a daily check is
// due and what the Updates box shows.
const std::string THIS_STAMP = "6 Oct 2026, 2:20 PM";  // 2026-10-06T14:20
const std::string NEWER = "12 Oct 2026, 1:55 PM";      // 2026-10-12T13:55

// Wraps a reason in the sentence shown for connection and HTTP status failures, so cases need to
// name only the reason.
std::string reach(const std::string& why) {
  return "Couldn't reach the update site (" + why + "). Check the internet connection and try again.";
}

// The folder is declared before the connections, so it outlives them: members are destroyed in
// reverse order, and the database is closed before its folder goes.
class FeedCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = db::connect(dir / "kestrum.db");
    conn->executescript("CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);");
    // A second connection to the same file can't see uncommitted writes of the first, so reading
    // through it proves that a commit took place.
    other = db::connect(dir / "kestrum.db");
    // All routes are registered before start(), so no request can arrive while the table of
    // handlers is still changing.
    auto& s = site.server();
    s.Get("/updates/feed.json", [this](const httplib::Request&, httplib::Response& res) {
      // Recorded while the check is waiting for its answer, which tells whether it holds a
      // database transaction open during the network wait.
      busy_during_fetch = conn->in_transaction();
      // The handler reads the member at request time, so a test can change what the site serves
      // without registering the route again.
      res.set_content(feed, "application/json");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>Welcome</body></html>", "text/html");
    });
    s.Get("/to-plain-elsewhere", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.2:" + std::to_string(site.port()) + "/updates/feed.json");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/updates/feed.json"); });
    site.start();
  }
  std::string feed_url() const { return site.url("/updates/feed.json"); }
  std::optional<std::string> stored(const std::string& key) { return updates::_meta(*other, key); }
  // Turns the result into text: "(accepted)" when the check returns, whether or not it found
  // something newer, and the message when it throws an UpdateError.
  std::string refusal(const std::string& address) {
    try {
      updates::check(*conn, address);
      return "(accepted)";
    } catch (const updates::UpdateError& e) {
      return e.what();
    }
  }

  kr::testing::TempDir dir;
  kr::clock::Pin pin{kr::testing::local_noon(2026, 10, 20)};
  updates::seams::PinStamp stamp{THIS_STAMP};
  std::unique_ptr<db::Connection> conn, other;
  kr::testing::PeerServer site;
  std::string feed = signed_text(feed_for(NEWER, "https://example.invalid/p.krupdate", "pkg"));
  // Starts as true so that a handler that never ran would fail the expectation instead of passing
  // unnoticed.
  bool busy_during_fetch = true;
};

TEST_F(FeedCheck, ANewerFeedIsStoredInOneCommit) {
  auto newer = updates::check(*conn, feed_url());
  ASSERT_TRUE(newer);
  EXPECT_EQ((*newer)["stamp"], NEWER);
  EXPECT_EQ((*newer)["version"], "2026-10-12T13:55");
  EXPECT_FALSE(busy_during_fetch);
  EXPECT_FALSE(conn->in_transaction());
  // The time comes from the pinned clock, local noon on 20 Oct 2026, and is stored as local time
  // without a zone.
  EXPECT_EQ(stored("update_last_check").value_or(""), "2026-10-20T12:00:00");
  EXPECT_FALSE(stored("update_last_error"));
  EXPECT_EQ(stored("update_feed_seen").value_or(""), "2026-10-12T13:55");
  const auto available = kr::json::parse(stored("update_available").value_or(""));
  ASSERT_TRUE(available);
  EXPECT_EQ((*available)["version"], "2026-10-12T13:55");
  const auto seen = site.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "Kestrum updater");

  // The same version as this copy's: accepted, nothing on offer any more.
  feed = signed_text(feed_for(THIS_STAMP));
  // The highest version seen is now 2026-10-12T13:55, and a feed for 6 Oct would be refused as
  // older. Clearing the key lets this feed through, so the test reaches the case of an equal
  // version.
  db::set_meta(*conn, "update_feed_seen", kr::Value());
  conn->commit();
  EXPECT_FALSE(updates::check(*conn, feed_url()));
  EXPECT_FALSE(stored("update_available"));
  EXPECT_EQ(stored("update_feed_seen").value_or(""), "2026-10-06T14:20");
}

TEST_F(FeedCheck, RefusedFeedsKeepWhatWasOnOffer) {
  // An accepted check comes first, so there is an offer and a highest version that the refusals
  // below could wrongly change.
  updates::check(*conn, feed_url());
  const auto offered = stored("update_available");
  ASSERT_TRUE(offered);
  struct Case {
    const char* what;
    std::string feed;
    std::string path;
    std::string message;
  };
  const std::string plain = "http://127.0.0.2:" + std::to_string(site.port()) + "/updates/feed.json";
  // The first case is one minute below the version already seen, 13:54 against 13:55, and the
  // second expired the day before the pinned 20 Oct. The manifest and the array are properly
  // signed, so they get past the signature and are refused for their content. The last two use
  // other routes, which is why their feed text is empty.
  const Case cases[] = {
      {"a minute older than seen", signed_text(feed_for("12 Oct 2026, 1:54 PM")), "/updates/feed.json",
       "The update site sent older update information than before, so it was ignored. Try again later."},
      {"past its expiry day", signed_text(feed_for(NEWER, "", "", "2026-10-19")), "/updates/feed.json",
       "The update information has run out of date, so it was ignored. Try again later."},
      {"another signer", signed_text(feed_for(NEWER), kr::crypto::random_bytes(32)), "/updates/feed.json",
       "That update isn't signed by Kestrum, so it won't be installed."},
      {"a package manifest", signed_text(kr::testing::manifest_for("x", NEWER)), "/updates/feed.json",
       "The update information is damaged."},
      {"an array", signed_text(Json::array()), "/updates/feed.json", "The update information is damaged."},
      {"404", "", "/missing", reach("Not Found")},
      {"an HTML page", "", "/page", "The update site's answer wasn't readable. Try again later."},
  };
  for (const auto& c : cases) {
    feed = c.feed;
    EXPECT_EQ(refusal(site.url(c.path)), c.message) << c.what;
    // The text shown to the user is also stored and committed, although the check itself ended in
    // an exception.
    EXPECT_EQ(stored("update_last_error").value_or(""), c.message) << c.what;
    EXPECT_EQ(stored("update_available"), offered) << c.what;
    // A refused feed must not move the highest version seen, or it could shut out valid feeds
    // later.
    EXPECT_EQ(stored("update_feed_seen").value_or(""), "2026-10-12T13:55") << c.what;
  }
  // Its expiry day itself, with a time after the date, still passes.
  feed = signed_text(feed_for(NEWER, "", "", "2026-10-20T08:00:00"));
  EXPECT_EQ(refusal(feed_url()), "(accepted)");
  // A successful check clears the error left by the refusals above.
  EXPECT_FALSE(stored("update_last_error"));
}

TEST_F(FeedCheck, OnlySecureAddressesOrThisComputer) {
  // Counted first so that the test can tell an address refused outright from one refused only
  // after a request was sent.
  const size_t before = site.requests().size();
  const std::string secure = "Updates only come over a secure (https) connection.";
  const std::string port = std::to_string(site.port());
  for (const std::string& address :
       {"http://127.0.0.2:" + port + "/updates/feed.json", "ftp://127.0.0.1:" + port + "/f",
        std::string("file:///etc/passwd"), std::string("not an address"), site.url("/to-plain-elsewhere")})
    EXPECT_EQ(refusal(address), secure) << address;
  // Only the redirect itself reached the site; its target was never asked.
  EXPECT_EQ(site.requests().size(), before + 1);
  // A redirect on this computer is followed; so are localhost and [::1].
  EXPECT_EQ(refusal(site.url("/moved")), "(accepted)");
  // Calls the fetch directly, as only the transport matters here. The feed has to fit into the
  // 1000 bytes allowed.
  EXPECT_NE(updates::_get("http://localhost:" + port + "/updates/feed.json", 1000).find("payload"), std::string::npos);
}

TEST_F(FeedCheck, SizeLimitsAndShortAnswers) {
  // The limit is inclusive: an answer of exactly MAX_FEED bytes comes back whole, and one more
  // byte turns it into an error rather than a shortened text.
  feed = std::string(updates::MAX_FEED, 'x');
  EXPECT_EQ(updates::_get(feed_url(), updates::MAX_FEED).size(), updates::MAX_FEED);
  feed += "x";
  try {
    updates::_get(feed_url(), updates::MAX_FEED);
    ADD_FAILURE();
  } catch (const updates::UpdateError& e) {
    EXPECT_STREQ(e.what(), "The update is larger than expected, so it was stopped.");
  }
  // An answer cut short comes back as far as it came; the check then finds
  // it unreadable.
  kr::testing::RawPeer cut("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n", "{\"payload\":");
  EXPECT_EQ(updates::_get(cut.url() + "/feed.json", 262144), "{\"payload\":");
  EXPECT_EQ(refusal(cut.url() + "/feed.json"), "The update site's answer wasn't readable. Try again later.");
  // A status without a reason phrase gets the standard one.
  kr::testing::RawPeer bare("HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(refusal(bare.url() + "/feed.json"), reach("Service Unavailable"));
}

TEST_F(FeedCheck, HttpsWithCertificatesChecked) {
  kr::testing::Pki pki;
  kr::testing::write_file(dir / "ca.pem", kr::testing::pem(pki.ca.get()));
  // OpenSSL takes its default trust from these two variables. Pointing one at the test authority
  // and giving the other no value leaves that authority as the one to trust.
  kr::testing::EnvVar trust("SSL_CERT_FILE", (dir / "ca.pem").string()), folder("SSL_CERT_DIR", std::nullopt);
  // Serves the fixture's current feed from another server and returns its address. The lambda
  // holds a reference to the fixture, so later changes to feed show up here too.
  auto serve = [this](kr::testing::FakeStore& s) {
    s.server().Get("/updates/feed.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(feed, "application/json");
    });
    s.start();
    return s.url() + "/updates/feed.json";
  };
  {
    // A certificate from an authority this computer doesn't know.
    kr::testing::Key stranger_key{EVP_EC_gen("P-256")};
    kr::testing::Cert stranger = kr::testing::make_cert(stranger_key.get(), "Unknown Authority", -3600, 86400, true);
    kr::testing::Cert unknown = kr::testing::make_cert(pki.leaf_key.get(), "localhost", -3600, 86400, false,
                                                       stranger.get(), stranger_key.get(), "IP:127.0.0.1");
    kr::testing::FakeStore unknown_site(unknown.get(), pki.leaf_key.get());
    // A certificate failure has its own wording, shared through cert_words, instead of the general
    // sentence about not reaching the site.
    EXPECT_EQ(refusal(serve(unknown_site)), kr::net::cert_words("the update site"));
  }
  auto leaf = pki.leaf("IP:127.0.0.1");
  kr::testing::FakeStore secure_site(leaf.get(), pki.leaf_key.get());
  const std::string address = serve(secure_site);
  EXPECT_EQ(refusal(address), "(accepted)");
  // A redirect from this computer to https is followed.
  site.server().Get("/to-secure", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(address); });
  // Newer than the 12 Oct version just accepted, so it can't be refused as older, and its stamp
  // shows that the second check really read this answer.
  feed = signed_text(feed_for("13 Oct 2026, 9:00 AM"));
  EXPECT_EQ(updates::check(*conn, site.url("/to-secure"))->value("stamp", ""), "13 Oct 2026, 9:00 AM");
}

TEST_F(FeedCheck, DueOnceADayByTheWallClock) {
  struct Case {
    const char* what;
    bool enabled;
    const char* automatic;
    const char* last;
    const char* now;
    bool want;
  };
  // A day is 24 hours by the clock on the wall, and exactly 24 hours is enough. Over the spring
  // change only 23 hours really pass between the two noons, yet the check is due. In autumn 24
  // hours and 59 minutes pass, but the clock shows 23:59, so it isn't. An unreadable time counts
  // as never checked, and a future one gives a negative difference, so the check waits.
  const Case cases[] = {
      {"updates off", false, "1", nullptr, "2026-10-20T12:00:00", false},
      {"daily check off", true, nullptr, nullptr, "2026-10-20T12:00:00", false},
      {"never checked", true, "1", nullptr, "2026-10-20T12:00:00", true},
      {"unreadable", true, "1", "yesterday", "2026-10-20T12:00:00", true},
      {"23:59 ago", true, "1", "2026-10-19T12:01:00", "2026-10-20T12:00:00", false},
      {"a day ago", true, "1", "2026-10-19T12:00:00", "2026-10-20T12:00:00", true},
      {"a blank for the T", true, "1", "2026-10-19 12:00:00", "2026-10-20T12:00:00", true},
      {"in the future", true, "1", "2026-10-21T08:00:00", "2026-10-20T12:00:00", false},
      {"over the spring change", true, "1", "2026-03-07T12:00:00", "2026-03-08T12:00:00", true},
      {"the autumn change's long day", true, "1", "2026-10-31T12:00:00", "2026-11-01T11:59:00", false},
  };
  for (const auto& c : cases) {
    // A null pointer becomes an empty Value, which stands for a setting that was never made. Both
    // keys are set for each case so that nothing carries over from the one before.
    db::set_meta(*conn, "update_auto", c.automatic ? kr::Value(c.automatic) : kr::Value());
    db::set_meta(*conn, "update_last_check", c.last ? kr::Value(c.last) : kr::Value());
    conn->commit();
    // The time is passed in here, so the pinned clock plays no part in these cases.
    EXPECT_EQ(updates::due(*conn, std::string(c.now), c.enabled), c.want) << c.what;
  }
  db::set_meta(*conn, "update_auto", kr::Value("1"));
  db::set_meta(*conn, "update_last_check", kr::Value("2026-10-19T11:00:00"));
  conn->commit();
  EXPECT_TRUE(updates::due(*conn, std::nullopt, true));  // the pinned clock: 25 hours later
}

TEST_F(FeedCheck, StateShowsOnlyWhatIsStillNewer) {
  // Before any check there is no offer, but the box still gives the version of this copy and the
  // reason it can't install.
  auto box = updates::state(*conn);
  EXPECT_TRUE(box.get("available").is_null());
  EXPECT_EQ(box.get("current").as_map().get("version").str(), "2026-10-06T14:20");
  EXPECT_FALSE(box.get("can_install").truthy());
  EXPECT_EQ(box.get("why_not").str(),
            "Updates install into the Windows program (this copy runs from the source folder or a server).");
  updates::check(*conn, feed_url());
  EXPECT_EQ(updates::state(*conn).get("available").as_map().get("stamp").str(), NEWER);
  {
    // Simulates the copy after it was updated. The stored offer is still there but no longer newer
    // than the running program, so it is filtered when the state is read, without a new check.
    updates::seams::PinStamp same(NEWER);
    EXPECT_TRUE(updates::state(*conn).get("available").is_null());
  }
  {
    // A copy without a stamp has no version to compare with, so the stored offer is shown rather
    // than hidden.
    updates::seams::PinStamp none(std::nullopt);
    EXPECT_FALSE(updates::state(*conn).get("available").is_null());
  }
  // Unreadable stored text has to count as no offer, so that the box still opens instead of
  // failing with a parse error.
  db::set_meta(*conn, "update_available", kr::Value("not json"));
  conn->commit();
  EXPECT_TRUE(updates::state(*conn).get("available").is_null());
}

}  // namespace
