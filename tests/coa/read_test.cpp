// The COA read: recognised confidences lowered half-even, the verify link,
// when the QR look runs (and the links cache after a read that skipped it),
// the excerpt, and the result as `kestrum-dev coa read` prints it.
#include <gtest/gtest.h>

#include "coa/internal/read_with.h"
#include "coa/ocr.h"
#include "core/json.h"
#include "core/text.h"
#include "fake_helper.h"
#include "raw_pdf.h"

namespace read_test {

namespace coa = kr::coa;
namespace t = kr::testing;
using kr::coatest::COPY_ANSWER;
using kr::coatest::raw_pdf;
using kr::coatest::RawPage;
using kr::coatest::Shipped;

namespace {

const std::string DEV = std::string(KR_BINARY_DIR) + "/kestrum-dev";
std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

// A parser that proposes four fields at the given confidences and counts
// its calls.
struct FourFields {
  int calls = 0;
  coa::FieldRecord operator()(const std::string& text) {
    EXPECT_FALSE(text.empty());
    ++calls;
    coa::FieldRecord r;
    r.put("purity_pct", coa::FieldValue{99.5}, 0.5, "Purity 99.5");
    r.put("tested_mg", coa::FieldValue{10.1}, 0.7, "10.1 mg");
    r.put("cdmo_lot_number", coa::FieldValue{std::string("AB-1")}, 0.9, "Lot AB-1");
    r.put("overall_result", coa::FieldValue{std::string("PASS")}, 0.95, "Pass");
    return r;
  }
};

std::vector<double> confidences(const coa::ReadResult& r) {
  std::vector<double> out;
  for (const auto& [key, entry] : r.fields) out.push_back(entry.confidence);
  return out;
}

std::string answer_with(const std::string& text, const std::string& link) {
  return nlohmann::ordered_json{{"text", text}, {"links", {link}}}.dump();
}

}  // namespace

TEST(CoaRead, RecognisedConfidencesAndTheVerifyLink) {
  Shipped helper(COPY_ANSWER);
  helper.answer(answer_with("Certificate of Analysis, purity by HPLC", "https://lab.example/r/4411"));
  FourFields parser;
  auto r = coa::internal::read_with((helper / "scan.png").string(), "image/png", std::ref(parser));
  EXPECT_EQ(r.method, "ocr");
  EXPECT_EQ(parser.calls, 1);
  EXPECT_EQ(helper.runs(), 1) << "the text read's links serve the QR look";
  EXPECT_EQ(confidences(r), (std::vector<double>{0.42, 0.59, 0.77, 0.81, 0.95}));
  const auto* link = r.fields.find("verify_url");
  ASSERT_TRUE(link);
  EXPECT_EQ(std::get<std::string>(link->value), "https://lab.example/r/4411");
  EXPECT_EQ(link->evidence, "QR code printed on the COA");
  EXPECT_TRUE(r.is_coa);
  EXPECT_EQ(r.coa_hits.back(), "extracted purity + content/lot");

  // A link whose only digits are in its host and port: 0.5, the long evidence.
  helper.answer(answer_with("Certificate of Analysis, purity by HPLC", "https://lab2.example:8443/search"));
  r = coa::internal::read_with((helper / "scan.png").string(), "image/png", std::ref(parser));
  link = r.fields.find("verify_url");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->confidence, 0.5);
  EXPECT_EQ(link->evidence, "QR code printed on the COA (the lab's general search page, not this result)");

  // A link of 1500 characters keeps 1000; a digit at 1200 still counts.
  const std::string long_link = "https://lab.example/q?" + std::string(1177, 'a') + "7" + std::string(300, 'b');
  helper.answer(answer_with("Certificate of Analysis, purity by HPLC", long_link));
  r = coa::read((helper / "scan.png").string(), "image/png");
  link = r.fields.find("verify_url");
  ASSERT_TRUE(link);
  EXPECT_EQ(std::get<std::string>(link->value), long_link.substr(0, 1000));
  EXPECT_EQ(link->confidence, 0.95);
}

TEST(CoaRead, OwnTextKeepsConfidencesAndTheExcerptIsCut) {
  Shipped helper(COPY_ANSWER);
  helper.answer(R"({"text": "", "links": []})");
  RawPage page;
  for (int i = 0; i < 50; ++i)
    page.texts.push_back({20, 780.0 - 15 * i, "Certificate of Analysis line " + std::to_string(i) + " net content", 8});
  t::write_file(helper / "coa.pdf", raw_pdf({page}));
  FourFields parser;
  auto r = coa::internal::read_with((helper / "coa.pdf").string(), "", std::ref(parser));
  EXPECT_EQ(r.method, "text");
  EXPECT_EQ(confidences(r), (std::vector<double>{0.5, 0.7, 0.9, 0.95}));
  EXPECT_GT(r.char_count, 2000);
  EXPECT_EQ(kr::text::length(r.text_excerpt), 2000u);
  EXPECT_EQ(helper.runs(), 1);
  EXPECT_EQ(helper.args().substr(0, 5), "--qr\n");

  // A recognised picture of 5000 characters: all counted, 2000 kept.
  helper.answer(R"({"text": ")" + std::string(5000, 'y') + R"("})");
  r = coa::read((helper / "photo.jpg").string(), "");
  EXPECT_EQ(r.char_count, 5000);
  EXPECT_EQ(r.text_excerpt, std::string(2000, 'y'));
}

TEST(CoaRead, WhenTheQrLookRuns) {
  Shipped helper(COPY_ANSWER);
  helper.answer(answer_with("", "https://lab.example/r/1"));
  int parsed = 0;
  auto parser = [&](const std::string&) {
    ++parsed;
    return coa::FieldRecord{};
  };
  // Recorded as a picture, nothing recognised: the link is the only field.
  auto r = coa::internal::read_with((helper / "scan").string(), "image/png", parser);
  EXPECT_EQ(r.method, "none");
  EXPECT_EQ(r.note, "OCR found no readable text in this image.");
  ASSERT_EQ(r.fields.size(), 1u);
  EXPECT_TRUE(r.fields.has("verify_url"));
  EXPECT_EQ(helper.runs(), 1);
  EXPECT_EQ(parsed, 0);

  // A picture given without a MIME type, nothing recognised: no QR look,
  // and the links that run decoded don't wait for a later one.
  r = coa::read((helper / "scan.png").string(), "");
  EXPECT_TRUE(r.fields.empty());
  EXPECT_EQ(helper.runs(), 2);
  EXPECT_FALSE(coa::take_links((helper / "scan.png").string()));
  EXPECT_EQ(coa::qr_link((helper / "scan.png").string()), "https://lab.example/r/1");
  EXPECT_EQ(helper.runs(), 3);
  EXPECT_EQ(helper.args().substr(0, 5), "--qr\n");

  // A name ending in .PDF, no MIME type, no text: still looked at.
  t::write_file(helper / "SCAN.PDF", "not really a pdf");
  r = coa::read((helper / "SCAN.PDF").string(), "");
  EXPECT_TRUE(r.fields.has("verify_url"));
}

TEST(CoaRead, DevToolPrintsTheResultInOrder) {
  t::TempDir dir;
  t::write_file(dir / "letter.txt", "Certificate of Analysis: this is a letter.");
  auto r = t::run(DEV + " coa read " + sh_quote((dir / "letter.txt").string()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"({"method": "none", "note": "This file type cannot be read for text.", "char_count": 0, )"
                   R"("is_coa": false, "coa_score": 0.0, "coa_hits": [], "fields": {}, "text_excerpt": ""})"
                   "\n");

  RawPage page;
  for (int i = 0; i < 40; ++i)
    page.texts.push_back({20, 780.0 - 18 * i,
                          "Certificate of Analysis   Peptide Purity (HPLC) 99.5%   Lot No AB-" + std::to_string(i) +
                              "   Approved by QA   Pass",
                          8});
  t::write_file(dir / "coa.pdf", raw_pdf({page}));
  r = t::run(DEV + " coa read " + sh_quote((dir / "coa.pdf").string()) + " application/pdf");
  EXPECT_EQ(r.status, 0);
  auto got = kr::json::parse(r.out);
  ASSERT_TRUE(got) << r.out;
  std::vector<std::string> keys;
  for (const auto& [k, v] : got->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "note", "char_count", "is_coa", "coa_score", "coa_hits", "fields",
                                            "text_excerpt"}));
  EXPECT_EQ((*got)["method"], "text");
  EXPECT_TRUE((*got)["note"].is_null());
  EXPECT_GT((*got)["char_count"].get<int>(), 2000);
  EXPECT_EQ(kr::text::length((*got)["text_excerpt"].get<std::string>()), 2000u);
  EXPECT_EQ((*got)["coa_score"], 0.9);
  EXPECT_EQ((*got)["coa_hits"],
            nlohmann::ordered_json({"certificate of analysis", "HPLC/purity", "lot/batch label", "lab sign-off",
                                    "result verdicts", "extracted purity + content/lot"}));
  // The field parser reads the purity, the first lot number and the last word.
  EXPECT_EQ((*got)["fields"], nlohmann::ordered_json::parse(
                                  R"({"purity_pct":{"value":99.5,"confidence":0.9,"evidence":"Purity (HPLC) 99.5%"},)"
                                  R"("cdmo_lot_number":{"value":"AB-0","confidence":0.85,"evidence":"Lot No AB-0"},)"
                                  R"("overall_result":{"value":"PASS","confidence":0.6,"evidence":"Pass"}})"));
}

}  // namespace read_test
