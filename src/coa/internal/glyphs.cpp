/*
 * Forwards PDF calls to a table of functions taken from the separately loaded module. api() loads
 * that module on first use, and GlyphSource pairs the table with one open document, which it
 * closes when destroyed.
 */
#include "coa/internal/glyphs.h"

#include "core/log.h"
#include "platform/library.h"

namespace kr::coa::internal {

namespace {

struct Loaded {
  const PdfApi* api = nullptr;
  std::string why;
};

// The module stays loaded: poppler's settings live until the end.
Loaded load() {
  Loaded l;
  auto entry = reinterpret_cast<const PdfApi* (*)()>(platform::module_entry("kestrum-pdf.so", "kr_pdf_api", l.why));
  if (!entry) return l;
  l.api = entry();
  l.api->start();
  return l;
}

// Called with the lock held.
const PdfApi& api() {
  // The outcome is kept even when loading failed: later calls throw the same reason without trying
  // again, and the warning is logged once.
  static const Loaded loaded = [] {
    Loaded l = load();
    if (!l.api) log::warning("PDF files can't be read: " + l.why);
    return l;
  }();
  if (!loaded.api) throw PdfUnavailable("PDF files can't be read: " + loaded.why);
  return *loaded.api;
}

}  // namespace

std::unique_lock<std::mutex> poppler_lock() {
  // This mutex isn't recursive, so a thread already holding the lock must not ask for it again.
  static std::mutex m;
  return std::unique_lock<std::mutex>(m);
}

// Members are initialised in declaration order, so api_ must stay declared before doc_, whose
// opening uses it.
GlyphSource::GlyphSource(const std::string& path) : api_(&api()), doc_(api_->open(path)) {}

GlyphSource::~GlyphSource() { api_->close(doc_); }

bool GlyphSource::ok() const { return api_->ok(doc_); }

int GlyphSource::pages() const { return api_->pages(doc_); }

size_t GlyphSource::content_bytes(int number, size_t most) { return api_->content_bytes(doc_, number, most); }

GlyphPage GlyphSource::page(int number, size_t most_chars, std::chrono::steady_clock::time_point until) {
  return api_->page(doc_, number, most_chars, until);
}

std::optional<std::vector<std::string>> plain_pages(const std::string& path, int max_pages) {
  return api().plain_pages(path, max_pages);
}

}  // namespace kr::coa::internal
