// Text and colour for PDF pages: the two standard Helvetica fonts show
// single-byte Windows-1252 codes, measured from built-in width tables.
// Measuring and drawing both go through encode(), so a measured width is
// always the width of the bytes drawn. Nothing here keeps state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kr::pdfdoc {

// The page codes of UTF-8 text: a few typographic characters become plain
// ones first (the minus sign and hyphens "-", arrows "->" and "<-", "<=",
// ">=", the check mark "v", no-break and thin spaces " "), then every
// character becomes its Windows-1252 byte, or one "?" when the code page
// lacks it (invalid UTF-8 bytes included). One byte per character.
std::string encode(std::string_view s);

// The width in points of `s` at font size `size`, in Helvetica or
// Helvetica-Bold: the glyph widths of its codes simply added up (no kerning).
double text_width(std::string_view s, double size, bool bold = false);

// `s` broken into lines no wider than `width` points: paragraphs at every
// line feed, words at every single space; a word wider than `width` stands
// whole on a line of its own. Never empty; the lines keep the characters of
// `s` as given.
std::vector<std::string> wrap(std::string_view s, double width, double size, bool bold = false);

// The PDF literal string of the bytes `b`, parentheses included:
// backslashes, parentheses and carriage returns escaped, every other byte as
// it is, so the string reads back byte for byte.
std::string pdf_str(std::string_view b);

// A colour as the three fractions (0 to 1) of the PDF colour operators.
struct Rgb {
  double r = 0, g = 0, b = 0;
};

// The colour of hexadecimal colour text: "#1a2230", "1a2230", "#fff";
// leading "#"s dropped, three digits doubled, characters past the sixth
// ignored. Text that doesn't read gives black.
Rgb rgb(std::string_view color);

// A colour argument: a hexadecimal colour text or a triple of fractions,
// kept unchecked.
struct Color {
  Rgb value;
  Color(Rgb c) : value(c) {}  // NOLINT(google-explicit-constructor)
  Color(double r, double g, double b) : value{r, g, b} {}
  Color(std::string_view text) : value(rgb(text)) {}    // NOLINT(google-explicit-constructor)
  Color(const char* text) : value(rgb(text)) {}         // NOLINT(google-explicit-constructor)
  Color(const std::string& text) : value(rgb(text)) {}  // NOLINT(google-explicit-constructor)
};

}  // namespace kr::pdfdoc
