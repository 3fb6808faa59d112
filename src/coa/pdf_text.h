// A PDF certificate's own text, rebuilt line by line as it sits on the page.
#pragma once

#include <string>
#include <utility>

namespace kr::coa {

// The most pages read from one document.
inline constexpr int MAX_TEXT_PAGES = 12;

// (text, pages read): the first MAX_TEXT_PAGES pages' lines (page_lines),
// lines and pages joined by line feeds, after clean_text, not trimmed. When
// the characters can't be read, or give only blanks, poppler's plain page
// text stands in, and its page count. ("", 0) when the file can't be read
// as a PDF at all (not a PDF, or it needs a user password). Never throws.
std::pair<std::string, int> pdf_text(const std::string& path);

}  // namespace kr::coa
