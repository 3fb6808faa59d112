// The characters of a PDF's pages, through poppler. Every poppler call of
// the program goes through this file's lock: poppler keeps process-wide
// settings and is entered by one thread at a time.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coa/layout.h"

namespace kr::coa::internal {

// The lock every poppler call holds; poppler's settings are made on first
// use and kept for the life of the process.
std::unique_lock<std::mutex> poppler_lock();

struct GlyphPage {
  std::vector<Glyph> glyphs;
  double height = 0;
};

// One open document read for its characters. Call with the lock held.
class GlyphSource {
 public:
  explicit GlyphSource(const std::string& path);
  ~GlyphSource();
  GlyphSource(const GlyphSource&) = delete;
  GlyphSource& operator=(const GlyphSource&) = delete;

  bool ok() const;
  int pages() const;
  // Page `number` (1-based): its characters in content order, and its
  // height. A blank glyph stands where the file draws a space or begins a
  // new piece of text that doesn't carry on from the last character.
  GlyphPage page(int number);

 private:
  struct Doc;
  Doc* doc_;
};

// Each of the first `max_pages` pages' plain text as poppler-cpp gives it,
// or nothing when the file can't be opened. Call with the lock held.
std::optional<std::vector<std::string>> plain_pages(const std::string& path, int max_pages);

}  // namespace kr::coa::internal
