// The page templates drawn through the template engine by the real server:
// the error pages inside the layout, the plain page when the layout itself
// can't be drawn, the business's count word in template text, and every
// shipped template naming only filters and tests the application has.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "core/log.h"
#include "db/db.h"
#include "support/server.h"
#include "web/app.h"

namespace kr::web {
namespace error_pages_test {

namespace fs = std::filesystem;
using kr::testing::AppServer;
using kr::testing::Browser;

void failing_pages(App& app) {
  app.route("/boom", "boom", {"GET"}, [](Request&) -> Response { throw std::runtime_error("secret detail <x>"); });
  app.route("/only-post", "only_post", {"POST"}, [](Request&) { return Response::html("done"); });
}

struct ErrorCase {
  std::string path;
  int status;
  std::string heading;
};
const ErrorCase ERROR_CASES[] = {
    {"/nowhere", 404, "Page Not Found"},
    {"/only-post", 405, "That Page Opens From a Button"},
    {"/boom", 500, "Something Went Wrong"},
};

TEST(ErrorPages, ShownInsideTheLayout) {
  AppServer s(failing_pages);
  Browser b(s);
  for (const auto& c : ERROR_CASES) {
    auto r = b.get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    const std::string& body = r->body;
    EXPECT_NE(body.find("<main class=\"content\" id=\"content\""), std::string::npos) << body;
    EXPECT_NE(body.find("<title>" + c.heading + " \xE2\x80\x94 Kestrum</title>"), std::string::npos) << body;
    EXPECT_NE(body.find("<h1>" + c.heading + "</h1>"), std::string::npos) << body;
    EXPECT_EQ(body.find("secret detail"), std::string::npos) << "an error page never shows the error itself";
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("'nonce-"), std::string::npos);
  }
  // The wrong-method page offers a way back to the page the person came from.
  auto r = b.get("/only-post", {{"Referer", s.url("/orders?page=2")}});
  EXPECT_NE(r->body.find("href=\"/orders?page=2\">Go back</a>"), std::string::npos) << r->body;
}

TEST(ErrorPages, PlainPageWhenTheErrorTemplateIsBroken) {
  kr::testing::TempDir dir;
  fs::path templates = dir / "templates";
  fs::copy(fs::path(KR_SOURCE_RESOURCES) / "templates", templates, fs::copy_options::recursive);
  kr::testing::write_file(templates / "error.html", "{% extends \"base.html\" %}{% block content %}{{ heading }");
  AppOptions o;
  o.template_dir = templates;
  AppServer s(failing_pages, o);
  kr::log::setup(dir / "test.log", false);
  Browser b(s);
  for (const auto& c : ERROR_CASES) {
    if (c.status == 404) continue;  // its own template still works
    auto r = b.get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->body.find("topbar"), std::string::npos) << r->body;
    EXPECT_NE(r->body.find("<h1>" + c.heading + "</h1>"), std::string::npos) << r->body;
    EXPECT_NE(r->body.find("<a href=\"/\">Back to the app</a>"), std::string::npos) << r->body;
    EXPECT_EQ(r->body.find("secret detail"), std::string::npos);
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  }
  kr::log::shutdown();
  std::string log = kr::testing::read_file(dir / "test.log");
  EXPECT_NE(log.find("the error page couldn't be drawn in the app's layout"), std::string::npos) << log;
  // The plain page takes its words as text, never as markup.
  std::string plain = plain_error("Bad <b>& worse", "It's <script>x()</script>");
  EXPECT_NE(plain.find("<h1>Bad &lt;b&gt;&amp; worse</h1>"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("<script>"), std::string::npos) << plain;
}

// Every shipped template compiles and names only filters and tests the
// application registers (its page groups' own included), so a misspelt
// name fails here, not on a page.
TEST(ShippedTemplates, NameOnlyFiltersAndTestsTheAppHas) {
  AppOptions o;
  o.template_dir = fs::path(KR_SOURCE_RESOURCES) / "templates";
  AppServer s(app::add_pages, o);
  bool any = false;
  for (const auto& e : fs::recursive_directory_iterator(o.template_dir)) {
    if (!e.is_regular_file()) continue;
    any = true;
    std::string name = fs::relative(e.path(), o.template_dir).generic_string();
    try {
      for (const auto& u : s.app().templates().unknown_names(name)) ADD_FAILURE() << u.what();
    } catch (const tmpl::TemplateError& err) {
      ADD_FAILURE() << err.what();
    }
  }
  EXPECT_TRUE(any) << "no templates in " << o.template_dir;
}

TEST(CountWordInTemplates, FollowsTheSettingAndLeavesTheSourceAloneForVials) {
  kr::testing::TempDir dir;
  // No newline at the very end: the engine drops one there, as page
  // templates always have.
  const std::string source =
      "<!-- 3 vials -->\n"
      "<h1 title=\"Vials on hand\">Vials</h1>\n"
      "<p>12 vials left, 1 vial open, VIALS ordered; vials_received stays.</p>\n"
      "<input name=\"vials\" placeholder=\"How many vials?\" value=\"vials\">\n"
      "<script>var vials = 1;</script>";
  kr::testing::write_file(dir / "words.html", source);
  AppOptions o;
  o.template_dir = dir.path();
  AppServer s(
      [](App& app) {
        app.route("/words", "words", {"GET"},
                  [&app](Request& r) { return Response::text(app.render_template(r, "words.html")); });
      },
      o);
  Browser b(s);
  auto vials = b.get("/words");
  ASSERT_TRUE(vials);
  EXPECT_EQ(vials->body, source);

  auto conn = db::connect();
  db::set_meta(*conn, "count_word", Value("unit"));
  conn->commit();
  conn->close();
  auto units = b.get("/words");
  EXPECT_EQ(units->body,
            "<!-- 3 vials -->\n"
            "<h1 title=\"Units on hand\">Units</h1>\n"
            "<p>12 units left, 1 unit open, UNITS ordered; vials_received stays.</p>\n"
            "<input name=\"vials\" placeholder=\"How many units?\" value=\"vials\">\n"
            "<script>var vials = 1;</script>");
}

}  // namespace error_pages_test
}  // namespace kr::web
