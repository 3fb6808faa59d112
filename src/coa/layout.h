// A PDF page's text rebuilt as it sits on the page, from its characters:
// characters into words (leaving out slanted ones, unless most of the page
// is turned), words into rows read left to right with a wide gap written as
// three spaces, a word printed twice over itself kept once, and a watermark
// tiled across the page as text left out.
//
// Pure functions over the characters and the page height, so that they can
// be tried on made-up characters as well as on the ones a PDF gives.
#pragma once

#include <string>
#include <vector>

namespace kr::coa {

// One character as the PDF draws it, in content order: its text (empty or
// blank where the file draws a space or starts a new piece of text), the
// angle of its baseline in radians (0 to 2 pi, counter-clockwise), and its
// loose box, the box of the font's whole line height, in page points with y
// growing up the page.
struct Glyph {
  std::string text;
  double angle = 0;
  double left = 0, bottom = 0, right = 0, top = 0;
};

// A word: `top` is measured down from the top of the page.
struct PageWord {
  std::string text;
  double left = 0, top = 0, width = 0, height = 0;
  bool operator==(const PageWord&) const = default;
};

// The page's words in the characters' order (not sorted by position).
std::vector<PageWord> page_words(const std::vector<Glyph>& chars, double page_height);

// `items` (sorted by middle, then left) without the words of a tiled
// watermark, the rest in their order; unchanged when none is found.
std::vector<PageWord> drop_watermark(const std::vector<PageWord>& items);

// The page's lines, top to bottom; none when there are no words.
std::vector<std::string> page_lines(std::vector<PageWord> words);

}  // namespace kr::coa
