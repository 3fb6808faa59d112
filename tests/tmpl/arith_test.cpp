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

TEST(IntegerEdges, PastTheRangeIsAFloatNeverATrap) {
  const Map ctx{{"min", Value(int64_t{INT64_MIN})}, {"max", Value(int64_t{INT64_MAX})}, {"a", Value(int64_t{-7})}};
  struct Case {
    const char* source;
    const char* want;
  } cases[] = {
      {"{{ min // -1 }}", "9.223372036854776e+18"},
      {"{{ min % -1 }}", "0"},
      {"{{ -min }}", "9.223372036854776e+18"},
      {"{{ min | abs }}", "9.223372036854776e+18"},
      {"{{ max + 1 }}", "9.223372036854776e+18"},
      {"{{ min // 2 }}", "-4611686018427387904"},
      {"{{ a // 2 }} {{ a % 2 }} {{ a // -1 }}", "-4 1 7"},
      {"{{ 'fffffffffffffffffff' | int(0, 16) }}", "7.555786372591432e+22"},
      {"{{ '-8000000000000000' | int(0, 16) }}", "-9223372036854775808"},
      {"{{ '7fffffffffffffff' | int(0, 16) }}", "9223372036854775807"},
      {"{{ '99999999999999999999' | int }}", "1e+20"},
      {"{{ 0xffffffffffffffffff }}", "4.722366482869645e+21"},
      {"{{ 99999999999999999999 }}", "1e+20"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.source, ctx), c.want) << c.source;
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
