// Number and JSON text do not follow the C library's locale: on a desktop
// whose locale writes a decimal comma, every amount still reads 1,234.50.
// (The money forms and template formatting are checked in their modules.)
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/num.h"
#include "support/testing.h"

using kr::Map;
using kr::Value;
namespace num = kr::num;

namespace {

// Everything the program writes numbers with, one text per item.
std::vector<std::string> number_texts() {
  auto parsed = [](const char* s) {
    auto v = num::parse_number(s);
    return v ? num::repr(*v) : std::string("refused");
  };
  return {
      num::fixed(1234.5, 2),
      num::fixed(-0.125, 2),
      num::fixed(1e22, 1),
      num::fixed_grouped(1234567.891, 2),
      num::general(0.0001234),
      num::general(1234567.0),
      num::general(2.5, 3),
      num::repr(num::round(2.675, 2)),
      num::repr(num::round(1234.5678, 2)),
      parsed("1234.5"),
      parsed(" -2.5e3 "),
      parsed("1,5"),
      parsed("1e-400"),
      parsed("1.5e400"),
      kr::json::dumps(Value(Map{{"total", Value(1234.5)}, {"rate", Value(0.0825)}, {"big", Value(1e16)}})),
  };
}

}  // namespace

TEST(NumberText, SameBytesWhateverTheLocale) {
  const auto in_c = number_texts();
  EXPECT_EQ(in_c[0], "1234.50");
  EXPECT_EQ(in_c[3], "1,234,567.89");
  kr::testing::DecimalCommaLocale de;
  if (!de.ok()) GTEST_SKIP() << "no German locale could be made";
  const auto in_de = number_texts();
  ASSERT_EQ(in_de.size(), in_c.size());
  for (size_t i = 0; i < in_c.size(); ++i) EXPECT_EQ(in_de[i], in_c[i]) << "item " << i;
}

TEST(NumberText, BigAndTinyDecimalsOutOfRange) {
  const std::pair<const char*, const char*> cases[] = {
      {"1e-400", "0.0"},      {"-1e-400", "-0.0"},       {"0.000001e-320", "0.0"},
      {"1.5e400", "refused"}, {"123456e305", "refused"}, {"1e-99999999999999999999", "0.0"},
  };
  for (const auto& [text, want] : cases) {
    auto v = num::parse_number(text);
    EXPECT_EQ(v ? num::repr(*v) : std::string("refused"), want) << text;
  }
}
