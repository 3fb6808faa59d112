#include "coa/clean.h"

#include <vector>

#include "core/re.h"
#include "core/text.h"

namespace kr::coa {

namespace {

// The share of one-character tokens from which a text counts as
// letter-spaced.
constexpr double SPACED_SHARE = 0.45;

// One replacement; where the pattern engine gives up (its match limit) the
// text stays as it was, as a clean-up never fails.
std::string replaced(const re::Pattern& p, std::string_view repl, std::string_view text) {
  try {
    return p.sub(repl, text);
  } catch (const re::Error&) {
    return std::string(text);
  }
}

std::string collapse_spacing(const std::string& text) {
  // The tokens between runs of blanks, counted in one pass without making
  // them.
  size_t tokens = 0, single = 0, run = 0;
  for (size_t i = 0; i <= text.size();) {
    const bool end = i == text.size();
    if (end || text::is_space(text::next_cp(text, i))) {
      if (run > 0) ++tokens;
      if (run == 1) ++single;
      run = 0;
      if (end) break;
    } else {
      ++run;
    }
  }
  if (tokens == 0) return text;
  if (static_cast<double>(single) / static_cast<double>(tokens) < SPACED_SHARE) return text;

  static const re::Pattern spaced(R"(\w \w)");
  static const re::Pattern gap(" {2,}");
  std::vector<std::string> lines = text::split(text, "\n");
  for (auto& line : lines) {
    if (!spaced.contains(line)) continue;
    // Control character 31 marks a word gap; the step before removed every
    // such character, so it cannot clash with the text.
    std::string marked = replaced(gap, "\x1f", line);
    marked = text::replace(marked, " ", "");
    line = text::replace(marked, "\x1f", " ");
  }
  return text::join(lines, "\n");
}

}  // namespace

std::string clean_text(std::string_view text) {
  if (text.empty()) return std::string(text);
  static const re::Pattern controls("[\\x00-\\x08\\x0b\\x0c\\x0e-\\x1f]");
  static const re::Pattern glyph_between(R"((?<=[A-Za-z])[\uE000-\uF8FF](?=[A-Za-z]|\b))");
  static const re::Pattern glyph_before_lower(R"((?<=\w)[\uE000-\uF8FF](?=[a-z]))");
  std::string out = replaced(controls, "", text);
  out = replaced(glyph_between, "i", out);
  out = replaced(glyph_before_lower, "i", out);
  return collapse_spacing(out);
}

std::string ocr_fix(std::string_view text) {
  static const re::Pattern percent(R"((\d)\s*[0oO]\s*/\s*[0oO](?![\w/]))");
  static const re::Pattern zero_o(R"(\b0(?=[a-z]{3,}\b))");
  return replaced(zero_o, "O", replaced(percent, R"(\1 %)", text));
}

}  // namespace kr::coa
