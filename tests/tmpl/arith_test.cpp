// Integer arithmetic at the edges of the 64-bit range never traps or wraps:
// past the range the result is a float, as + - * give; format fields are capped.
#include <gtest/gtest.h>

#include "tmpl/tmpl.h"

namespace kr::tmpl {
namespace {

std::string render(const std::string& source, const Map& ctx = {}) {
  Environment env({}, Options{});
  return env.render_string(source, ctx);
}

TEST(IntegerEdges, PastTheRangeIsRefusedNeverATrap) {
  const Map ctx{{"min", Value(int64_t{INT64_MIN})}, {"max", Value(int64_t{INT64_MAX})}, {"a", Value(int64_t{-7})}};
  struct Case {
    const char* source;
    const char* want;
  } fits[] = {
      {"{{ min % -1 }}", "0"},
      {"{{ min // 2 }}", "-4611686018427387904"},
      {"{{ a // 2 }} {{ a % 2 }} {{ a // -1 }}", "-4 1 7"},
      {"{{ '-8000000000000000' | int(0, 16) }}", "-9223372036854775808"},
      {"{{ '7fffffffffffffff' | int(0, 16) }}", "9223372036854775807"},
  };
  for (const auto& c : fits) EXPECT_EQ(render(c.source, ctx), c.want) << c.source;
  // Past 64 bits the template is refused with a message, never wrapped or trapped.
  for (const char* past : {"{{ min // -1 }}", "{{ -min }}", "{{ min | abs }}", "{{ max + 1 }}",
                           "{{ 'fffffffffffffffffff' | int(0, 16) }}", "{{ '99999999999999999999' | int }}",
                           "{{ 0xffffffffffffffffff }}", "{{ 99999999999999999999 }}", "{{ max | round(-1) }}"}) {
    EXPECT_THROW(render(past, ctx), kr::Error) << past;
  }
}

TEST(IntegerEdges, FormatFieldsAreCapped) {
  EXPECT_EQ(render("{{ '%5s|%-4d|%.2f' % ('a', 7, 1.005) }}"), "    a|7   |1.00");
  EXPECT_EQ(render("{{ '%*d' % (-3, 1) }}"), "1  ");
  for (const char* bad : {"{{ '%999999999s' % 'a' }}", "{{ '%.99999f' % 1.5 }}", "{{ '%*s' % (99999999, 'a') }}",
                          "{{ '{:999999999}'.format('a') }}", "{{ '{:.99999999999999999999f}'.format(1.5) }}"}) {
    EXPECT_THROW(render(bad), kr::Error) << bad;
  }
}

}  // namespace
}  // namespace kr::tmpl
