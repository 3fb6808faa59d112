// The lab-link scan through the real server and the real recognition
// helper, on QR codes the program's own encoder drew into a PNG and into a
// one-page PDF: which certificates are read, and which QR texts become a
// lot's lab link.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "coa/fake_helper.h"
#include "core/clock.h"
#include "core/json.h"
#include "files/files.h"
#include "integration/as_person.h"
#include "pdfdoc/document.h"
#include "qr/qr.h"
#include "support/images.h"
#include "support/testing.h"

namespace kr::integration {
namespace {

namespace fs = std::filesystem;
namespace t = kr::testing;
using nlohmann::ordered_json;

// The path has a space in it, so the test puts it in single quotes when it builds the shell
// command; unquoted, the shell would split it into two words.
const std::string REAL = std::string(KR_BINARY_DIR) + "/OCR/Kestrum OCR";

// The code of `text` as a grey PNG, 6 pixels a module, 4 modules of
// quiet zone.
std::string qr_png(const std::string& text) {
  // The matrix is square with a true cell for a dark module, so its one size serves as both width
  // and height.
  const auto m = qr::matrix(text);
  // The border counts on both sides: a code of 21 modules gives (21 + 8) * 6 = 174 pixels a side.
  const int module = 6, border = 4, side = (static_cast<int>(m.size()) + 2 * border) * module;
  // Starting from white leaves the quiet zone ready, and the loops below only have to blacken dark
  // modules. Color type 0 further down is grey, one byte a pixel, which is why the buffer holds
  // side * side bytes.
  std::string pixels(static_cast<size_t>(side) * side, '\xff');
  for (size_t y = 0; y < m.size(); ++y)
    for (size_t x = 0; x < m.size(); ++x)
      if (m[y][x])
        for (int dy = 0; dy < module; ++dy)
          for (int dx = 0; dx < module; ++dx)
            pixels[static_cast<size_t>((border + y) * module + dy) * side + (border + x) * module + dx] = '\0';
  return t::make_png(
      {.width = static_cast<uint32_t>(side), .height = static_cast<uint32_t>(side), .color_type = 0, .pixels = pixels});
}

// A certificate page with a heading and the code of `text` drawn as boxes.
std::string qr_pdf(const std::string& text) {
  pdfdoc::Document doc;
  doc.page();
  doc.text(72, 80, "Certificate of Analysis", {.size = 16});
  const auto m = qr::matrix(text);
  // Modules are 4 units wide and laid edge to edge, so neighbouring dark ones join without gaps.
  // The blank page around them is the quiet zone, which the heading at 80 must stay clear of.
  const double module = 4, left = 72, top = 120;
  for (size_t y = 0; y < m.size(); ++y)
    for (size_t x = 0; x < m.size(); ++x)
      if (m[y][x]) doc.rect(left + x * module, top + y * module, module, module, pdfdoc::Rgb{});
  return doc.bytes();
}

// Puts the file in the store and then its row in the table. The stored name is relative to the
// store root, and the upload time and published flag are what the test varies to decide which
// certificate of a lot wins.
void certificate(const std::string& lot, const std::string& name, const std::string& body, const std::string& when,
                 int published = 0) {
  const std::string stored_name = "lot-" + lot + "/" + name;
  fs::create_directories(files::roots()->store / ("lot-" + lot));
  std::ofstream(files::roots()->store / stored_name, std::ios::binary) << body;
  run("INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, uploaded_at, published) VALUES (?, "
      "'COA', ?, ?, ?, ?, ?)",
      {Value(lot), Value(name), Value(stored_name), Value(name.ends_with(".pdf") ? "application/pdf" : "image/png"),
       Value(when), Value(published)});
}

TEST(CoaLinkScanRead, TheNewestCodeOfEachLotGivesItsLinkWhenItIsAWebAddress) {
  // The wrapper script hands its arguments on unchanged to the built helper, so recognition is
  // real while the test can still count the runs.
  coatest::Shipped helper("exec '" + REAL + "' \"$@\"");
  AppServer s([](web::App& app) {
    every_page(app);
    draw_as_json(app, {"link_scan"});
  });
  run("INSERT INTO products (sku, product_name) VALUES ('P', 'Product P')");
  for (const char* id : {"A", "B", "C", "D"})
    run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES (?, 'P', 5, 'Available')", {Value(id)});
  // Lot A has two unpublished files, so the later upload wins. Lot B's published file wins
  // although its draft is three months newer. C and D have one file each, with a text that must
  // not become a link.
  certificate("A", "a-old.png", qr_png("https://lab.example/r/A-old"), "2026-01-01T10:00:00");
  certificate("A", "a-new.pdf", qr_pdf("https://lab.example/r/A-1?k=9"), "2026-03-01T10:00:00");
  certificate("B", "b-published.png", qr_png("lab.example/r/B-2"), "2026-01-01T10:00:00", 1);
  certificate("B", "b-draft.png", qr_png("https://lab.example/r/B-draft"), "2026-04-01T10:00:00");
  certificate("C", "c.png", qr_png("Lot C passed every test"), "2026-01-01T10:00:00");
  certificate("D", "d.pdf", qr_pdf("https://lab.example/r/D 4"), "2026-01-01T10:00:00");
  Browser owner = browser(s, make_user("olive", "owner"));

  ASSERT_EQ(send(owner, "/coa/find-links")->status, 302);
  ordered_json scan;
  // The helper under the sanitizers on a busy machine is slow; this only
  // bounds a hang.
  for (int i = 0; i < 6000; ++i) {
    // The request above only starts the scan, which goes on in the background, so the page is
    // asked until it reports the end. 6000 rounds of 50 ms allow at least five minutes.
    scan = (*json::parse(owner.get("/coa")->body))["link_scan"];
    if (scan["running"] == false) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(scan, ordered_json::parse(R"({"running":false,"done":5,"total":5,"found":2})"));
  EXPECT_EQ(helper.runs(), 4) << "A's older and B's unpublished certificates are not read";

  auto link = [](const char* lot) {
    // COALESCE makes a NULL link read as empty, so the checks on C and D don't depend on which of
    // the two is stored.
    return scalar("SELECT COALESCE(verify_url, '') FROM coa WHERE lot_id = ?", {Value(lot)}).text_or_empty();
  };
  EXPECT_EQ(link("A"), "https://lab.example/r/A-1?k=9");
  EXPECT_EQ(link("B"), "https://lab.example/r/B-2") << "a link without a scheme gets https";
  EXPECT_EQ(link("C"), "") << "plain text is not a link";
  EXPECT_EQ(link("D"), "") << "a link with a space is not stored";
  // The log names the file, which shows that A's link came from the newer PDF.
  EXPECT_EQ(scalar("SELECT reconciliation_log FROM coa WHERE lot_id = 'A'").str(),
            "Lab link read from the QR code on a-new.pdf on " + clock::today() +
                ": Lab verify link = https://lab.example/r/A-1?k=9");
  // Finding a link must not leave a report row behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coa_reports").as_int(), 0);
}

}  // namespace
}  // namespace kr::integration
