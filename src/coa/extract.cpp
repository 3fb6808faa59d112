/*
 * Picks a way of reading by extension or MIME type and returns the text with the way it was had.
 * extract_text hands PDFs to read_pdf, which weighs the PDF's own text per page against recognised
 * text, and pictures to read_picture. Both judge a text by its trimmed length but return it
 * untrimmed. The tests in read_pdf form a ladder: each relies on the ones above it having failed,
 * so their order matters.
 */
#include "coa/extract.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "coa/clean.h"
#include "coa/ocr.h"
#include "coa/pdf_text.h"
#include "core/text.h"

namespace kr::coa {

namespace {

constexpr size_t MIN_CHARS = 20;  // the fewest characters that count as read
constexpr size_t OCR_WINS = 2;    // recognised text must be more than this many times as long
constexpr std::array<const char*, 7> PICTURE_EXTENSIONS = {".png", ".jpg", ".jpeg", ".webp", ".gif", ".tif", ".tiff"};

constexpr const char* LITTLE_TEXT = "This looks like a scan and OCR found little text. Fill the fields by hand.";
constexpr const char* NO_TEXT_LAYER = "This PDF has no text of its own (it's a scan or drawn as shapes). ";
constexpr const char* NOTHING_IN_IMAGE = "OCR found no readable text in this image.";
constexpr const char* OTHER_FILE = "This file type cannot be read for text.";

// The last dot of the file name and what follows, lower-cased, when
// something other than dots comes before it.
std::string extension(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  // A name with only dots before its last dot has no extension: ".pdf" gives "", "a.PDF" gives
  // ".pdf". A name of dots alone ends here too, as npos is past any position.
  if (name.find_first_not_of('.') >= dot) return "";
  return text::lower(name.substr(dot));
}

size_t trimmed_length(const std::string& s) { return text::length(text::strip(s)); }

Extracted read_pdf(const std::string& path) {
  auto [text, pages] = pdf_text(path);
  const size_t n = trimmed_length(text);
  // Counting at least one page keeps both per-page thresholds above zero when no pages were
  // reported.
  const size_t p = static_cast<size_t>(std::max(pages, 1));
  // For two pages the thresholds are 500 and 80 characters: 600 are taken at once, 300 are
  // recognised as well, and 50 count as a scan.
  if (!text.empty() && (n >= THIN_CHARS_PER_PAGE * p || !ocr_available()) && n >= MIN_CHARS)
    return {text, "text", std::nullopt};
  // Without recognition the test above fails only below 20 characters, which is also below the 40
  // needed here, so this branch can call ocr_read without asking again.
  if (!text.empty() && n >= SPARSE_CHARS_PER_PAGE * p) {
    // Reached only when recognition is here: thin text, recognised as well.
    std::string ocr = ocr_fix(ocr_read(path));
    if (!ocr.empty() && trimmed_length(ocr) > OCR_WINS * n) return {ocr, "ocr", std::nullopt};
    return {text, "text", std::nullopt};
  }
  if (ocr_available()) {
    std::string ocr = ocr_fix(ocr_read(path));
    if (!ocr.empty() && trimmed_length(ocr) >= MIN_CHARS) return {ocr, "ocr", std::nullopt};
    // Recognition gave fewer than 20 characters, so even a scrap of the PDF's own text is
    // preferred, with the note.
    if (!text.empty()) return {text, "text", LITTLE_TEXT};
    return {"", "none", LITTLE_TEXT};
  }
  if (!text.empty() && n >= MIN_CHARS) return {text, "text", std::nullopt};
  return {"", "none", NO_TEXT_LAYER + missing_ocr("it")};
}

Extracted read_picture(const std::string& path) {
  if (!ocr_available()) return {"", "none", missing_ocr("a photo")};
  // Cleaning comes first because ocr_fix looks for whole words: "0 x y t o c i n" must become
  // "0xytocin" before its zero can become an O.
  std::string text = ocr_fix(clean_text(ocr_read(path)));
  if (!text.empty() && trimmed_length(text) >= MIN_CHARS) return {text, "ocr", std::nullopt};
  return {"", "none", NOTHING_IN_IMAGE};
}

}  // namespace

Extracted extract_text(const std::string& path, const std::string& mime) {
  const std::string ext = extension(path);
  // Either sign is enough, and PDF is tested first: a ".pdf" sent as image/png is still read as a
  // PDF.
  if (ext == ".pdf" || mime == "application/pdf") return read_pdf(path);
  const bool picture = std::find(PICTURE_EXTENSIONS.begin(), PICTURE_EXTENSIONS.end(), ext) != PICTURE_EXTENSIONS.end();
  if (picture || text::starts_with(mime, "image/")) return read_picture(path);
  return {"", "none", OTHER_FILE};
}

}  // namespace kr::coa
