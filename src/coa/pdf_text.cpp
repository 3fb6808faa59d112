#include "coa/pdf_text.h"

#include <algorithm>
#include <exception>

#include "coa/clean.h"
#include "coa/internal/glyphs.h"
#include "coa/layout.h"
#include "core/text.h"

namespace kr::coa {

std::pair<std::string, int> pdf_text(const std::string& path) {
  auto lock = internal::poppler_lock();
  try {
    internal::GlyphSource src(path);
    if (src.ok()) {
      const int k = std::min(src.pages(), MAX_TEXT_PAGES);
      std::vector<std::string> pages;
      for (int i = 1; i <= k; ++i) {
        auto page = src.page(i);
        pages.push_back(text::join(page_lines(page_words(page.glyphs, page.height)), "\n"));
      }
      std::string text = clean_text(text::join(pages, "\n"));
      if (!text::strip(text).empty()) return {text, k};
    }
  } catch (const std::exception&) {
    // The plain text below stands in for characters that can't be read.
  }
  try {
    auto pages = internal::plain_pages(path, MAX_TEXT_PAGES);
    if (!pages) return {"", 0};
    return {clean_text(text::join(*pages, "\n")), static_cast<int>(pages->size())};
  } catch (const std::exception&) {
    return {"", 0};
  }
}

}  // namespace kr::coa
