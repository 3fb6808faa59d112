// Template number formatting ("%.2f" % x, str.format, arithmetic) writes the
// same bytes whatever the C library's locale says.
#include <gtest/gtest.h>

#include "support/testing.h"
#include "tmpl/tmpl.h"

using kr::Map;
using kr::Value;

TEST(TemplateNumbers, SameWhateverTheLocale) {
  kr::tmpl::Environment env;
  const char* source =
      "{{ '%.2f|%8.3f|%-9.1f|%+.0f|%g|%e|%G' % (x, x, x, x, x, x, y) }} {{ 2.5 * 2 }} {{ 1.5 }} "
      "{{ '{:,.2f} {:.3g}'.format(x, y) }} {{ x|round(1) }}";
  Map ctx{{"x", Value(1234.5678)}, {"y", Value(0.00001234)}};
  const std::string in_c = env.render_string(source, ctx);
  EXPECT_EQ(in_c, "1234.57|1234.568|1234.6   |+1235|1234.57|1.234568e+03|1.234E-05 5.0 1.5 1,234.57 1.23e-05 1234.6");
  kr::testing::DecimalCommaLocale de;
  if (!de.ok()) GTEST_SKIP() << "no German locale could be made";
  EXPECT_EQ(env.render_string(source, ctx), in_c);
}
