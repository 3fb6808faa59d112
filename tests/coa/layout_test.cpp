// Characters into words, words into lines and the watermark rule, on
// made-up characters and words.
#include "coa/layout.h"

#include <gtest/gtest.h>

namespace coa = kr::coa;
using coa::Glyph;
using coa::PageWord;

namespace {

constexpr double H = 800;

// A run of upright characters 10 high and 6 wide from `left` on baseline
// box bottom `bottom`.
std::vector<Glyph> run(const std::string& s, double left, double bottom = 700, double angle = 0) {
  std::vector<Glyph> out;
  for (char c : s) {
    out.push_back(Glyph{std::string(1, c), angle, left, bottom, left + 6, bottom + 10});
    left += 6;
  }
  return out;
}

std::vector<std::string> texts(const std::vector<PageWord>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.text);
  return out;
}

PageWord word(const std::string& t, double left, double top, double width = 30, double height = 10) {
  return PageWord{t, left, top, width, height};
}

}  // namespace

TEST(PageWords, GapsShiftsAndBlanksEndWords) {
  auto g = run("ab", 100);
  // Exactly 0.6 x 10 to the right joins; a little more starts a new word.
  g.push_back(Glyph{"c", 0, 112 + 6, 700, 124, 710});
  g.push_back(Glyph{"d", 0, 124 + 6.01, 700, 136.01, 710});
  // Exactly 0.8 x 10 lower joins; blank text ends the word.
  g.push_back(Glyph{"e", 0, 136, 692, 142, 702});
  g.push_back(Glyph{" ", 0, 142, 692, 148, 702});
  g.push_back(Glyph{"f", 0, 148, 692, 154, 702});
  g.push_back(Glyph{"", 0, 0, 0, 0, 0});
  g.push_back(Glyph{"g", 0, 154, 692, 160, 692});  // no height: counts as 1.0
  const auto words = coa::page_words(g, H);
  EXPECT_EQ(texts(words), (std::vector<std::string>{"abc", "de", "f", "g"}));
  EXPECT_EQ(words[0], (PageWord{"abc", 100, 90, 24, 10}));
  EXPECT_DOUBLE_EQ(words[3].height, 1.0);
  EXPECT_DOUBLE_EQ(words[3].top, 108);
}

TEST(PageWords, SlantedCharactersLeftOutUnlessMostAreSlanted) {
  // 4 of 10 slanted: left out, and they split the word they fall in.
  auto g = run("abc", 100);
  for (auto& c : run("WXYZ", 118, 700, 1.57)) g.push_back(c);
  for (auto& c : run("def", 142)) g.push_back(c);
  EXPECT_EQ(texts(coa::page_words(g, H)), (std::vector<std::string>{"abc", "def"}));
  // 6 of 10: the page is turned as a whole and every character is read.
  auto turned = run("ab", 100);
  for (auto& c : run("UVWXYZ", 112, 700, 1.57)) turned.push_back(c);
  for (auto& c : run("cd", 148)) turned.push_back(c);
  EXPECT_EQ(texts(coa::page_words(turned, H)), (std::vector<std::string>{"abUVWXYZcd"}));
  // The bounds: 0.02 and 6.263 are upright.
  auto edges = run("ab", 100, 700, 0.02);
  for (auto& c : run("cd", 112, 700, 6.263)) edges.push_back(c);
  EXPECT_EQ(texts(coa::page_words(edges, H)), (std::vector<std::string>{"abcd"}));
}

TEST(PageLines, RowsGapsAndFakeBold) {
  // Heights 8, 10, 12 and 20: tol = 6, so middles 5 and 11 share a row.
  const auto lines = coa::page_lines({
      word("row", 100, 20, 20, 20),   // middle 30
      word("value", 200, 1, 30, 8),   // middle 5
      word("next", 140, 5, 30, 12),   // middle 11
      word("Label", 100, 0, 30, 10),  // middle 5
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"Label next   value", "row"}));

  // Gap of exactly 1.2 h: one space; a hair more: three. Overlap of exactly
  // 0.3 h stays after one space; more is skipped (printed twice).
  EXPECT_EQ(coa::page_lines({word("a", 0, 0, 10), word("b", 22, 0, 10)}), std::vector<std::string>{"a b"});
  EXPECT_EQ(coa::page_lines({word("a", 0, 0, 10), word("b", 22.01, 0, 10)}), std::vector<std::string>{"a   b"});
  EXPECT_EQ(coa::page_lines({word("a", 0, 0, 10), word("b", 7, 0, 10)}), std::vector<std::string>{"a b"});
  EXPECT_EQ(coa::page_lines({word("Purity", 0, 0, 30), word("Purity", 0.5, 0, 30)}),
            std::vector<std::string>{"Purity"});
  EXPECT_TRUE(coa::page_lines({}).empty());
}

TEST(PageLines, RowsCompareWithTheirFirstWord) {
  // All 3 high: tol is 2.0; middles step 1.2 down.
  const auto lines =
      coa::page_lines({word("one", 0, 0, 10, 3), word("two", 11, 1.2, 10, 3), word("three", 40, 2.4, 10, 3)});
  EXPECT_EQ(lines, (std::vector<std::string>{"one two", "three"}));
}

TEST(DropWatermark, TiledWordsAndTheirRightPieces) {
  std::vector<PageWord> items;
  for (double top : {100.0, 200.0, 300.0}) {
    items.push_back(word("CONFIDENTIAL", 0, top));
    items.push_back(word("Confidential", 200, top));
  }
  items.push_back(word("CONFIDENTIAL", 0, 400));  // alone on its band: still dropped
  items.push_back(word("CONFID", 580, 100));      // a right-clipped piece
  items.push_back(word("CO", 580, 200));          // too short to count
  items.push_back(word("IDENTIAL", 0, 500));      // cut on the left: stays
  items.push_back(word("Purity", 0, 600));
  EXPECT_EQ(texts(coa::drop_watermark(items)), (std::vector<std::string>{"CO", "IDENTIAL", "Purity"}));
}

TEST(DropWatermark, WhatIsNeverAMark) {
  auto tiled = [](const std::string& t, int bands) {
    std::vector<PageWord> items;
    for (int b = 0; b < bands; ++b) {
      items.push_back(word(t, 0, 30.0 * b));
      items.push_back(word(t, 300, 30.0 * b));
    }
    return items;
  };
  for (const auto& [t, bands] : std::vector<std::pair<std::string, int>>{
           {"CONFIDENTIAL", 2}, {"COPY", 3}, {"LOT123", 3}, {std::string(41, 'W'), 3}}) {
    const auto items = tiled(t, bands);
    EXPECT_EQ(coa::drop_watermark(items).size(), items.size()) << t;
  }
  EXPECT_TRUE(coa::drop_watermark(tiled(std::string(40, 'W'), 3)).empty());
  // Tops 4.5 and 7.5 share band 2 (half to even); 10.5 is band 4. Three
  // bands of two each, built from those tops, make a mark.
  const std::vector<PageWord> bands = {word("DRAFTS", 0, 4.5),  word("DRAFTS", 0, 7.5), word("DRAFTS", 0, 10.5),
                                       word("DRAFTS", 0, 11.5), word("DRAFTS", 0, 30),  word("DRAFTS", 0, 31)};
  EXPECT_TRUE(coa::drop_watermark(bands).empty());
  const std::vector<PageWord> apart = {word("DRAFTS", 0, 4.4),  word("DRAFTS", 0, 7.6), word("DRAFTS", 0, 10.5),
                                       word("DRAFTS", 0, 11.5), word("DRAFTS", 0, 30),  word("DRAFTS", 0, 31)};
  EXPECT_EQ(coa::drop_watermark(apart).size(), 6u);
}

TEST(DropWatermark, AtMostTwentyMarksByCount) {
  // 21 texts tiled on 3 bands, and one more (the last entered) on 4: the 20
  // marks are the 4-band text and the first 19 of the others.
  std::vector<PageWord> items;
  auto name = [](int i) { return std::string("MARK") + static_cast<char>('A' + i); };
  for (int band = 0; band < 4; ++band)
    for (int i = 0; i < 22; ++i) {
      if (band == 3 && i != 21) continue;
      items.push_back(word(name(i), 0, 30.0 * band));
      items.push_back(word(name(i), 0, 30.0 * band));
    }
  std::vector<std::string> kept;
  for (const auto& w : coa::drop_watermark(items)) kept.push_back(w.text);
  EXPECT_EQ(kept, (std::vector<std::string>{name(19), name(19), name(20), name(20), name(19), name(19), name(20),
                                            name(20), name(19), name(19), name(20), name(20)}));
}
