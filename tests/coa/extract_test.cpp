// Text extraction: which files are PDFs or pictures, when a PDF's own text
// is enough, when recognition runs as well or instead, and the notes.
#include "coa/extract.h"

#include <gtest/gtest.h>

#include "coa/ocr.h"
#include "coa/pdf_text.h"
#include "core/text.h"
#include "fake_helper.h"
#include "raw_pdf.h"

namespace coa = kr::coa;
namespace t = kr::testing;
using kr::coatest::COPY_ANSWER;
using kr::coatest::raw_pdf;
using kr::coatest::RawImage;
using kr::coatest::RawPage;
using kr::coatest::Shipped;

namespace {

const std::string LITTLE = "This looks like a scan and OCR found little text. Fill the fields by hand.";
// Ends in a space because the tests append the missing-helper sentence directly to it.
const std::string NO_LAYER = "This PDF has no text of its own (it's a scan or drawn as shapes). ";

// A PDF of `pages` pages whose text holds about `chars` characters in all.
std::string text_pdf(int pages, size_t chars) {
  std::vector<RawPage> out(pages);
  const std::string words = "Lorem ipsum dolor sit amet consectetur adipiscing";  // 49 characters
  size_t left = chars;
  // Lines are dealt to the pages in turn and the last one takes the remainder, so 100 characters
  // on 3 pages become 49, 49 and 2. The loop ends on the characters left, not on the pages, so a
  // small count can leave later pages blank.
  for (int p = 0; left > 0; p = (p + 1) % pages) {
    const size_t n = std::min(left, words.size());
    // Every further line on a page sits 14 units lower, which keeps the lines from being printed
    // over each other.
    out[p].texts.push_back({72, 720.0 - 14 * out[p].texts.size(), words.substr(0, n), 9});
    left -= n;
  }
  return raw_pdf(out);
}

// Stripped first, so that line feeds at either end of the extracted text don't count towards a
// length.
size_t trimmed(const std::string& s) { return kr::text::length(kr::text::strip(s)); }

// A helper answer whose text has exactly n characters, for hitting a length limit to the
// character; "x" needs no JSON escaping.
std::string json_text(size_t n) { return R"({"text": ")" + std::string(n, 'x') + R"("})"; }

}  // namespace

TEST(ExtractText, WhatKindOfFile) {
  Shipped helper(COPY_ANSWER);
  helper.answer(json_text(30));
  t::write_file(helper / "letter.txt", "Certificate of Analysis");
  t::write_file(helper / "doc.pdf", text_pdf(1, 400));
  t::write_file(helper / ".pdf", text_pdf(1, 400));
  struct Case {
    const char* file;
    const char* mime;
    const char* method;
  };
  // The extension is matched in any letter case ("scan.JPG") but the recorded type is not
  // ("Image/png"). A file named just ".pdf" has no extension for std::filesystem, so only its
  // recorded type makes it a PDF. The PDF extension wins over a recorded picture type. The
  // pictures are never written to disk: the fake helper answers without opening them.
  const std::vector<Case> cases = {
      {"letter.txt", "", "none"},          {"letter.txt", "text/plain", "none"}, {"scan.JPG", "", "ocr"},
      {"photo", "image/png", "ocr"},       {"photo", "Image/png", "none"},       {".pdf", "", "none"},
      {".pdf", "application/pdf", "text"}, {"doc.pdf", "image/png", "text"},
  };
  for (const auto& c : cases) {
    auto got = coa::extract_text((helper / c.file).string(), c.mime);
    EXPECT_EQ(got.method, c.method) << c.file << " " << c.mime;
    if (got.method == std::string("none")) {
      EXPECT_EQ(got.note, "This file type cannot be read for text.") << c.file << " " << c.mime;
    }
  }
  // A file named as a picture but recorded as a PDF is read as a PDF.
  std::filesystem::copy_file(helper / "doc.pdf", helper / "doc.png");
  EXPECT_EQ(coa::extract_text((helper / "doc.png").string(), "application/pdf").method, "text");
}

TEST(ExtractText, PdfTextThresholds) {
  Shipped helper(COPY_ANSWER);
  const auto full = (helper / "full.pdf").string();
  const auto thin = (helper / "thin.pdf").string();
  const auto sparse = (helper / "sparse.pdf").string();
  t::write_file(full, text_pdf(3, 800));
  t::write_file(thin, text_pdf(3, 700));
  t::write_file(sparse, text_pdf(3, 100));
  // The length is measured from the extracted text rather than taken as 700, since line and page
  // breaks add to it. The two checks below hold it between the sparse and thin limits; outside
  // them the later cases would take another branch and prove nothing about thin text.
  const size_t n = trimmed(coa::pdf_text(thin).first);
  ASSERT_GE(n, 3u * coa::SPARSE_CHARS_PER_PAGE);
  ASSERT_LT(n, 3u * coa::THIN_CHARS_PER_PAGE);

  // 800 characters on 3 pages: the text, recognition not run.
  auto got = coa::extract_text(full, "");
  EXPECT_EQ(got.method, "text");
  EXPECT_EQ(got.note, std::nullopt);
  // No answer has been set yet, so the count of runs is what shows that recognition was skipped,
  // not merely that its result was dropped.
  EXPECT_EQ(helper.runs(), 0);

  // Thin: recognised as well; more than twice as long wins.
  helper.answer(json_text(2 * n + 1));
  got = coa::extract_text(thin, "");
  EXPECT_EQ(got.method, "ocr");
  EXPECT_EQ(got.text, std::string(2 * n + 1, 'x'));
  helper.answer(json_text(2 * n));
  got = coa::extract_text(thin, "");
  EXPECT_EQ(got.method, "text");
  EXPECT_EQ(got.note, std::nullopt);
  // Both thin reads ran the helper, so the second kept the PDF's text by comparing lengths and not
  // by skipping recognition.
  EXPECT_EQ(helper.runs(), 2);

  // Sparse: recognition finds 15 characters, the PDF's own stay, with the note.
  helper.answer(json_text(15));
  got = coa::extract_text(sparse, "");
  EXPECT_EQ(got.method, "text");
  EXPECT_EQ(trimmed(got.text), trimmed(coa::pdf_text(sparse).first));
  EXPECT_EQ(got.note, LITTLE);
  // The recognised text passes through the scan fixes.
  helper.answer(R"({"text": "Purity 99.1 0/0 of 0xytocin, read from a scan"})");
  // The recognised text has about 45 characters against about 100 in the PDF and still wins: for a
  // sparse PDF it needn't be longer, only long enough to count as readable.
  EXPECT_EQ(coa::extract_text(sparse, "").text, "Purity 99.1 % of Oxytocin, read from a scan");
}

TEST(ExtractText, ScansWithAndWithoutRecognition) {
  // One byte for each of the 20 x 20 pixels, so the string must hold 400.
  RawImage white{20, 20, std::string(400, '\xff')};
  const std::string scan = raw_pdf({RawPage{{}, 0, {white}}, RawPage{{}, 0, {white}}, RawPage{{}, 0, {white}}});
  {
    Shipped helper(COPY_ANSWER);
    // An answer of blanks counts as no text found, although the helper itself ran and replied
    // properly.
    helper.answer(R"({"text": "  "})");
    t::write_file(helper / "scan.pdf", scan);
    auto got = coa::extract_text((helper / "scan.pdf").string(), "");
    // The plain text is the two line feeds between the pages: not empty.
    EXPECT_EQ(got.text, "\n\n");
    EXPECT_EQ(got.method, "text");
    EXPECT_EQ(got.note, LITTLE);
    // Content that can't be read as a PDF yields no text at all, not even page breaks, so the
    // method is "none" here where the blank scan above gave "text". The note is the same for both.
    t::write_file(helper / "empty.pdf", "not a pdf");
    got = coa::extract_text((helper / "empty.pdf").string(), "");
    EXPECT_EQ(got.method, "none");
    EXPECT_EQ(got.note, LITTLE);
    // A picture in which nothing readable was found.
    helper.answer(json_text(19));
    got = coa::extract_text((helper / "photo.png").string(), "");
    EXPECT_EQ(got.method, "none");
    EXPECT_EQ(got.text, "");
    EXPECT_EQ(got.note, "OCR found no readable text in this image.");
  }
  Shipped none("", false);
  t::write_file(none / "scan.pdf", scan);
  // 19 and 20 characters lie on either side of the limit: without a helper the first is reported
  // as having no text, the second is accepted as it is.
  t::write_file(none / "short.pdf", text_pdf(1, 19));
  t::write_file(none / "enough.pdf", text_pdf(1, 20));
  // The wording of the missing-helper message depends on this variable, so it is unset here
  // whatever the surrounding environment holds, and set further down to get the server wording.
  t::EnvVar pw("KR_PASSWORD", std::nullopt);
  for (const char* name : {"scan.pdf", "short.pdf"}) {
    auto got = coa::extract_text((none / name).string(), "");
    EXPECT_EQ(got.method, "none") << name;
    EXPECT_EQ(got.text, "") << name;
    EXPECT_EQ(got.note, NO_LAYER + coa::missing_ocr("it")) << name;
  }
  EXPECT_EQ(coa::extract_text((none / "enough.pdf").string(), "").method, "text");
  auto photo = coa::extract_text((none / "photo.jpeg").string(), "");
  EXPECT_EQ(photo.method, "none");
  EXPECT_EQ(photo.note, coa::missing_ocr("a photo"));
  EXPECT_TRUE(photo.note->starts_with("Reading a photo needs the OCR folder that comes beside Kestrum"));
  t::EnvVar server("KR_PASSWORD", "secret");
  EXPECT_EQ(coa::extract_text((none / "photo.jpeg").string(), "").note,
            "Reading a photo isn't available on this server right now. Type the values in by hand meanwhile.");
  EXPECT_EQ(coa::extract_text((none / "scan.pdf").string(), "").note,
            NO_LAYER + "Reading it isn't available on this server right now. Type the values in by hand meanwhile.");
}
