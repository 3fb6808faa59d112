// The PDF reading module: the one part of the program that links poppler,
// loaded the first time a PDF is read (coa/internal/glyphs.h).
#include <GfxFont.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <Object.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <goo/GooString.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>

#include "coa/internal/glyphs.h"

namespace kr::coa::internal {

namespace {

void silent(ErrorCategory, Goffset, const char*) {}
void silent_cpp(const std::string&, void*) {}

// UTF-8 of a code point known to be usable (the module links nothing of
// the program's own).
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point, or nothing for one that can't stand in text (a
// surrogate, zero, or beyond Unicode).
bool usable(unsigned cp) { return cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// The valid UTF-8 sequences of `s`; bytes that don't decode are dropped.
std::string valid_only(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      ++i;
      continue;
    }
    unsigned cp = len == 1 ? b : b & (0x7F >> len);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && cp >= least[len] && usable(cp)) {
      out.append(s, i, len);
      i += len;
    } else {
      ++i;
    }
  }
  return out;
}

// Records each character drawn with its text, angle and loose box, in
// device space at 72 dpi with y growing up the (turned) page.
class GlyphDev : public OutputDev {
 public:
  std::vector<Glyph> glyphs;
  double height = 0;
  size_t most = 0;    // the characters kept at most
  bool over = false;  // the page drew more than that

  bool upsideDown() override { return false; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return false; }
  bool needNonText() override { return false; }
  void startPage(int, GfxState* state, XRef*) override {
    if (state) height = state->getPageHeight();
  }
  void beginTextObject(GfxState*) override { moved_ = true; }
  void updateTextMat(GfxState*) override { moved_ = true; }
  void updateTextPos(GfxState*) override { moved_ = true; }

  void drawChar(GfxState* state, double x, double y, double dx, double dy, double, double, CharCode code, int nBytes,
                const Unicode* u, int uLen) override {
    // Two glyphs may be kept for one character drawn (a word break and it).
    if (glyphs.size() + 2 > most) {
      over = true;
      return;
    }
    std::string txt;
    for (int k = 0; k < uLen; ++k)
      if (usable(u[k])) append_utf8(txt, u[k]);

    const double* ctm = state->getCTM();
    const double* tm = state->getTextMat();
    const double bx = tm[0] * ctm[0] + tm[1] * ctm[2];
    const double by = tm[0] * ctm[1] + tm[1] * ctm[3];
    double angle = (bx == 0 && by == 0) ? 0 : std::atan2(by, bx);
    if (angle < 0) angle += 2 * std::numbers::pi;

    // The advance without character and word spacing: the glyph's own width.
    const bool space = nBytes == 1 && code == 32;
    const double extra = (state->getCharSpace() + (space ? state->getWordSpace() : 0)) * state->getHorizScaling();
    double ex = 0, ey = 0;
    state->textTransformDelta(extra, 0, &ex, &ey);
    double ax = 0, ay = 0;
    state->transformDelta(dx - ex, dy - ey, &ax, &ay);
    // One font-size unit up the glyph, in device space.
    double tux = 0, tuy = 0, ux = 0, uy = 0;
    state->textTransformDelta(0, state->getFontSize(), &tux, &tuy);
    state->transformDelta(tux, tuy, &ux, &uy);
    double ox = 0, oy = 0;
    state->transform(x, y, &ox, &oy);

    const auto& font = state->getFont();
    const double ascent = font ? font->getAscent() : 0.95;
    const double descent = font ? font->getDescent() : -0.35;
    const double xs[] = {ox + descent * ux, ox + ascent * ux, ox + ax + descent * ux, ox + ax + ascent * ux};
    const double ys[] = {oy + descent * uy, oy + ascent * uy, oy + ay + descent * uy, oy + ay + ascent * uy};

    // A new piece of text that doesn't carry on from the last character
    // (another place, or the same word drawn again) ends the word before.
    const double unit = std::hypot(ux, uy);
    if (moved_ && have_last_ && std::hypot(ox - last_x_, oy - last_y_) > 0.5 * unit)
      glyphs.push_back(Glyph{"", angle, ox, oy, ox, oy});
    moved_ = false;

    glyphs.push_back(Glyph{std::move(txt), angle, *std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
                           *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4)});
    last_x_ = ox + ax;
    last_y_ = oy + ay;
    have_last_ = true;
  }

 private:
  bool moved_ = true;
  bool have_last_ = false;
  double last_x_ = 0, last_y_ = 0;
};

void start_poppler() {
  // Kept for the life of the process, so poppler-cpp's documents coming and
  // going never tear the shared settings down.
  static GlobalParamsIniter settings(silent);
  setErrorCallback(silent);
  poppler::set_debug_error_function(silent_cpp, nullptr);
}

}  // namespace

struct PdfDocument {
  std::unique_ptr<PDFDoc> pdf;
};

namespace {

PdfDocument* open_doc(const std::string& path) {
  auto doc = std::make_unique<PdfDocument>();
  doc->pdf = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
  return doc.release();
}

void close_doc(PdfDocument* doc) { delete doc; }

bool doc_ok(const PdfDocument* doc) { return doc->pdf && doc->pdf->isOk(); }

int doc_pages(const PdfDocument* doc) { return doc_ok(doc) ? doc->pdf->getNumPages() : 0; }

// What the drawing of one page looks at between operators: past the
// characters kept or the time allowed, poppler stops drawing.
struct Watch {
  const GlyphDev* dev;
  std::chrono::steady_clock::time_point until;
  bool late = false;
};

bool stop_drawing(void* data) {
  auto* w = static_cast<Watch*>(data);
  if (std::chrono::steady_clock::now() >= w->until) w->late = true;
  return w->late || w->dev->over;
}

GlyphPage doc_page(PdfDocument* doc, int number, size_t most_chars, std::chrono::steady_clock::time_point until) {
  GlyphDev dev;
  dev.most = most_chars;
  Watch watch{&dev, until};
  doc->pdf->displayPage(&dev, number, 72, 72, 0, false, true, false, stop_drawing, &watch);
  GlyphPage out{std::move(dev.glyphs), dev.height};
  out.cut = dev.over ? GlyphPage::Cut::chars : watch.late ? GlyphPage::Cut::time : GlyphPage::Cut::none;
  return out;
}

// The bytes of one stream once its filters are undone, counted up to past
// `most`.
size_t unpacked(Stream* str, size_t most) {
  if (!str) return 0;
  str->reset();
  unsigned char buf[65536];
  size_t total = 0;
  for (int got; total <= most && (got = str->doGetChars(sizeof buf, buf)) > 0;) total += static_cast<size_t>(got);
  str->close();
  return total;
}

size_t doc_content_bytes(PdfDocument* doc, int number, size_t most) {
  Page* page = doc->pdf->getPage(number);
  if (!page) return 0;
  Object contents = page->getContents();
  if (contents.isStream()) return unpacked(contents.getStream(), most);
  size_t total = 0;
  if (contents.isArray())
    for (int i = 0; i < contents.arrayGetLength() && total <= most; ++i) {
      Object part = contents.arrayGet(i);
      if (part.isStream()) total += unpacked(part.getStream(), most - std::min(total, most));
    }
  return total;
}

std::optional<std::vector<std::string>> plain_text_pages(const std::string& path, int max_pages) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc || doc->is_locked()) return std::nullopt;
  std::vector<std::string> out;
  const int k = std::min(doc->pages(), max_pages);
  for (int i = 0; i < k; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) {
      out.emplace_back();
      continue;
    }
    const auto bytes = page->text().to_utf8();
    out.push_back(valid_only(std::string(bytes.begin(), bytes.end())));
  }
  return out;
}

}  // namespace

}  // namespace kr::coa::internal

extern "C" __attribute__((visibility("default"))) const kr::coa::internal::PdfApi* kr_pdf_api() {
  using namespace kr::coa::internal;
  static const PdfApi api{start_poppler, open_doc,          close_doc, doc_ok,
                          doc_pages,     doc_content_bytes, doc_page,  plain_text_pages};
  return &api;
}
