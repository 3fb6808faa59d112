// Encoding, widths, wrapping, literal strings and colours of PDF text.
#include "pdfdoc/text.h"

#include <gtest/gtest.h>

#include "core/cp1252.h"

namespace pdf = kr::pdfdoc;

namespace {

// Apart from the round trip through the code page, the tests run tables of cases whose expected
// values are worked out beforehand, so a new rule is pinned by adding a row. Width and wrap cases
// belong together: the limits given to wrap come from text_width itself, which lets a case sit
// exactly on the edge. No state is shared, so the tests can run in any order.
TEST(Cp1252, EveryByteAndBack) {
  int mapped = 0;
  for (int b = 0; b < 256; ++b) {
    int32_t c = kr::text::cp1252_char(static_cast<unsigned char>(b));
    // A negative answer marks a hole. Skipping it keeps the way back to characters that exist, and
    // the count below (256 - 5 = 251) notices a hole gained or lost.
    if (c < 0) continue;
    ++mapped;
    EXPECT_EQ(kr::text::cp1252_byte(static_cast<char32_t>(c)), b);
  }
  EXPECT_EQ(mapped, 251);  // the five holes: 0x81, 0x8D, 0x8F, 0x90, 0x9D
  EXPECT_EQ(kr::text::cp1252_char(0x80), 0x20AC);
  // Byte 0x81 is a hole, so the control character of the same number must not slip through as
  // itself.
  EXPECT_EQ(kr::text::cp1252_byte(0x0081), -1);
  EXPECT_EQ(kr::text::cp1252_byte(0x1F600), -1);
}

TEST(Encode, SubstitutesThenCodePage) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"\u20ac", "\x80"},
      {"\u2013", "\x96"},
      {"\u2014", "\x97"},
      {"\u201c\u201d", "\x93\x94"},
      {"\u2192", "->"},
      {"a\u2190b", "a<-b"},
      {"\u2264\u2265", "<=>="},
      {"\u2713", "v"},
      {"\u2212\u2010\u2011", "---"},
      {"\u00a0\u202f\u2009", "   "},  // the no-break space is in the code page, but still becomes 0x20
      {"\u0142", "?"},
      {"\U0001F600", "?"},
      {"\u0081", "?"},
      {"caf\u00e9 \u00b5g", "caf\xe9 \xb5g"},
      {"\xff\xfe ok", "?? ok"},  // invalid UTF-8: one "?" per byte
      {"", ""},
  };
  // One character may become several bytes: U+2264 and U+2265 give "<=" and ">=", four bytes in
  // all.
  for (const auto& c : cases) EXPECT_EQ(pdf::encode(c.text), c.bytes) << c.text;
}

TEST(TextWidth, AdobeMetricsAndTheExtras) {
  struct Case {
    const char* text;
    double size;
    bool bold;
    double width;
  } cases[] = {
      {"", 10, false, 0.0},
      {"A", 10, false, 6.67},
      {"A", 10, true, 7.22},
      {"Hello", 12, false, 27.336},
      {"Hello", 12, true, 29.34},
      {"\u2192", 10, false, 9.17},
      {"\u00e9", 10, false, 5.56},
      {"\u00e9", 10, true, 5.56},
      {"'", 10, false, 1.91},
      {"'", 10, true, 2.38},
      {"`", 10, false, 3.33},
      {"\u0142", 10, false, 5.56},
      {"\u0142", 10, true, 6.11},
      {"\u201cx\u201d", 10, true, 15.56},
      {"@|~", 1000, false, 1015 + 260 + 584},
      {"@|~", 1000, true, 975 + 280 + 584},
      {"!:?Mimrw", 1000, false, 278 + 278 + 556 + 833 + 222 + 833 + 333 + 722},
      {"!:?Mimrw", 1000, true, 333 + 333 + 611 + 833 + 278 + 889 + 389 + 778},
      {"\u2026\u2018\u2019\u2022\u2013\u2014\u00a9\u00b0\u00b5\u00b7\u00d7", 1000, false,
       1000 + 222 + 222 + 350 + 556 + 1000 + 737 + 400 + 556 + 278 + 584},
      {"\u2026\u2018\u2019\u2022\u2013\u2014\u00a9\u00b0\u00b5\u00b7\u00d7", 1000, true,
       1000 + 278 + 278 + 350 + 556 + 1000 + 737 + 400 + 611 + 278 + 584},
      {"\x7f\t", 1000, false, 556 + 556},
  };
  // Widths are those of the encoded text: U+2192 is measured as "->", 333 + 584 = 917 thousandths,
  // or 9.17 at size 10. A size of 1000 makes the result the bare sum of the glyph widths.
  for (const auto& c : cases) EXPECT_NEAR(pdf::text_width(c.text, c.size, c.bold), c.width, 1e-9) << c.text;
  // Multiply first, divide second: the same double as the worked figure.
  EXPECT_EQ(pdf::text_width("Hello", 12), 2278 * 12 / 1000.0);
}

TEST(Wrap, BreaksAtSpacesAndLineFeeds) {
  using Lines = std::vector<std::string>;
  const double one_a = pdf::text_width("a", 10);  // 5.56
  struct Case {
    std::string text;
    double width;
    Lines lines;
  } cases[] = {
      {"", 100, {""}},
      {"a\n\nb", 100, {"a", "", "b"}},
      {"a a", pdf::text_width("a a", 10), {"a a"}},  // exactly as wide: stays whole
      {"a a", pdf::text_width("a a", 10) - 0.01, {"a", "a"}},
      {"a b c", 0, {"a", "b", "c"}},
      {"a b c", -5, {"a", "b", "c"}},
      {"aaaaaaaa b", one_a * 3, {"aaaaaaaa", "b"}},  // a long word stands whole
      {"  a", 100, {"a"}},                           // leading spaces are dropped
      {"a  b", 100, {"a  b"}},
      {"a ", 100, {"a "}},
      {"aa  bb", pdf::text_width("aa ", 10), {"aa ", "bb"}},
      {"aa  bb", pdf::text_width("aa", 10), {"aa", "bb"}},  // the break falls on the run of spaces
      {"a\r\nb", 100, {"a\r", "b"}},
      {"tab\tand\u00a0nbsp", 1, {"tab\tand\u00a0nbsp"}},
  };
  // A width of zero or less must still end, with one word a line. For "aa  bb" a limit of 13.9
  // (556 + 556 + 278 thousandths) keeps one of the two spaces on the first line, and 11.12 keeps
  // neither.
  for (const auto& c : cases) EXPECT_EQ(pdf::wrap(c.text, c.width, 10), c.lines) << c.text << " @" << c.width;
  // A carriage return left at a line's end counts 556 thousandths.
  EXPECT_NEAR(pdf::text_width("a\r", 10), one_a + 5.56, 1e-9);
}

// A PDF reader takes a bare carriage return inside a literal string as a line feed, so it needs
// its escape, while a line feed can stand as it is.
TEST(PdfStr, EscapesExactlyBackslashParenthesesAndCarriageReturn) {
  struct Case {
    // Strings with a length, not C strings, so that the case with a zero byte is compared whole.
    std::string in, out;
  } cases[] = {
      {"", "()"},           {"a(b)c", "(a\\(b\\)c)"},
      {"()", "(\\(\\))"},   {"\\", "(\\\\)"},
      {"\\(", "(\\\\\\()"}, {"a\nb", "(a\nb)"},
      {"a\rb", "(a\\rb)"},  {std::string("\x00\x80\xff", 3), std::string("(\x00\x80\xff)", 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::pdf_str(c.in), c.out);
}

TEST(Rgb, HexadecimalTextOrBlack) {
  struct Case {
    const char* text;
    int r, g, b;
  } cases[] = {
      {"#1a2230", 26, 34, 48},
      {"1a2230", 26, 34, 48},
      {"##1a2230", 26, 34, 48},
      {"#fff", 255, 255, 255},
      {"#FfF", 255, 255, 255},
      {"#12345", 0x12, 0x34, 0x05},
      {"#11223344", 17, 34, 51},
      {"#1234", 0, 0, 0},
      {"", 0, 0, 0},
      {"red", 0, 0, 0},
      {"#12345g", 0, 0, 0},
      {" #fff", 0, 0, 0},
      {"#\u00e9\u00e9\u00e9", 0, 0, 0},
  };
  // Leading "#" signs are dropped, three digits are doubled, and from longer text the first six
  // count. Five digits leave a last pair of one, so "12345" ends in 0x05; four leave no blue at
  // all and give black.
  for (const auto& c : cases) {
    pdf::Rgb v = pdf::rgb(c.text);
    EXPECT_EQ(v.r, c.r / 255.0) << c.text;
    EXPECT_EQ(v.g, c.g / 255.0) << c.text;
    EXPECT_EQ(v.b, c.b / 255.0) << c.text;
  }
  pdf::Color triple(0.25, 2.0, -1.0);  // unchecked
  EXPECT_EQ(triple.value.r, 0.25);
  EXPECT_EQ(triple.value.g, 2.0);
  EXPECT_EQ(triple.value.b, -1.0);
}

}  // namespace
