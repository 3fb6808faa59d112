// The real recognition helper, `kestrum-ocr` as the build ships it, on
// scans the tests render: certificate wording written as a PDF and rendered
// by poppler, with a QR code holding a result link.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <cstdio>

#include "coa/fake_helper.h"
#include "coa/ocr.h"
#include "coa/raw_pdf.h"
#include "coa/reader.h"
#include "core/json.h"
#include "support/images.h"
#include "support/testing.h"

namespace coa = kr::coa;
namespace t = kr::testing;
using kr::coatest::raw_pdf;
using kr::coatest::RawImage;
using kr::coatest::RawPage;
using kr::coatest::Shipped;

namespace {

const std::string REAL = std::string(KR_BINARY_DIR) + "/OCR/Kestrum OCR";
// A letter page of wording with the QR code of `link` drawn below it,
// rendered at 150 dpi in grey by poppler's own tool (in a process of its
// own).
struct Scan {
  int width = 0, height = 0;
  std::string gray;  // a byte a pixel, rows top to bottom
};

Scan render_scan(const t::TempDir& dir, const std::string& link) {
  RawPage page;
  double y = 792 - 90;
  for (const char* line :
       {"Certificate of Analysis", "Peptide Purity: 99.5%", "Lot Number: KX-2291", "Approved by: Quality Control"}) {
    page.texts.push_back({72, y, line, 18});
    y -= 36;
  }
  QRcode* qr = QRcode_encodeString(link.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  const double module = 3, left = 72, top = 792 - 320;
  for (int my = 0; my < qr->width; ++my)
    for (int mx = 0; mx < qr->width; ++mx)
      if (qr->data[my * qr->width + mx] & 1)
        page.boxes.push_back({left + mx * module, top - (my + 1) * module, module, module});
  QRcode_free(qr);
  t::write_file(dir / "page.pdf", raw_pdf({page}));
  auto r = t::run("pdftoppm -r 150 -gray -singlefile '" + (dir / "page.pdf").string() + "' '" +
                  (dir / "page").string() + "'");
  EXPECT_EQ(r.status, 0);
  // A binary PGM: "P5", width, height, 255, one blank, then the pixels.
  const std::string pgm = t::read_file(dir / "page.pgm");
  Scan scan;
  int max = 0, used = 0;
  std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &scan.width, &scan.height, &max, &used);
  scan.gray = pgm.substr(used + 1);
  EXPECT_EQ(scan.gray.size(), static_cast<size_t>(scan.width) * scan.height);
  return scan;
}

std::string scan_png(const t::TempDir& dir, const std::string& link) {
  Scan scan = render_scan(dir, link);
  return t::make_png({.width = static_cast<uint32_t>(scan.width),
                      .height = static_cast<uint32_t>(scan.height),
                      .color_type = 0,
                      .pixels = scan.gray});
}

// A scan saved as a PDF without a text layer: the picture across the page.
std::string scan_pdf(const t::TempDir& dir, const std::string& link) {
  Scan scan = render_scan(dir, link);
  return raw_pdf({RawPage{{}, 0, {RawImage{scan.width, scan.height, scan.gray, 0, 0, 612, 792}}}});
}

}  // namespace

TEST(RealHelper, ReadsWordsAndTheQrCode) {
  t::TempDir dir;
  const std::string link = "https://lab.example/results/88213";
  t::write_file(dir / "scan.png", scan_png(dir, link));
  for (const std::string flag : {"", "--qr "}) {
    auto r = t::run("'" + REAL + "' " + flag + "'" + (dir / "scan.png").string() + "' '" +
                    (dir / "answer.json").string() + "'");
    auto answer = kr::json::parse(t::read_file(dir / "answer.json"));
    ASSERT_TRUE(answer) << flag;
    EXPECT_EQ((*answer)["links"], nlohmann::ordered_json({link})) << flag;
    const std::string text = (*answer)["text"];
    if (flag.empty()) {
      EXPECT_NE(text.find("Certificate of Analysis"), std::string::npos) << text;
      EXPECT_NE(text.find("Peptide Purity: 99.5%"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, "");
    }
  }
}

TEST(RealHelper, TheReadRunsItOnceForTextAndLink) {
  Shipped helper("exec '" + REAL + "' \"$@\"");
  t::TempDir work;
  t::write_file(helper / "scan.png", scan_png(work, "https://lab.example/results/88213"));
  auto r = coa::read((helper / "scan.png").string(), "image/png");
  EXPECT_EQ(r.method, "ocr");
  EXPECT_NE(r.text_excerpt.find("Peptide Purity"), std::string::npos) << r.text_excerpt;
  EXPECT_TRUE(r.is_coa);
  const auto* link = r.fields.find("verify_url");
  ASSERT_TRUE(link);
  EXPECT_EQ(std::get<std::string>(link->value), "https://lab.example/results/88213");
  EXPECT_EQ(link->confidence, 0.95);
  EXPECT_EQ(link->evidence, "QR code printed on the COA");
  EXPECT_EQ(helper.runs(), 1);
  EXPECT_EQ(helper.answer_files_left(), 0);
}

TEST(RealHelper, AScannedPdfWithAGeneralLink) {
  Shipped helper("exec '" + REAL + "' \"$@\"");
  t::TempDir work;
  t::write_file(helper / "scan.pdf", scan_pdf(work, "https://lab2.example:8443/search"));
  auto r = coa::read((helper / "scan.pdf").string(), "application/pdf");
  EXPECT_EQ(r.method, "ocr");
  EXPECT_NE(r.text_excerpt.find("Certificate of Analysis"), std::string::npos) << r.text_excerpt;
  const auto* link = r.fields.find("verify_url");
  ASSERT_TRUE(link);
  EXPECT_EQ(std::get<std::string>(link->value), "https://lab2.example:8443/search");
  EXPECT_EQ(link->confidence, 0.5);
  EXPECT_EQ(link->evidence, "QR code printed on the COA (the lab's general search page, not this result)");
  EXPECT_EQ(helper.runs(), 1);
}

TEST(RealHelper, APictureOfTooManyPixelsIsLeftUndecoded) {
  Shipped helper("exec '" + REAL + "' \"$@\"");
  // The header says 20000 x 20000 grey pixels; decoding them would take
  // 400 MB before recognition began.
  t::write_file(helper / "huge.png", std::string(t::PNG_SIGNATURE) + t::png_chunk("IHDR", t::ihdr(20000, 20000, 8, 0)) +
                                         t::png_chunk("IDAT", "x") + t::png_chunk("IEND", ""));
  auto r = coa::read((helper / "huge.png").string(), "image/png");
  EXPECT_TRUE(r.too_large);
  EXPECT_EQ(r.method, "none");
  EXPECT_EQ(r.note,
            "This picture is too large to read: it is 20000 × 20000 pixels, and at most 50 million are read. "
            "Send a smaller picture, or fill the fields by hand.");
  EXPECT_EQ(helper.runs(), 1) << "no QR look after it";
}

TEST(RealHelper, AHugePageIsRenderedAtALowerResolution) {
  // 200 inches square: 3.6 billion pixels at 300 dpi, about 35 dpi within
  // the bound, where letters 400 points high are still read.
  RawPage page;
  page.texts.push_back({400, 13000, "Certificate", 400});
  std::string pdf = raw_pdf({page});
  const std::string box = "/MediaBox [0 0 612 792]";
  pdf.replace(pdf.find(box), box.size(), "/MediaBox [0 0 14400 14400]");
  Shipped helper("exec '" + REAL + "' \"$@\"");
  t::write_file(helper / "huge.pdf", pdf);
  EXPECT_NE(coa::ocr_read((helper / "huge.pdf").string()).find("Certificate"), std::string::npos);
}
