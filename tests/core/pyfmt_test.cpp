// Message templates filled as Python's "%" operator fills them.
#include "core/pyfmt.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace kr::text {
namespace {

TEST(Pyfmt, FillsEachMarkInOrderAsPythonPrintsIt) {
  struct Case {
    const char* tmpl;
    std::vector<Value> values;
    const char* want;
  };
  // %s prints a float as repr does: an exponent from 1e16 up and below 0.0001. %d drops the
  // fraction toward zero, so -2.5 gives -2. %g keeps six significant digits, which turns 100000.5
  // into 100000. 2.675 is stored just under the half, hence $2.67.
  const Case cases[] = {
      {"%s", {Value(7.0)}, "7.0"},
      {"%s", {Value(7.25)}, "7.25"},
      {"%s", {Value(1e16)}, "1e+16"},
      {"%s", {Value(1e15)}, "1000000000000000.0"},
      {"%s", {Value(1e-5)}, "1e-05"},
      {"%s", {Value(0.0001)}, "0.0001"},
      {"%s", {Value()}, "None"},
      {"%s and %s", {Value(true), Value(false)}, "True and False"},
      {"%s", {Value(int64_t{12})}, "12"},
      {"%d left", {Value(3.9)}, "3 left"},
      {"%d", {Value(-2.5)}, "-2"},
      {"%d", {Value(true)}, "1"},
      {"%g", {Value(-5.0)}, "-5"},
      {"%g", {Value(100000.5)}, "100000"},
      {"%g", {Value(1e6)}, "1e+06"},
      {"%g", {Value(0.5)}, "0.5"},
      {"%g", {Value(int64_t{150})}, "150"},
      {"$%.2f", {Value(50.006)}, "$50.01"},
      {"$%.2f", {Value(2.675)}, "$2.67"},
      {"$%.2f", {Value(int64_t{30})}, "$30.00"},
      {"8.25%% of %s", {Value("it")}, "8.25% of it"},
      {"no marks", {}, "no marks"},
  };
  for (const auto& c : cases) EXPECT_EQ(pyfmt(c.tmpl, c.values), c.want) << c.tmpl;
}

// In turn: a mark with no value left, text where a number is needed, an unknown conversion letter,
// and a lone percent sign at the end, which would have to be doubled to stand for itself.
TEST(Pyfmt, RefusesWhatPythonWouldRefuse) {
  EXPECT_THROW(pyfmt("%s %s", {Value(1)}), Error);
  EXPECT_THROW(pyfmt("%g", {Value("abc")}), Error);
  EXPECT_THROW(pyfmt("%q", {Value(1)}), Error);
  EXPECT_THROW(pyfmt("100%", {}), Error);
}

}  // namespace
}  // namespace kr::text
