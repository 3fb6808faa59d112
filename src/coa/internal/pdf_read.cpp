#include "coa/internal/pdf_read.h"

#include <algorithm>
#include <exception>

#include "coa/clean.h"
#include "coa/internal/glyphs.h"
#include "coa/layout.h"
#include "coa/pdf_text.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::coa::internal {

namespace {

std::string too_large(const std::string& why) { return TOO_LARGE + why + " Fill the fields by hand."; }

std::string mib(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The characters' text of the first pages, or nothing when they can't be
// read; a page past a bound throws TooLarge.
std::optional<std::pair<std::string, int>> glyph_text(const std::string& path,
                                                      std::chrono::steady_clock::time_point until) {
  GlyphSource src(path);
  if (!src.ok()) return std::nullopt;
  const int k = std::min(src.pages(), MAX_TEXT_PAGES);
  std::vector<std::string> pages;
  for (int i = 1; i <= k; ++i) {
    if (std::chrono::steady_clock::now() >= until) throw TooLarge(time_too_large());
    // Measured before it is drawn: drawing a page keeps what it draws.
    if (src.content_bytes(i, PAGE_CONTENT_MAX) > PAGE_CONTENT_MAX) throw TooLarge(content_too_large());
    auto page = src.page(i, PAGE_CHARS_MAX, until);
    if (page.cut == GlyphPage::Cut::chars) throw TooLarge(chars_too_large());
    if (page.cut == GlyphPage::Cut::time) throw TooLarge(time_too_large());
    pages.push_back(text::join(page_lines(page_words(page.glyphs, page.height)), "\n"));
  }
  return std::make_pair(clean_text(text::join(pages, "\n")), k);
}

}  // namespace

std::string content_too_large() {
  return too_large("a page's content is more than " + mib(PAGE_CONTENT_MAX) + " once unpacked.");
}
std::string chars_too_large() {
  return too_large("a page draws more than " + num::fixed_grouped(PAGE_CHARS_MAX, 0) + " characters.");
}
std::string time_too_large() {
  return too_large("reading it took more than " + std::to_string(READ_SECONDS) + " seconds.");
}
std::string memory_too_large() { return too_large("reading it needed more than " + mib(READ_MEMORY) + " of memory."); }

std::pair<std::string, int> read_text_here(const std::string& path, std::chrono::steady_clock::time_point until) {
  auto lock = poppler_lock();
  const auto start = std::chrono::steady_clock::now();
  try {
    if (auto got = glyph_text(path, until); got && !text::strip(got->first).empty()) return *got;
  } catch (const TooLarge&) {
    throw;
  } catch (const std::exception&) {
    // The plain text below stands in for characters that can't be read.
  }
  // The pages come here as a rule after the character reading measured and
  // drew them within the bounds, so their plain text is no bigger; the
  // reading process's own limits hold whatever else. Poppler draws them
  // again for it, with no clock of its own: only when the time left allows
  // drawing them once more.
  const auto now = std::chrono::steady_clock::now();
  if (now + (now - start) > until) throw TooLarge(time_too_large());
  try {
    auto pages = plain_pages(path, MAX_TEXT_PAGES);
    if (!pages) return {"", 0};
    return {clean_text(text::join(*pages, "\n")), static_cast<int>(pages->size())};
  } catch (const std::exception&) {
    return {"", 0};
  }
}

std::optional<std::vector<std::string>> read_plain_pages_here(const std::string& path, int max_pages) {
  auto lock = poppler_lock();
  try {
    return plain_pages(path, std::min(max_pages, MAX_TEXT_PAGES));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kr::coa::internal
