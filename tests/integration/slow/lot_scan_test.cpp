// A scanned certificate (a picture, no text layer) held from the new-lot
// page and read by the real recognition helper in the background, through
// the real server: the form opens proposed from what the helper read.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "app/app.h"
#include "coa/raw_pdf.h"
#include "core/json.h"
#include "integration/as_person.h"
#include "support/testing.h"

namespace kr::integration {
namespace {

namespace t = kr::testing;

// A page of certificate wording rendered at 150 dpi as a grey PNG by
// poppler's own tool: a scan without a text layer.
std::string scan_png(const t::TempDir& dir) {
  coatest::RawPage page;
  double y = 792 - 90;
  for (const char* line : {"Certificate of Analysis", "Sample Name: BPC-157", "Peptide Purity (HPLC): 99.5%",
                           "Lot Number: KX-2291", "Approved by: Quality Control"}) {
    page.texts.push_back({72, y, line, 18});
    y -= 36;
  }
  t::write_file(dir / "page.pdf", coatest::raw_pdf({page}));
  auto r = t::run("pdftoppm -r 150 -gray -png -singlefile '" + (dir / "page.pdf").string() + "' '" +
                  (dir / "page").string() + "'");
  EXPECT_EQ(r.status, 0);
  return t::read_file(dir / "page.png");
}

TEST(LotFromScan, TheHelperReadsTheScanAndTheFormOpensProposed) {
  AppServer s([](web::App& app) {
    every_page(app);
    draw_as_json(app, {"pre", "staged", "filename"});
  });
  Browser b = browser(s, make_user("olive", "owner"));
  t::TempDir work;
  const std::string png = scan_png(work);
  const std::string boundary = "kr-scan-boundary";
  const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" + CODE +
                           "\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"document\"; filename=\"scan.png\"\r\n"
                           "Content-Type: image/png\r\n\r\n" +
                           png + "\r\n--" + boundary + "--\r\n";
  auto r = b.post_body("/lots/new/coa", body, "multipart/form-data; boundary=" + boundary);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 302) << r->body;
  const std::string form_url = r->get_header_value("Location");
  ASSERT_NE(form_url.find("?coa=held"), std::string::npos) << form_url;
  // The still-reading page answers until the helper is done.
  nlohmann::ordered_json form;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(8);
  while (std::chrono::steady_clock::now() < until) {
    auto page = b.get(form_url);
    ASSERT_TRUE(page);
    form = json::parse(page->body).value_or(nlohmann::ordered_json::object());
    if (form["template"] != "coa_reading.html") break;
    EXPECT_EQ(form["filename"], "scan.png");
  }
  ASSERT_EQ(form["template"], "lot_form.html");
  EXPECT_EQ(form["staged"]["filename"], "scan.png");
  EXPECT_EQ(form["pre"]["purity_pct"], 99.5) << form.dump();
}

}  // namespace
}  // namespace kr::integration
