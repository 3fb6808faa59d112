// The six cell forms over the kinds of value a sheet, a CSV file and the
// database give.
#include "exchange/roundtrip/cells.h"

#include <gtest/gtest.h>

#include "cell_literals.h"

namespace kr::roundtrip {
namespace {

using namespace literals;
using sheet::DateTime;
// The day used by the date cases, with and without a time of day.
const clock::Day MARCH_2{2026, 3, 2};

// An input cell and what _norm, _store, _id and _key should each make of it, in that order.
struct FormCase {
  Cell in;
  Cell norm, store, id, key;
};

// The forms differ mostly on numbers. A whole 12 is a real for _norm, an integer for _store and
// _id, and the text "12" for _key. Only _id reads plain digits in text as a number, so " 0012 "
// gives 12 there and "0012" elsewhere, while "12.0" and "-3" stay text.
TEST(CellForms, EachKindOfValue) {
  const FormCase cases[] = {
      {NONE, NONE, NONE, NONE, NONE},
      {T("   "), NONE, NONE, NONE, NONE},
      {T(" \u00a0abc\u2003 "), T("abc"), T("abc"), T("abc"), T("abc")},
      {DateTime{MARCH_2, 14, 30, 0}, T("2026-03-02"), T("2026-03-02"), T("2026-03-02"), T("2026-03-02")},
      {Cell(MARCH_2), T("2026-03-02"), T("2026-03-02"), T("2026-03-02"), T("2026-03-02")},
      {B(true), I(1), I(1), I(1), I(1)},
      {B(false), I(0), I(0), I(0), I(0)},
      {I(12), R(12), I(12), I(12), T("12")},
      {R(12.0), R(12), I(12), I(12), T("12")},
      {R(-0.0), R(-0.0), I(0), I(0), T("0")},
      {R(3.25), R(3.25), R(3.25), R(3.25), R(3.25)},
      {R(12.5), R(12.5), R(12.5), R(12.5), R(12.5)},
      {R(1001.0), R(1001), I(1001), I(1001), T("1001")},
      // A whole real past 64 bits stays a real; its key is still its digits.
      {R(1e20), R(1e20), R(1e20), R(1e20), T("100000000000000000000")},
      {T(" 0012 "), T("0012"), T("0012"), I(12), T("0012")},
      {T("12"), T("12"), T("12"), I(12), T("12")},
      {T("12.0"), T("12.0"), T("12.0"), T("12.0"), T("12.0")},
      {T("-3"), T("-3"), T("-3"), T("-3"), T("-3")},
      {T("ORD-1001 "), T("ORD-1001"), T("ORD-1001"), T("ORD-1001"), T("ord-1001")},
      // Every letter is lower-cased, not only ASCII ones.
      {T("ÉCOLE-Ω"), T("ÉCOLE-Ω"), T("ÉCOLE-Ω"), T("ÉCOLE-Ω"), T("école-ω")},
  };
  // Comparing through show() includes the cell's kind, so integer 12 and real 12 don't pass for
  // each other, and a failure prints both readably.
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.in));
    EXPECT_EQ(show(_norm(c.in)), show(c.norm));
    EXPECT_EQ(show(_store(c.in)), show(c.store));
    EXPECT_EQ(show(_id(c.in)), show(c.id));
    EXPECT_EQ(show(_key(c.in)), show(c.key));
  }
  EXPECT_EQ(_key(T("école-ω")), _key(T("ÉCOLE-Ω")));
  EXPECT_EQ(_key(I(1001)), _key(T(" 1001 ")));
  // A real with a fraction stays a real as a key, so it doesn't meet the same digits typed as
  // text.
  EXPECT_NE(show(_key(R(12.5))), show(_key(T("12.5"))));
}

// A number against text is compared by value, so 12 equals both "12" and "12.0", yet those two
// texts differ from each other. Reals may differ by a rounding error, as 0.1 + 0.2 and 0.3 do, but
// not by 0.00001.
TEST(CellForms, Equality) {
  struct Case {
    Cell a, b;
    bool equal;
  };
  const Case cases[] = {
      {T("  "), NONE, true},
      {NONE, NONE, true},
      {NONE, I(0), false},
      {DateTime{MARCH_2, 14, 30, 0}, T("2026-03-02"), true},
      {B(true), I(1), true},
      {B(true), T("1"), true},
      {B(true), T("TRUE"), false},
      {I(12), T("12"), true},
      {I(12), T("12.0"), true},
      {T("12"), T("12.0"), false},
      {R(0.1 + 0.2), R(0.3), true},
      {R(1.0), R(1.00001), false},
      {I(12), T("abc"), false},
      {I(12), T("1_2"), false},
      {R(1e3), T("1e3"), true},
      {T("Cancelled"), T("cancelled"), false},
      {T("Cancelled "), T("Cancelled"), true},
  };
  // Each pair is tried both ways round, since the order of the arguments must not matter.
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.a) + " against " + show(c.b));
    EXPECT_EQ(_equal(c.a, c.b), c.equal);
    EXPECT_EQ(_equal(c.b, c.a), c.equal);
  }
  EXPECT_EQ(_key(T("Cancelled")), _key(T("cancelled")));
}

// A whole number from 0 to 99999 is padded to five digits whatever the country, because a number
// can't hold leading zeros: 2134 becomes "02134". Text is padded only when the country is empty or
// a recognised spelling of the United States, and "21" is too short for it. A value that doesn't
// qualify comes back unchanged, its spaces included.
TEST(CellForms, PostalCodes) {
  struct Case {
    Cell v, country, kept;
  };
  const Case cases[] = {
      {I(2134), T("Canada"), T("02134")},
      {R(2134.0), NONE, T("02134")},
      {I(0), T("US"), T("00000")},
      {T("2134"), T("Canada"), T("2134")},
      {T("2134"), NONE, T("02134")},
      {T("2134"), T("usa"), T("02134")},
      {T("2134"), T(" United States "), T("02134")},
      {T("2134"), T("U.S."), T("2134")},
      {T(" 501 "), T("US"), T("00501")},
      {T("12345"), T("US"), T("12345")},
      {T("02134-1234"), T("US"), T("02134-1234")},
      {T(" 21 "), T("US"), T(" 21 ")},
      {I(100000), T("US"), I(100000)},
      {R(2134.5), T("US"), R(2134.5)},
      {B(true), T("US"), B(true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.v) + " in " + show(c.country));
    EXPECT_EQ(show(_zip(c.v, c.country)), show(c.kept));
  }
}

}  // namespace
}  // namespace kr::roundtrip
