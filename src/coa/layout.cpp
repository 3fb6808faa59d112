/*
 * Turns positioned characters into lines of text. page_words joins characters, in the order given,
 * into words; page_lines sorts the words by position, passes them through drop_watermark and
 * groups the rest into rows. Glyph heights count up from the foot of the page and word tops count
 * down from its head; page_words makes that change, and all later steps rely on it.
 */
#include "coa/layout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/num.h"
#include "core/re.h"
#include "core/text.h"

namespace kr::coa {

namespace {

// Angles strictly between these count as slanted.
constexpr double TILT_LOW = 0.02;
constexpr double TILT_HIGH = 6.263;
// A character joins the word in progress unless it starts more than this
// share of its size to the right, or sits more than this share above or
// below.
constexpr double GAP_SHARE = 0.6;
constexpr double SHIFT_SHARE = 0.8;
// Watermark bounds: band height, the shortest and longest mark, the
// fewest bands, the most marks, the shortest clipped piece dropped.
constexpr double BAND = 3.0;
constexpr size_t MARK_MIN = 5;
constexpr size_t MARK_MAX = 40;
constexpr int MARK_BANDS = 3;
constexpr size_t MARKS_KEPT = 20;
constexpr size_t PIECE_MIN = 3;

// Both ends of the range count as upright: 0.01 and 6.27 do, 0.5 doesn't.
bool tilted(double angle) { return angle > TILT_LOW && angle < TILT_HIGH; }

double middle(const PageWord& w) { return w.top + w.height / 2; }

}  // namespace

std::vector<PageWord> page_words(const std::vector<Glyph>& chars, double page_height) {
  const size_t n = chars.size();
  size_t slanted = 0;
  for (const auto& c : chars)
    if (tilted(c.angle)) ++slanted;
  // A page turned as a whole: most characters slanted, so none is.
  const bool turned = static_cast<double>(slanted) > static_cast<double>(n) / 2;

  struct Word {
    std::string text;
    double top, right, left, height;
  };
  std::vector<PageWord> out;
  std::optional<Word> cur;
  // Does nothing without a word in progress, so it can be called at every break and once more at
  // the end.
  auto finish = [&] {
    if (cur) out.push_back(PageWord{cur->text, cur->left, cur->top, cur->right - cur->left, cur->height});
    cur.reset();
  };
  for (const auto& c : chars) {
    // A blank or dropped slanted character also ends the word, so the characters on either side of
    // it never join.
    if (text::strip(c.text).empty() || (!turned && tilted(c.angle))) {
      finish();
      continue;
    }
    // At least 1, so a character with a flat box still leaves some tolerance for gaps and shifts.
    const double size = std::max(c.top - c.bottom, 1.0);
    const double top = page_height - c.top;
    // At size 10, a gap over 6 or a shift over 8 starts a new word. The shift is measured from the
    // word's first character, and a character starting left of the word's end passes the gap test.
    if (cur && (c.left - cur->right > GAP_SHARE * size || std::abs(top - cur->top) > SHIFT_SHARE * size)) finish();
    if (!cur) {
      cur = Word{c.text, top, c.right, c.left, size};
    } else {
      cur->text += c.text;
      cur->right = std::max(cur->right, c.right);
      cur->height = std::max(cur->height, size);
    }
  }
  finish();
  return out;
}

// A mark is a text that stands at least twice in one band, in at least three bands. Words are then
// dropped wherever they stand on the page, not only in those bands.
std::vector<PageWord> drop_watermark(const std::vector<PageWord>& items) {
  // Each band's upper-cased texts, bands in order of their first word.
  std::vector<std::vector<std::string>> bands;
  std::map<long long, size_t> band_index;
  for (const auto& w : items) {
    // Tops are grouped by rounding: 100 falls in band 33 and 101.4 in band 34, so close neighbours
    // can be parted.
    const auto band = static_cast<long long>(num::round(w.top / BAND));
    auto [it, fresh] = band_index.emplace(band, bands.size());
    if (fresh) bands.emplace_back();
    bands[it->second].push_back(text::upper(w.text));
  }

  static const re::Pattern digit(R"(\d)");
  std::vector<std::pair<std::string, int>> tiled;  // in order of first entry
  std::unordered_map<std::string, size_t> tiled_index;
  for (const auto& band : bands) {
    std::vector<std::pair<std::string, int>> counts;
    std::unordered_map<std::string, size_t> where;
    for (const auto& t : band) {
      auto [it, fresh] = where.emplace(t, counts.size());
      if (fresh) counts.emplace_back(t, 0);
      ++counts[it->second].second;
    }
    for (const auto& [t, count] : counts) {
      // Marks hold no digit, and a word is dropped only as the beginning of a mark, so amounts and
      // lot numbers with digits stay.
      if (count < 2 || text::length(t) < MARK_MIN || digit.contains(t)) continue;
      auto [it, fresh] = tiled_index.emplace(t, tiled.size());
      if (fresh) tiled.emplace_back(t, 0);
      // Counts bands, not printings: a text standing four times in one band adds one.
      ++tiled[it->second].second;
    }
  }

  std::vector<std::pair<std::string, int>> marks;
  for (const auto& m : tiled)
    if (m.second >= MARK_BANDS && text::length(m.first) <= MARK_MAX) marks.push_back(m);
  // Sorted before the cut to 20, so the marks found in the most bands survive; ties keep their
  // order of first entry.
  std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (marks.size() > MARKS_KEPT) marks.resize(MARKS_KEPT);
  if (marks.empty()) return items;

  std::vector<PageWord> kept;
  for (const auto& w : items) {
    bool mark = false;
    // With the mark "SAMPLE", the words "Sample" and "SAM" go, while "SA" is too short and "AMPLE"
    // is not its beginning.
    if (text::length(w.text) >= PIECE_MIN) {
      const std::string up = text::upper(w.text);
      for (const auto& m : marks)
        if (text::starts_with(m.first, up)) mark = true;
    }
    if (!mark) kept.push_back(w);
  }
  return kept;
}

std::vector<std::string> page_lines(std::vector<PageWord> words) {
  std::stable_sort(words.begin(), words.end(), [](const PageWord& a, const PageWord& b) {
    if (middle(a) != middle(b)) return middle(a) < middle(b);
    return a.left < b.left;
  });
  words = drop_watermark(words);

  std::vector<double> heights;
  for (const auto& w : words) heights.push_back(w.height);
  std::sort(heights.begin(), heights.end());
  if (heights.empty()) heights.push_back(10.0);
  // Half the median height, but at least 2: heights 8, 10 and 12 give a tolerance of 5.
  const double tol = std::max(2.0, 0.5 * heights[heights.size() / 2]);

  struct Row {
    double mid;
    std::vector<PageWord> words;
  };
  std::vector<Row> rows;
  for (auto& w : words) {
    // Words come sorted by middle, so only the last row can match. It is compared by its first
    // word's middle, which stops a row from drifting: with tolerance 5 and a row at 100, 104 joins
    // but 107 starts a new row.
    if (!rows.empty() && std::abs(rows.back().mid - middle(w)) <= tol)
      rows.back().words.push_back(std::move(w));
    else
      rows.push_back(Row{middle(w), {std::move(w)}});
  }

  std::vector<std::string> lines;
  for (auto& row : rows) {
    // Words of one row may differ slightly in their middles, so the first sort doesn't leave them
    // in order from left to right.
    std::stable_sort(row.words.begin(), row.words.end(),
                     [](const PageWord& a, const PageWord& b) { return a.left < b.left; });
    std::vector<double> hs;
    for (const auto& w : row.words) hs.push_back(w.height);
    std::sort(hs.begin(), hs.end());
    const double h = hs[hs.size() / 2];
    std::string line;
    std::optional<double> prev_right;
    for (const auto& w : row.words) {
      if (prev_right) {
        // Overlapping the word before by more than 0.3 h: printed twice.
        if (w.left < *prev_right - 0.3 * h) continue;
        // At h = 10 a gap over 12 becomes three blanks, which keeps columns apart, and a smaller
        // one a single blank.
        line += w.left - *prev_right > 1.2 * h ? "   " : " ";
      }
      line += w.text;
      // A skipped word never gets here, so the next one is still measured from the last word
      // printed.
      prev_right = w.left + w.width;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace kr::coa
