#include "coa/internal/glyphs.h"

#include <dlfcn.h>

#include <filesystem>

#include "core/log.h"

namespace kr::coa::internal {

namespace {

constexpr const char* kModule = "kestrum-pdf.so";

struct Loaded {
  const PdfApi* api = nullptr;
  std::string why;
};

Loaded load() {
  Loaded l;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    l.why = "the program's own folder is unknown";
    return l;
  }
  for (const auto& path :
       {exe.parent_path() / kModule, exe.parent_path().parent_path() / "lib" / "kestrum" / kModule}) {
    if (!std::filesystem::exists(path, ec)) continue;
    // Never unloaded: poppler's settings live until the end.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* e = ::dlerror();
      l.why = e ? e : path.string() + " could not be loaded";
      continue;
    }
    auto entry = reinterpret_cast<const PdfApi* (*)()>(::dlsym(handle, "kr_pdf_api"));
    if (!entry) {
      l.why = path.string() + " has no entry point";
      continue;
    }
    l.api = entry();
    l.api->start();
    return l;
  }
  if (l.why.empty()) l.why = std::string(kModule) + " was not found beside the program";
  return l;
}

// Called with the lock held.
const PdfApi& api() {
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
  static std::mutex m;
  return std::unique_lock<std::mutex>(m);
}

GlyphSource::GlyphSource(const std::string& path) : api_(&api()), doc_(api_->open(path)) {}

GlyphSource::~GlyphSource() { api_->close(doc_); }

bool GlyphSource::ok() const { return api_->ok(doc_); }

int GlyphSource::pages() const { return api_->pages(doc_); }

GlyphPage GlyphSource::page(int number) { return api_->page(doc_, number); }

std::optional<std::vector<std::string>> plain_pages(const std::string& path, int max_pages) {
  return api().plain_pages(path, max_pages);
}

}  // namespace kr::coa::internal
