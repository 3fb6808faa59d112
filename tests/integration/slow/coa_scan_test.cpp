// The real recognition helper, `kestrum-ocr` as the build ships it, on a
// scan of a certificate the program's own PDF writer made (rendered by
// poppler's own tool): the read hands on the parser's record of the
// recognised text with its confidences lowered.
#include <gtest/gtest.h>

#include "coa/fake_helper.h"
#include "coa/internal/ocr_settings.h"
#include "coa/ocr.h"
#include "coa/parse.h"
#include "coa/reader.h"
#include "core/num.h"
#include "integration/coa_certificate_pdf.h"
#include "support/testing.h"

namespace coa = kr::coa;
namespace t = kr::testing;
using kr::coatest::Shipped;

namespace {

const std::string REAL = std::string(KR_BINARY_DIR) + "/OCR/Kestrum OCR";

}  // namespace

// The certificate the PDF writer makes, rendered as a scan and read through
// the real helper: the parser's record of the recognised text, each
// confidence scaled by 0.85 and rounded to two places, and the values the
// text carries.
TEST(CoaScan, AScannedCertificateGivesTheParsersScaledRecord) {
  Shipped helper("exec '" + REAL + "' \"$@\"");
  t::TempDir work;
  t::write_file(work / "coa.pdf", kr::integration::coa_certificate_pdf());
  // The part of the page that holds the text, at 150 dpi.
  auto r = t::run("pdftoppm -r 150 -gray -png -singlefile -x 0 -y 0 -W 1275 -H 850 '" + (work / "coa.pdf").string() +
                  "' '" + (helper / "scan").string() + "'");
  ASSERT_EQ(r.status, 0);
  // A whole page under the sanitizers on a busy machine may take longer
  // than a reader waits in use.
  kr::coa::internal::set_ocr_timeout(std::chrono::minutes(10));
  auto got = coa::read((helper / "scan.png").string(), "image/png");
  kr::coa::internal::set_ocr_timeout(std::chrono::seconds(coa::OCR_TIMEOUT));
  EXPECT_EQ(got.method, "ocr");
  const coa::FieldRecord parsed = coa::parse(got.text_excerpt);
  ASSERT_EQ(got.fields.size(), parsed.size()) << got.text_excerpt;
  for (const auto& [key, entry] : parsed) {
    const auto* read = got.fields.find(key);
    ASSERT_TRUE(read) << key;
    EXPECT_EQ(read->value, entry.value) << key;
    EXPECT_EQ(read->confidence, kr::num::round(entry.confidence * 0.85, 2)) << key;
    EXPECT_EQ(read->evidence, entry.evidence) << key;
  }
  const std::pair<const char*, coa::FieldValue> carried[] = {
      {"cdmo_lot_number", std::string("2404-117B")}, {"coa_number", std::string("QA-240117")},
      {"coa_date", std::string("2025-03-04")},       {"reviewed_by", std::string("Jane Smith")},
      {"overall_result", std::string("PASS")},       {"purity_pct", 99.31},
  };
  for (const auto& [key, value] : carried) {
    const auto* read = got.fields.find(key);
    ASSERT_TRUE(read) << key << "\n" << got.text_excerpt;
    EXPECT_EQ(read->value, value) << key;
  }
  // 0.85 x 0.85 = 0.7225 and 0.9 x 0.85 = 0.765: rounded as the read does.
  EXPECT_EQ(got.fields.find("cdmo_lot_number")->confidence, 0.72);
  EXPECT_EQ(got.fields.find("coa_number")->confidence, 0.77);
}
