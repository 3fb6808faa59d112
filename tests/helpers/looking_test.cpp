// The money filters in a template answer for the person the page's values
// name: no amounts for someone without view_sales or sales_self, all of
// them with nobody named, also inside a macro imported without context.
#include "helpers/looking.h"

#include <gtest/gtest.h>

#include <memory>

#include "access/access.h"
#include "helpers/register.h"
#include "support/testing.h"
#include "tmpl/tmpl.h"

namespace h = kr::helpers;
using kr::Map;

namespace {

const char* PAGE =
    R"({% import "macros.html" as m %}{{ 12.5|money }} {{ 12.5|money0 }} {{ m.cell(7) }} {{ code|code_terms }})";
const char* MACROS = R"({% macro cell(v) %}[{{ v|money }}]{% endmacro %})";

struct Templates {
  kr::testing::TempDir dir;
  std::unique_ptr<kr::tmpl::Environment> env;
  Templates() {
    kr::testing::write_file(dir.path() / "page.html", PAGE);
    kr::testing::write_file(dir.path() / "macros.html", MACROS);
    env = std::make_unique<kr::tmpl::Environment>(std::vector<std::filesystem::path>{dir.path()});
    h::register_filters(*env);
  }
  std::string draw(const std::shared_ptr<const kr::access::User>& person, bool named = true) {
    Map ctx{{"code", Map{{"discount_type", "percent"}, {"discount_value", 10}, {"affiliate_name", "Ann"}}}};
    if (named) ctx.set(h::VIEWER_NAME, h::viewer_value(person));
    return env->render("page.html", ctx);
  }
};

std::shared_ptr<const kr::access::User> person(const char* role) {
  return std::make_shared<const kr::access::User>(std::nullopt, std::string("x"), "X", role);
}

TEST(Looking, TheMoneyFiltersAnswerForThePagesViewer) {
  Templates t;
  // The commission to the affiliate only for a person with view_money.
  const std::string all = "$12.50 $12 [$7.00] 10% off \u00b7 0% to Ann";
  struct {
    const char* who;
    std::shared_ptr<const kr::access::User> person;
    std::string page;
  } cases[] = {
      {"shipping (no view_sales)", person("shipping"), "\u2014 \u2014 [\u2014] 10% off"},
      {"sales person (sales_self)", person("sales"), "$12.50 $12 [$7.00] 10% off"},
      {"owner", person("owner"), all},
      {"nobody signed in", nullptr, all},
  };
  for (const auto& c : cases) EXPECT_EQ(t.draw(c.person), c.page) << c.who;
  // A render whose values name no viewer (a document made in the background).
  EXPECT_EQ(t.draw(person("shipping"), false), all);
}

TEST(Looking, TheViewerFormsOfTheOldTests) {
  kr::access::User shipper(std::nullopt, std::string("s"), "S", "shipping");
  EXPECT_TRUE(h::_no_amounts({&shipper}));
  EXPECT_FALSE(h::_can({&shipper}, "view_money"));
  EXPECT_EQ(h::_me({&shipper}), &shipper);
  EXPECT_FALSE(h::_no_amounts({}));
  EXPECT_TRUE(h::_can({}, "admin"));
  EXPECT_EQ(h::_me({}), nullptr);
}

}  // namespace
