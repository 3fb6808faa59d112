#include "coa/clean.h"

#include <vector>

#include "core/re.h"
#include "core/text.h"

namespace kr::coa {

namespace {

// The share of one-character tokens from which a text counts as
// letter-spaced.
constexpr double SPACED_SHARE = 0.45;

std::string collapse_spacing(const std::string& text) {
  const auto tokens = text::split(text);
  if (tokens.empty()) return text;
  size_t single = 0;
  for (const auto& t : tokens)
    if (text::length(t) == 1) ++single;
  if (static_cast<double>(single) / static_cast<double>(tokens.size()) < SPACED_SHARE) return text;

  static const re::Pattern spaced(R"(\w \w)");
  static const re::Pattern gap(" {2,}");
  std::vector<std::string> lines = text::split(text, "\n");
  for (auto& line : lines) {
    if (!spaced.contains(line)) continue;
    // Control character 31 marks a word gap; the step before removed every
    // such character, so it cannot clash with the text.
    std::string marked = gap.sub("\x1f", line);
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
  std::string out = controls.sub("", text);
  out = glyph_between.sub("i", out);
  out = glyph_before_lower.sub("i", out);
  return collapse_spacing(out);
}

std::string ocr_fix(std::string_view text) {
  static const re::Pattern percent(R"((\d)\s*[0oO]\s*/\s*[0oO](?![\w/]))");
  static const re::Pattern zero_o(R"(\b0(?=[a-z]{3,}\b))");
  return zero_o.sub("O", percent.sub(R"(\1 %)", text));
}

}  // namespace kr::coa
