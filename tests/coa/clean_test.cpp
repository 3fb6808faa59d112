// The text clean-up and the scan fixes, one table of cases each.
#include "coa/clean.h"

#include <gtest/gtest.h>

namespace coa = kr::coa;

// Each row is cleaned as a whole string, so the letter-spacing rows also check what happens to the
// rest of the text. In the spaced text row the title collapses while "Lot   A1" on the next line
// keeps its three spaces.
TEST(CleanText, UndoesExtractionArtefacts) {
  struct Case {
    const char* what;
    std::string in, out;
  };
  // The row with nulls passes the length 11 (six letters and five nulls), because a std::string
  // built from the bare literal would end at the first null and hold only "P". The glyphs are
  // U+E000 and U+F8FF, the two ends of the private-use range; where one is replaced, it becomes
  // "i".
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"nulls between letters", std::string("P\0u\0r\0i\0t\0y", 11) + " is fine here", "Purity is fine here"},
      {"tab, line feed and return stay", "a\tb\nc\rd \x01\x0b\x0c\x1f", "a\tb\nc\rd "},
      {"private-use glyph between letters", "Pur\xEE\x80\x80ty was measured today", "Purity was measured today"},
      {"private-use glyph after a digit before lower case", "5\xEF\xA3\xBFng is the word here",
       "5ing is the word here"},
      {"private-use glyph at the very end stays", "Ab\xEE\x80\x80", "Ab\xEE\x80\x80"},
      {"letter-spaced title", "C e r t i f i c a t e  o f  A n a l y s i s", "Certificate of Analysis"},
      {"letter-spaced value", "P u r i t y   9 9 . 1 %", "Purity 99.1%"},
      {"spaced text keeps a line without single spaces", "C e r t i f i c a t e\nLot   A1", "Certificate\nLot   A1"},
      {"prose is never collapsed", "The purity of this lot is 99 % by HPLC a b",
       "The purity of this lot is 99 % by HPLC a b"},
      // 9 of 20 tokens are single characters: exactly the share that collapses.
      {"nine of twenty", "a b c d e f g h i jj kk ll mm nn oo pp qq rr ss tt", "abcdefghijjkkllmmnnooppqqrrsstt"},
      {"eight of twenty", "a b c d e f g h ii jj kk ll mm nn oo pp qq rr ss tt",
       "a b c d e f g h ii jj kk ll mm nn oo pp qq rr ss tt"},
  };
  for (const auto& c : cases) EXPECT_EQ(coa::clean_text(c.in), c.out) << c.what;
}

// A zero, slash and zero become a percent sign only where nothing alphanumeric follows: "100/0" is
// read as 10 and "0/0", giving "10 %", while "12 0/00" and "10/05" stay.
TEST(OcrFix, UndoesTwoScanningMistakes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"99.1 0/0", "99.1 %"}, {"99.1o/o", "99.1 %"},    {"100/0", "10 %"},        {"98.7 O / O", "98.7 %"},
      {"(0rder)", "(Order)"}, {"0xytocin", "Oxytocin"}, {"5 0/0s", "5 0/0s"},     {"12 0/00", "12 0/00"},
      {"0Zone", "0Zone"},     {"10/05", "10/05"},       {"10mg 0.5", "10mg 0.5"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(coa::ocr_fix(c.in), c.out) << c.in;
}
