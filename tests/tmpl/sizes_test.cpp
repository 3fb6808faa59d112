// Whatever would make a value or a page in proportion to a number in the
// template (a repetition, a range, a padded batch, a centred or indented
// text, a join or replacement, JSON indented, texts and lists added
// together or grown, a loop that keeps writing) is refused with the one message instead of
// allocated; sizes a page really uses still render.
#include <gtest/gtest.h>

#include "tmpl/tmpl.h"

namespace kr::tmpl {
namespace {

std::string render_sized(const std::string& source) {
  Environment env({}, Options{});
  return env.render_string(source, Map{});
}

TEST(TemplateSizes, PastTheBoundsIsRefusedNeverAllocated) {
  const char* const refused[] = {
      "{{ [1]|batch(3046666061, 0)|length }}",
      "{{ ([1] * 9999999)|length }}",
      "{{ ('x' * 10**9)|length }}",
      "{{ range(10**10)|length }}",
      "{{ range(0, 10**12, 2)|length }}",
      "{{ range(10**10, 0, -1)|length }}",
      "{{ 'x'|center(10**9) }}",
      "{{ 'a\nb'|indent(10**9) }}",
      "{{ ('a\n' * 1000000)|indent(100) }}",
      "{{ ('a\n' * 1000000)|indent('x' * 100) }}",
      "{{ ('a\n' * 2000000)|indent }}",
      "{{ [[1, 2], {'k': [3]}]|tojson(100000000) }}",
      "{{ ('x' * 1000)|replace('x', 'y' * 100000) }}",
      "{{ 'xy'.replace('', 'z' * 30000000) }}",
      "{{ ([0] * 1000)|join('x' * 100000) }}",
      "{{ ('x' * 1000).join(['a'] * 100000) }}",
      "{{ ('x' * 2000000)|list|length }}",
      "{{ ('a ' * 1000000).split()|length }}",
      "{% set s = 'x' * 40000000 %}{{ (s ~ s)|length }}",
      "{% set s = 'x' * 40000000 %}{{ (s + s)|length }}",
      "{% set l = [0] * 600000 %}{{ (l + l)|length }}",
      "{% set l = [0] * 1000000 %}{{ l.append(1) }}",
      "{% set l = [0] * 1000000 %}{{ l.insert(0, 1) }}",
      "{% set l = [0] * 600000 %}{{ l.extend(l) }}",
      "{% for i in range(1000) %}{{ ('x' * 1000000)|safe }}{% endfor %}",
  };
  for (const char* source : refused) {
    try {
      render_sized(source);
      ADD_FAILURE() << "rendered: " << source;
    } catch (const kr::Error& e) {
      EXPECT_NE(std::string(e.what()).find("That number is too big."), std::string::npos) << source << ": " << e.what();
    }
  }
}

TEST(TemplateSizes, SizesAPageUsesStillRender) {
  struct Case {
    const char* source;
    const char* want;
  } fits[] = {
      {"{{ [1, 2, 3, 4]|batch(3, 0)|list }}", "[[1, 2, 3], [4, 0, 0]]"},
      // Without a filler nothing is padded, so a huge size makes nothing.
      {"{{ [1]|batch(3046666061)|list }}", "[[1]]"},
      {"{{ range(10, 0, -3)|list }}", "[10, 7, 4, 1]"},
      {"{{ range(1000000)|length }}", "1000000"},
      {"{{ range(10**18, 10**18 + 2)|list }}", "[1000000000000000000, 1000000000000000001]"},
      {"{{ 'ab' * 3 }}|{{ 'x'|center(5) }}|{{ 'a\nb'|indent(2) }}", "ababab|  x  |a\n  b"},
      {"{{ 'xax'|replace('x', 'yy') }}|{{ 'ab'.replace('', '-') }}|{{ [1, 2]|join(', ') }}", "yyayy|-a-b-|1, 2"},
      {"{{ ('x' * 100000)|length }}", "100000"},
      {"{{ [1, {'k': 2}]|tojson(2) }}", "[\n  1,\n  {\n    \"k\": 2\n  }\n]"},
  };
  for (const auto& c : fits) EXPECT_EQ(render_sized(c.source), c.want) << c.source;
}

}  // namespace
}  // namespace kr::tmpl
