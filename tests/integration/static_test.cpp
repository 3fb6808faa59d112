// Static files: stamped addresses, year-long caching, confinement; and a
// session that survives a restart.
#include <gtest/gtest.h>

#include <thread>

#include "core/re.h"
#include "db/db.h"
#include "support/server.h"
#include "upgrade/upgrade.h"
#include "web/app.h"

namespace kr::web {
namespace static_test {

using kr::testing::AppServer;
using kr::testing::Browser;

// Everything but the static folder keeps its default, so the test's temporary directory is what
// /static/ serves.
AppOptions with_static(const std::filesystem::path& dir) {
  AppOptions o;
  o.static_dir = dir;
  return o;
}

// Takes one folder through url_for and through real requests, so the stamp put into an address and
// the caching granted to it are checked together. The link leak.txt sits inside the folder but
// points outside it.
TEST(Static, StampedAddressesAndTheirCaching) {
  kr::testing::TempDir files;
  kr::testing::write_file(files / "app.css", "body{}");
  kr::testing::write_file(files / "fonts/inter.woff2", "font");
  kr::testing::TempDir outside;
  kr::testing::write_file(outside / "secret.txt", "secret");
  std::filesystem::create_symlink(outside / "secret.txt", files / "leak.txt");
  AppServer s([](App& a) { a.set_renderer([](const std::string& name, const Map&) { return name; }); },
              with_static(files.path()));
  App& app = s.app();

  std::string url = app.url_for("static", Map{{"filename", "app.css"}});
  // fullmatch covers the whole address, so the stamp is exactly ten lowercase hex digits with
  // nothing after it.
  EXPECT_TRUE(re::fullmatch(R"(/static/app\.css\?v=[0-9a-f]{10})", url).has_value()) << url;
  EXPECT_EQ(app.url_for("static", Map{{"filename", "app.css"}}), url);
  // A v given by the caller replaces the stamp, and a file that doesn't exist gets a bare address
  // instead of an error.
  EXPECT_EQ(app.url_for("static", Map{{"filename", "app.css"}, {"v", "mine"}}), "/static/app.css?v=mine");
  EXPECT_EQ(app.url_for("static", Map{{"filename", "gone.css"}}), "/static/gone.css");

  Browser b(s);
  auto stamped = b.get(url);
  ASSERT_EQ(stamped->status, 200);
  EXPECT_EQ(stamped->body, "body{}");
  // 31536000 seconds is 365 days. So long a life works because changed content gets another
  // address.
  EXPECT_EQ(stamped->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(stamped->get_header_value("X-Content-Type-Options"), "nosniff");
  auto again = b.get(url, {{"If-None-Match", stamped->get_header_value("ETag")}});
  EXPECT_EQ(again->status, 304);
  EXPECT_EQ(again->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

  auto plain = b.get("/static/app.css");
  // Without a stamp the address stays the same when the file changes, so the browser has to ask
  // again each time.
  EXPECT_EQ(plain->get_header_value("Cache-Control"), "no-cache");
  // The font gets the year although its address carries no stamp.
  auto font = b.get("/static/fonts/inter.woff2");
  EXPECT_EQ(font->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  // A v in the address must not make a 404 cacheable for a year, or the file would stay missing
  // for that browser once added.
  auto missing = b.get("/static/gone.css?v=0123456789");
  EXPECT_EQ(missing->status, 404);
  EXPECT_NE(missing->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  // Three ways out of the folder: plain dots, percent-encoded dots, and a link whose target lies
  // elsewhere.
  for (const char* bad : {"/static/../CMakeLists.txt", "/static/%2e%2e/x", "/static/leak.txt"}) {
    EXPECT_EQ(b.get(bad)->status, 404) << bad;
  }

  // A changed file gets a new stamp without a restart.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The pause gives this write a later time, and the text grows from 6 to 15 bytes, so time, size
  // and content all differ from the stamped file.
  kr::testing::write_file(files / "app.css", "body{color:red}");
  std::string changed = app.url_for("static", Map{{"filename", "app.css"}});
  EXPECT_NE(changed, url);
}

TEST(Session, SurvivesARestartOfTheServer) {
  kr::testing::DataDir data;
  upgrade::init_db()->close();
  std::string cookie;
  {
    // The first app lives in this block alone. Its listener and then the app itself are gone
    // before the second app starts, leaving the data directory and the cookie text as the link
    // between them.
    AppOptions o;
    o.data_dir = data.data();
    App first(o);
    Listener l(first, "127.0.0.1", 2);
    first.route("/set", "set", {"GET"}, [](Request& r) {
      r.session.set("note", "kept");
      return Response::html("ok");
    });
    // Port 0 lets the system choose a free port, so port() has a meaning only after bind.
    l.bind(0);
    l.start();
    httplib::Client c("127.0.0.1", l.port());
    auto r = c.Get("/set");
    std::string set = r->get_header_value("Set-Cookie");
    EXPECT_NE(set.find("HttpOnly"), std::string::npos);
    EXPECT_NE(set.find("SameSite=Lax"), std::string::npos);
    EXPECT_EQ(set.find("Secure"), std::string::npos);
    // Keeps the name=value part before the first semicolon, which is what a Cookie header carries;
    // the attributes stay behind.
    cookie = set.substr(0, set.find(';'));
  }
  AppOptions o;
  o.data_dir = data.data();
  App second(o);
  second.route("/get", "get", {"GET"}, [](Request& r) {
    return Response::html(r.session.contains("note") ? r.session.get("note").str() : "");
  });
  Listener l(second, "127.0.0.1", 2);
  l.bind(0);
  l.start();
  httplib::Client c("127.0.0.1", l.port());
  EXPECT_EQ(c.Get("/get", {{"Cookie", cookie}})->body, "kept");
  // One added character is enough for the session to come back empty, and the request still gets
  // an answer.
  EXPECT_EQ(c.Get("/get", {{"Cookie", cookie + "x"}})->body, "");
}

}  // namespace static_test
}  // namespace kr::web
