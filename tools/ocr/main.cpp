// Kestrum OCR: the text-recognition helper. It reads one scanned PDF or
// picture and writes what it found into an answer file:
//
//   "Kestrum OCR" [--qr] DOCUMENT ANSWER
//
// The answer is one UTF-8 JSON object, {"text": ..., "links": [...]}: the
// recognised text, its words put back into lines as they sit on the page
// (a wide gap written as three spaces, so table cells survive), and the
// links decoded from QR codes. With --qr only the links are looked for.
// PDF pages are rendered with poppler, words recognised with tesseract
// (English), QR codes decoded with zbar. KR_OCR_THREADS, when set, limits
// tesseract's threads. A picture with more pixels than the reader looks at
// (coa::OCR_MAX_PIXELS, read from its header) is left undecoded, and the
// answer says so in "too_large"; a PDF page that big is rendered smaller.
#include <allheaders.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <zbar.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "coa/layout.h"
#include "coa/ocr.h"

namespace {

constexpr int DPI = 300;
constexpr int MAX_PAGES = 12;

// One page as 8-bit grey, a byte a pixel, rows top to bottom.
struct Gray {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

void quiet(const std::string&, void*) {}

bool is_pdf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[5] = {};
  in.read(head, 5);
  return in.gcount() == 5 && std::memcmp(head, "%PDF-", 5) == 0;
}

// The resolution a page is rendered at: DPI, or less for a page so big
// that DPI would give it more than the pixels looked at.
double page_dpi(const poppler::rectf& box) {
  const double w = std::abs(box.width()) / 72 * DPI, h = std::abs(box.height()) / 72 * DPI;
  const double pixels = w * h;
  if (!(pixels > static_cast<double>(kr::coa::OCR_MAX_PIXELS))) return DPI;
  return DPI * std::sqrt(static_cast<double>(kr::coa::OCR_MAX_PIXELS) / pixels);
}

std::vector<Gray> render_pdf(const std::string& path) {
  std::vector<Gray> out;
  poppler::set_debug_error_function(quiet, nullptr);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc || doc->is_locked()) return out;
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_rgb24);
  const int pages = std::min(doc->pages(), MAX_PAGES);
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::image img = renderer.render_page(page.get(), page_dpi(page->page_rect()), page_dpi(page->page_rect()));
    if (!img.is_valid()) continue;
    Gray g{img.width(), img.height(), {}};
    g.pixels.resize(static_cast<size_t>(g.width) * g.height);
    const char* data = img.const_data();
    for (int y = 0; y < g.height; ++y) {
      const auto* row = reinterpret_cast<const unsigned char*>(data + static_cast<size_t>(y) * img.bytes_per_row());
      for (int x = 0; x < g.width; ++x) {
        const unsigned char* p = row + 3 * x;
        g.pixels[static_cast<size_t>(y) * g.width + x] =
            static_cast<unsigned char>((299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000);
      }
    }
    out.push_back(std::move(g));
  }
  return out;
}

// The picture's size from its header, before anything is decoded: the
// message for one with more pixels than are looked at, else "".
std::string too_many_pixels(const std::string& path) {
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeader(path.c_str(), &format, &w, &h, &bps, &spp, &cmap) != 0) return "";
  const long long pixels = static_cast<long long>(w) * h;
  if (pixels <= kr::coa::OCR_MAX_PIXELS) return "";
  return std::string(kr::coa::PICTURE_TOO_LARGE) + "it is " + std::to_string(w) + " × " + std::to_string(h) +
         " pixels, and at most " + std::to_string(kr::coa::OCR_MAX_PIXELS / 1000000) +
         " million are read. Send a smaller picture, or fill the fields by hand.";
}

std::vector<Gray> read_picture(const std::string& path) {
  std::vector<Gray> out;
  PIX* pix = pixRead(path.c_str());
  if (!pix) return out;
  PIX* gray = pixConvertTo8(pix, 0);
  pixDestroy(&pix);
  if (!gray) return out;
  Gray g{static_cast<int>(pixGetWidth(gray)), static_cast<int>(pixGetHeight(gray)), {}};
  g.pixels.resize(static_cast<size_t>(g.width) * g.height);
  const l_uint32* data = pixGetData(gray);
  const int wpl = pixGetWpl(gray);
  for (int y = 0; y < g.height; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (int x = 0; x < g.width; ++x) g.pixels[static_cast<size_t>(y) * g.width + x] = GET_DATA_BYTE(line, x);
  }
  pixDestroy(&gray);
  out.push_back(std::move(g));
  return out;
}

PIX* to_pix(const Gray& g) {
  PIX* pix = pixCreate(g.width, g.height, 8);
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < g.height; ++y) {
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (int x = 0; x < g.width; ++x) SET_DATA_BYTE(line, x, g.pixels[static_cast<size_t>(y) * g.width + x]);
  }
  pixSetResolution(pix, DPI, DPI);
  return pix;
}

// The page's words with their boxes, put into lines by the reader's own
// page layout.
std::string recognise(tesseract::TessBaseAPI& api, const Gray& g) {
  PIX* pix = to_pix(g);
  api.SetImage(pix);
  api.SetSourceResolution(DPI);
  std::vector<kr::coa::PageWord> words;
  if (api.Recognize(nullptr) == 0) {
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
      do {
        std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
        int l = 0, t = 0, r = 0, b = 0;
        if (!word || !*word.get() || !it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
        words.push_back(kr::coa::PageWord{word.get(), double(l), double(t), double(r - l), double(std::max(b - t, 1))});
      } while (it->Next(tesseract::RIL_WORD));
    }
  }
  api.Clear();
  pixDestroy(&pix);
  std::string text;
  for (const auto& line : kr::coa::page_lines(words)) text += (text.empty() ? "" : "\n") + line;
  return text;
}

std::vector<std::string> qr_links(const Gray& g) {
  std::vector<std::string> links;
  zbar::ImageScanner scanner;
  scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  zbar::Image image(g.width, g.height, "Y800", g.pixels.data(), g.pixels.size());
  scanner.scan(image);
  for (auto sym = image.symbol_begin(); sym != image.symbol_end(); ++sym)
    if (sym->get_type() == zbar::ZBAR_QRCODE) links.push_back(sym->get_data());
  image.set_data(nullptr, 0);
  return links;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool qr_only = false;
  if (!args.empty() && args.front() == "--qr") {
    qr_only = true;
    args.erase(args.begin());
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: \"Kestrum OCR\" [--qr] DOCUMENT ANSWER\n");
    return 2;
  }
  const std::string& document = args[0];
  const std::string& answer = args[1];
  if (const char* threads = std::getenv("KR_OCR_THREADS"); threads && *threads) setenv("OMP_THREAD_LIMIT", threads, 1);

  const bool pdf = is_pdf(document);
  const std::string too_large = pdf ? "" : too_many_pixels(document);
  if (!too_large.empty()) {
    std::ofstream file(answer, std::ios::binary | std::ios::trunc);
    file << nlohmann::json{{"text", ""}, {"links", nlohmann::json::array()}, {"too_large", too_large}}.dump();
    file.close();
    return file ? 0 : 1;
  }
  const std::vector<Gray> pages = pdf ? render_pdf(document) : read_picture(document);
  std::vector<std::string> texts;
  std::vector<std::string> links;
  std::unique_ptr<tesseract::TessBaseAPI> api;
  if (!qr_only) {
    api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, "eng") != 0) api.reset();
  }
  for (const auto& page : pages) {
    if (api) texts.push_back(recognise(*api, page));
    for (auto& link : qr_links(page)) links.push_back(std::move(link));
  }
  if (api) api->End();

  std::string text;
  for (size_t i = 0; i < texts.size(); ++i) text += (i ? "\n" : "") + texts[i];
  nlohmann::json out = {{"text", text}, {"links", links}};
  std::ofstream file(answer, std::ios::binary | std::ios::trunc);
  file << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  file.close();
  return file ? 0 : 1;
}
