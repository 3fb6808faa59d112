// The characters of a PDF's pages, through poppler. Every poppler call of
// the program goes through this file's lock: poppler keeps process-wide
// settings and is entered by one thread at a time.
//
// Poppler, with the dozen libraries it brings, is linked into a module of
// its own (kestrum-pdf.so, beside the program or in ../lib/kestrum), loaded
// the first time a PDF is read instead of at every start.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "coa/layout.h"

namespace kr::coa::internal {

// The PDF module could not be loaded; what() says why.
class PdfUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The lock every poppler call holds; the module is loaded and poppler's
// settings made on first use, kept for the life of the process.
std::unique_lock<std::mutex> poppler_lock();

struct GlyphPage {
  std::vector<Glyph> glyphs;
  double height = 0;
  // Why drawing stopped before the page's end: too many characters, or the
  // time ran out. The glyphs are then the page's beginning only.
  enum class Cut { none, chars, time } cut = Cut::none;
};

// What the module gives: opaque documents and the calls on them, each made
// with the lock held.
struct PdfDocument;
struct PdfApi {
  void (*start)();  // poppler's settings, its messages silenced; once
  PdfDocument* (*open)(const std::string& path);
  void (*close)(PdfDocument* doc);
  bool (*ok)(const PdfDocument* doc);
  int (*pages)(const PdfDocument* doc);
  // The page's content once unpacked, in bytes, counted up to past `most`.
  size_t (*content_bytes)(PdfDocument* doc, int number, size_t most);
  // At most `most_chars` glyphs; drawing stops at `until`.
  GlyphPage (*page)(PdfDocument* doc, int number, size_t most_chars, std::chrono::steady_clock::time_point until);
  std::optional<std::vector<std::string>> (*plain_pages)(const std::string& path, int max_pages);
};

// One open document read for its characters. Call with the lock held.
// Throws PdfUnavailable when the module can't be loaded.
class GlyphSource {
 public:
  explicit GlyphSource(const std::string& path);
  ~GlyphSource();
  GlyphSource(const GlyphSource&) = delete;
  GlyphSource& operator=(const GlyphSource&) = delete;

  bool ok() const;
  int pages() const;
  // The unpacked size of page `number`'s (1-based) own content, counted up
  // to past `most` bytes.
  size_t content_bytes(int number, size_t most);
  // Page `number`: its characters in content order, and its height. A blank
  // glyph stands where the file draws a space or begins a new piece of text
  // that doesn't carry on from the last character. Drawing stops after
  // `most_chars` glyphs or at `until`, whichever comes first (see Cut).
  GlyphPage page(int number, size_t most_chars, std::chrono::steady_clock::time_point until);

 private:
  const PdfApi* api_;
  PdfDocument* doc_;
};

// Each of the first `max_pages` pages' plain text as poppler-cpp gives it,
// or nothing when the file can't be opened. Call with the lock held.
// Throws PdfUnavailable when the module can't be loaded.
std::optional<std::vector<std::string>> plain_pages(const std::string& path, int max_pages);

}  // namespace kr::coa::internal

// The module's one entry point.
extern "C" const kr::coa::internal::PdfApi* kr_pdf_api();
