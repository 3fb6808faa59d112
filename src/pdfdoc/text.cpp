/*
 * Turns UTF-8 text into the bytes, widths, lines and literal strings a PDF page needs, and reads
 * hexadecimal colours. Wrapping measures each trial line through the width function, which encodes
 * the text first, so substitutes such as "->" count with their own widths. The wrapped lines
 * themselves are still UTF-8 and have to be encoded before they are drawn.
 */
#include "pdfdoc/text.h"

#include <algorithm>

#include "core/cp1252.h"
#include "core/text.h"
#include "pdfdoc/internal/widths.h"

namespace kr::pdfdoc {

namespace {

struct Swap {
  char32_t from;
  std::string_view to;
};
// Typographic characters that have a plain equivalent; the substitute is
// final (never looked up again).
constexpr Swap SWAP[] = {
    {0x2212, "-"},  {0x2010, "-"}, {0x2011, "-"}, {0x2192, "->"}, {0x2190, "<-"}, {0x2264, "<="},
    {0x2265, ">="}, {0x2713, "v"}, {0x00A0, " "}, {0x202F, " "},  {0x2009, " "},
};

}  // namespace

std::string encode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t from = i;
    char32_t cp = text::next_cp(s, i);
    // A byte that starts no valid sequence decodes as itself; it stands for
    // the replacement character, which the code page lacks.
    if (i - from == 1 && cp >= 0x80) {
      out.push_back('?');
      continue;
    }
    bool swapped = false;
    for (const Swap& sw : SWAP) {
      if (sw.from == cp) {
        out.append(sw.to);
        swapped = true;
        break;
      }
    }
    if (swapped) continue;
    int b = text::cp1252_byte(cp);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

double text_width(std::string_view s, double size, bool bold) {
  long sum = 0;
  for (char c : encode(s)) sum += internal::glyph_width(static_cast<unsigned char>(c), bold);
  // Whole thousandths are added first and scaled once: "Hi" at size 12 in the regular font is (722
  // + 222) * 12 / 1000 = 11.328 points.
  return static_cast<double>(sum) * size / 1000.0;
}

std::vector<std::string> wrap(std::string_view s, double width, double size, bool bold) {
  std::vector<std::string> out;
  for (const std::string& para : text::split(s, "\n")) {
    std::string line;
    for (const std::string& word : text::split(para, " ")) {
      std::string trial = line.empty() ? word : line + " " + word;
      // The test for an empty line lets a word wider than `width` stand alone without an empty
      // line being pushed before it.
      if (!line.empty() && text_width(trial, size, bold) > width) {
        out.push_back(std::move(line));
        line = word;
      } else {
        line = std::move(trial);
      }
    }
    // Pushed even when empty, so a blank paragraph keeps its place as an empty line.
    out.push_back(std::move(line));
  }
  return out;
}

std::string pdf_str(std::string_view b) {
  std::string out;
  out.reserve(b.size() + 2);
  out.push_back('(');
  for (char c : b) {
    if (c == '\\' || c == '(' || c == ')') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\r') {
      // PDF readers take a bare carriage return inside a literal string as a line feed, which
      // would change the byte.
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  out.push_back(')');
  return out;
}

Rgb rgb(std::string_view color) {
  while (!color.empty() && color.front() == '#') color.remove_prefix(1);
  std::u32string cps = text::to_u32(color);
  // "1af" becomes "11aaff".
  if (cps.size() == 3) cps = {cps[0], cps[0], cps[1], cps[1], cps[2], cps[2]};
  double parts[3];
  for (size_t k = 0; k < 3; ++k) {
    size_t at = 2 * k;
    size_t end = std::min(at + 2, cps.size());
    if (at >= end) return {};
    int v = 0;
    for (size_t j = at; j < end; ++j) {
      // The range is checked before the cast, which would otherwise cut U+0141 down to 0x41 and
      // read it as the digit "A".
      int d = cps[j] < 0x80 ? text::hex_digit(static_cast<char>(cps[j])) : -1;
      if (d < 0) return {};
      v = v * 16 + d;
    }
    parts[k] = v / 255.0;
  }
  return {parts[0], parts[1], parts[2]};
}

}  // namespace kr::pdfdoc
