// A function a page template calls reaches the request the page is drawn
// for through request_of, also when a test draws pages its own way; other
// renders give it none.
#include <gtest/gtest.h>

#include "support/testing.h"
#include "web/app.h"

namespace kr::web {
namespace {

TEST(RequestOf, ThePageTemplatesFunctionsReachTheirRequest) {
  kr::testing::DataDir data;
  kr::testing::TempDir templates;
  kr::testing::write_file(templates.path() / "page.html", "{{ asked() }}");
  AppOptions o;
  o.testing = true;
  o.template_dir = templates.path();
  App app(o);
  app.templates().add_global("asked", Value(Function([](Args& a) {
                               Request* r = request_of(a);
                               return Value(r ? r->path : std::string("(no request)"));
                             })));
  Request req(app, "GET", "/orders/7");
  EXPECT_EQ(app.render_template(req, "page.html"), "/orders/7");
  // A page drawn another way is handed its request too.
  app.set_renderer(App::RequestRenderer([&app](Request& r, const std::string& name, const Map& ctx) {
    return "[" + app.templates().render(name, ctx, &r) + "]";
  }));
  EXPECT_EQ(app.render_template(req, "page.html"), "[/orders/7]");
  // Outside a page render there is no request.
  EXPECT_EQ(app.templates().render("page.html", {}), "(no request)");
}

}  // namespace
}  // namespace kr::web
