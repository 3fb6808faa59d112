// The document: the commands each drawing call records, and the file that
// bytes() writes, read back by an own structural reader and by qpdf and
// poppler's tools.
#include "pdfdoc/document.h"

#include <gtest/gtest.h>

#include "core/num.h"
#include "pdf_check.h"
#include "support/testing.h"

namespace pdf = kr::pdfdoc;
using namespace std::string_literals;
using kr::pdftest::inflate;
using kr::pdftest::parse;
using kr::pdftest::stream_data;

namespace {

// The entries string goes into the image object as it stands, and the two data bytes "xy" are not
// a real zlib stream. That is enough here because the document copies both unread, so tests can
// expect /Length 2 and the plain bytes.
pdf::ImagePtr record(uint32_t w, uint32_t h, pdf::ImagePtr mask = nullptr) {
  return std::make_shared<const pdf::Image>(w, h, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                                            std::string("xy"), std::move(mask));
}

// Callers measure y down from the top of the page, while the commands measure it up from the
// bottom. On the 792 point page a text at 60 lands at 732, and a rectangle at 100 that is 20 high
// gets its lower edge at 792 - 100 - 20 = 672. Colours become fractions of 255: 0x1f is 31 / 255 =
// 0.122.
TEST(Commands, EachDrawingCallRecordsItsTemplate) {
  pdf::Document doc;
  doc.page();
  doc.text(48, 60, "Hi (there)", {.size = 20, .bold = true, .color = "#1f2937"});
  doc.rect(48, 100, 516, 20, pdf::Color("#000"));
  doc.rect(48, 100, 516, 20, std::nullopt, pdf::Color(1, 0, 0), 2);
  doc.rect(48, 100, 516, 20, pdf::Color("#fff"), pdf::Color("#000"));
  doc.rect(1, 2, 3, 4);
  doc.line(10, 20, 30.456, 40, 0.75, "#b91c1c");
  auto img = record(200, 100);
  // A missing side follows from the image's own proportions: height 40 gives width 40 * 200 / 100
  // = 80. With neither side given, one pixel becomes one point.
  EXPECT_EQ(doc.image(img, 48, 52, std::nullopt, 40), std::make_pair(80.0, 40.0));
  EXPECT_EQ(doc.image(img, 0, 0), std::make_pair(200.0, 100.0));
  EXPECT_EQ(doc.image(img, 0, 0, 100.0), std::make_pair(100.0, 50.0));
  EXPECT_EQ(doc.image(img, 0, 0, 10.0, 10.0), std::make_pair(10.0, 10.0));
  const std::vector<std::string> want = {
      "BT /F2 20.00 Tf 0.122 0.161 0.216 rg 48.00 732.00 Td (Hi \\(there\\)) Tj ET",
      "q 0.000 0.000 0.000 rg 48.00 672.00 516.00 20.00 re f Q",
      "q 1.000 0.000 0.000 RG 2.00 w 48.00 672.00 516.00 20.00 re S Q",
      "q 1.000 1.000 1.000 rg 0.000 0.000 0.000 RG 0.50 w 48.00 672.00 516.00 20.00 re B Q",
      "q 1.00 786.00 3.00 4.00 re S Q",
      "q 0.725 0.110 0.110 RG 0.75 w 10.00 772.00 m 30.46 752.00 l S Q",
      "q 80.00 0 0 40.00 48.00 700.00 cm /Im1 Do Q",
      "q 200.00 0 0 100.00 0.00 692.00 cm /Im1 Do Q",
      "q 100.00 0 0 50.00 0.00 742.00 cm /Im1 Do Q",
      "q 10.00 0 0 10.00 0.00 782.00 cm /Im1 Do Q",
  };
  // Fatal on purpose, since the next check indexes the first page.
  ASSERT_EQ(doc.pages().size(), 1u);
  EXPECT_EQ(doc.pages()[0], want);
}

TEST(Commands, TextAlignmentAndLines) {
  pdf::Document doc;
  doc.page();
  const double w = pdf::text_width("Total", 10);
  doc.text(300, 100, "Total", {.align = pdf::Align::right});
  doc.text(300, 100, "Total", {.align = pdf::Align::center});
  doc.text(300, 100, "", {.align = pdf::Align::right});  // nothing
  // The return value is the y for whatever follows, so an empty list gives back its start. The
  // default step is 1.3 times the font size: 13 at size 10, 26 at size 20. A last argument of 0.0
  // selects that default, while 7.5 replaces it.
  EXPECT_EQ(doc.lines(10, 100, {}), 100);
  EXPECT_EQ(doc.lines(10, 100, {"a", "", "b"}), 100 + 3 * 13.0);
  EXPECT_EQ(doc.lines(10, 100, {"a"}, {.size = 20}, 0.0), 126);
  EXPECT_EQ(doc.lines(10, 100, {"a"}, {}, 7.5), 107.5);
  const auto& cmds = doc.pages()[0];
  // Two aligned texts, then "a" and "b", then two single lines make six. The empty strings record
  // no command, yet the blank line between "a" and "b" still takes its step, which puts "b" at 792
  // - 126 = 666.
  ASSERT_EQ(cmds.size(), 6u);
  EXPECT_NE(cmds[0].find(kr::num::fixed(300 - w, 2) + " 692.00 Td"), std::string::npos);
  EXPECT_NE(cmds[1].find(kr::num::fixed(300 - w / 2, 2) + " 692.00 Td"), std::string::npos);
  EXPECT_NE(cmds[2].find("10.00 692.00 Td (a)"), std::string::npos);
  EXPECT_NE(cmds[3].find("10.00 666.00 Td (b)"), std::string::npos);
}

TEST(Commands, DrawingNeedsAPageButAnEmptyTextDoesNot) {
  pdf::Document doc;
  doc.text(0, 0, "");
  EXPECT_EQ(doc.lines(0, 0, {"", ""}), 26);
  EXPECT_THROW(doc.text(0, 0, "x"), std::logic_error);
  EXPECT_THROW(doc.line(0, 0, 1, 1), std::logic_error);
  EXPECT_THROW(doc.rect(0, 0, 1, 1), std::logic_error);
  // The refusal must leave no trace: an image registered before the page check would show up in
  // images() below.
  EXPECT_THROW(doc.image(record(1, 1), 0, 0), std::logic_error);
  EXPECT_TRUE(doc.images().empty());
  EXPECT_TRUE(doc.pages().empty());
}

TEST(File, NoPageGivesTheBlankOnePageFile) {
  pdf::Document doc;
  std::string bytes = doc.bytes();
  auto p = parse(bytes);
  // The numbering is catalog 1, page tree 2, fonts 3 and 4, then content before its page, and the
  // info dictionary last. The trailer's /Size is one higher than the seven objects because it
  // counts the free entry 0.
  ASSERT_EQ(p.objects.size(), 7u);
  EXPECT_EQ(p.objects[1], "<< /Type /Catalog /Pages 2 0 R >>");
  EXPECT_EQ(p.objects[2], "<< /Type /Pages /Kids [6 0 R] /Count 1 >>");
  EXPECT_EQ(p.objects[3], "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  EXPECT_EQ(p.objects[4], "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  // The content is the 8-byte zlib stream of empty input. It holds zero bytes, so the literal
  // needs the s suffix; a plain C string would end at the first one.
  EXPECT_EQ(p.objects[5], "<< /Length 8 /Filter /FlateDecode >>\nstream\n\x78\x9c\x03\x00\x00\x00\x00\x01\nendstream"s);
  EXPECT_EQ(p.objects[6],
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.00 792.00] /Resources << /Font << /F1 3 0 R /F2 4 0 R "
            ">> >> /Contents 5 0 R >>");
  EXPECT_EQ(p.objects[7], "<< /Producer (Kestrum) >>");
  EXPECT_EQ(p.trailer, "<< /Size 8 /Root 1 0 R /Info 7 0 R >>");
  EXPECT_EQ(bytes.substr(bytes.find("xref\n"), 7 + 2), "xref\n0 8\n");
  EXPECT_EQ(kr::pdftest::on_file(bytes, "qpdf --check").status, 0);
}

// A mask is written before the image that refers to it, so the mask is object 5 and the image 6,
// though pages name just the image. Content and page pairs follow as 7, 8 and 9, 10. The empty
// author and creator strings must leave no entry in the info dictionary.
TEST(File, ObjectNumbersWithAMaskedImageOnTwoPages) {
  pdf::Document doc({300, 400}, "T", "", "");
  auto img = record(20, 10, record(20, 10));
  doc.page().image(img, 10, 10);
  doc.text(10, 50, "one");
  doc.page().image(img, 10, 10, 40.0);
  std::string bytes = doc.bytes();
  EXPECT_EQ(bytes, doc.bytes());  // bytes() changes nothing
  auto p = parse(bytes);
  ASSERT_EQ(p.objects.size(), 11u);
  EXPECT_EQ(p.objects[2], "<< /Type /Pages /Kids [8 0 R 10 0 R] /Count 2 >>");
  EXPECT_EQ(p.objects[5].substr(0, p.objects[5].find(" /Length")),
            "<< /Type /XObject /Subtype /Image /Width 20 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8 "
            "/Filter /FlateDecode");
  EXPECT_EQ(p.objects[6],
            "<< /Type /XObject /Subtype /Image /Width 20 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8 "
            "/Filter /FlateDecode /SMask 5 0 R /Length 2 >>\nstream\nxy\nendstream");
  const std::string res = "/Resources << /Font << /F1 3 0 R /F2 4 0 R >> /XObject << /Im1 6 0 R >> >>";
  EXPECT_EQ(p.objects[8], "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300.00 400.00] " + res + " /Contents 7 0 R >>");
  EXPECT_EQ(p.objects[10], "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300.00 400.00] " + res + " /Contents 9 0 R >>");
  EXPECT_EQ(inflate(stream_data(p.objects[7])),
            "q 20.00 0 0 10.00 10.00 380.00 cm /Im1 Do Q\nBT /F1 10.00 Tf 0.000 0.000 0.000 rg 10.00 350.00 Td (one) "
            "Tj ET");
  EXPECT_EQ(inflate(stream_data(p.objects[9])), "q 40.00 0 0 20.00 10.00 370.00 cm /Im1 Do Q");
  EXPECT_EQ(p.objects[11], "<< /Producer (Kestrum) /Title (T) >>");
  EXPECT_EQ(p.trailer, "<< /Size 12 /Root 1 0 R /Info 11 0 R >>");
}

// Images are told apart by the shared record, not by content. Both pages list both names, even the
// first, which draws only Im1, because they share one resource dictionary text.
TEST(File, ImagesAreStoredOncePerRecordAndListedOnEveryPage) {
  auto a = record(2, 2);
  auto b = record(2, 2);  // same content, another record: another image
  pdf::Document doc;
  doc.page().image(a, 0, 0);
  doc.image(a, 5, 5);
  doc.page().image(b, 0, 0);
  ASSERT_EQ(doc.images().size(), 2u);
  auto p = parse(doc.bytes());
  for (int page : {8, 10}) EXPECT_NE(p.objects[page].find("/XObject << /Im1 5 0 R /Im2 6 0 R >>"), std::string::npos);
  EXPECT_EQ(inflate(stream_data(p.objects[9])), "q 2.00 0 0 2.00 0.00 790.00 cm /Im2 Do Q");
  // The same record in a second document is stored there too.
  pdf::Document other;
  // Names count from Im1 within each document, so the record that was Im2 above is Im1 here.
  other.page().image(b, 0, 0);
  EXPECT_NE(other.bytes().find("/Im1 5 0 R"), std::string::npos);
}

TEST(File, InfoStringsAreEncodedAndEscaped) {
  pdf::Document doc(pdf::LETTER, "Statement (A\\B) \u2014 caf\u00e9", "Ann", "Kestrum 1.0");
  auto p = parse(doc.bytes());
  // The fonts' WinAnsi encoding has the dash at 0x97 and the accented e at 0xe9, one byte each
  // where UTF-8 needs several. Parentheses and backslashes get a backslash in front so that they
  // can't end or alter the string.
  EXPECT_EQ(p.objects[7],
            "<< /Producer (Kestrum) /Title (Statement \\(A\\\\B\\) \x97 caf\xe9) /Author (Ann) /Creator "
            "(Kestrum 1.0) >>");
}

// A document with fractions everywhere, as a desktop in a decimal-comma
// locale would make it after its window toolkit started.
std::string fractional_document() {
  pdf::Document doc({595.28, 841.89}, "Locale");
  doc.page().text(48.125, 60.333, "Total 1,234.50", {.size = 10.5, .color = "#1a2230", .align = pdf::Align::right});
  doc.line(0.5, 1.25, 300.755, 2.5, 0.3333);
  doc.rect(10.1, 20.2, 30.3, 40.4, pdf::Color(0.1234, 0.5, 0.9999));
  doc.image(record(3, 7), 5.5, 6.6, 12.34);
  return doc.bytes();
}

TEST(File, TheSameBytesWhateverTheLocale) {
  // Must be made before the locale object below exists, or both copies would be written under the
  // comma locale and their equality would prove little.
  const std::string before = fractional_document();
  kr::testing::DecimalCommaLocale de;
  if (!de.ok()) GTEST_SKIP() << "no decimal-comma locale could be made";
  EXPECT_EQ(fractional_document(), before);
  // Pins the decimal point itself, as a comma is not part of a PDF number.
  EXPECT_NE(before.find("/MediaBox [0 0 595.28 841.89]"), std::string::npos);
}

TEST(File, HostileTextStaysText) {
  // The last opening parenthesis has no partner, so unescaped it would keep the PDF string open
  // past its intended end. The title below also gets a carriage return between two copies.
  const std::string evil = "Robert (x)>> /OpenAction << /S /JavaScript /JS (app.alert(1)) >> ( \\ end";
  pdf::Document doc(pdf::LETTER, evil + "\r" + evil, evil);
  doc.page().text(20, 100, evil, {.size = 8});
  std::string bytes = doc.bytes();
  parse(bytes);
  EXPECT_EQ(kr::pdftest::on_file(bytes, "qpdf --check").status, 0);
  // The final "-" makes pdftotext write to standard output, where the text can be searched.
  auto text = kr::pdftest::on_file(bytes, "pdftotext -layout", "-");
  ASSERT_EQ(text.status, 0) << text.out;
  EXPECT_NE(text.out.find(evil), std::string::npos) << text.out;
  auto info = kr::pdftest::on_file(bytes, "pdfinfo");
  EXPECT_NE(info.out.find("Author:          " + evil + "\n"), std::string::npos) << info.out;
  // No dictionary anywhere gained a key from the text.
  auto json = kr::pdftest::on_file(bytes, "qpdf --json=2 --json-key=qpdf");
  ASSERT_EQ(json.status, 0) << json.out;
  // Shows that qpdf prints keys in this quoted form, without which the absence of the keys below
  // would mean nothing.
  EXPECT_NE(json.out.find("\"/Producer\":"), std::string::npos) << json.out;
  for (const char* key : {"\"/OpenAction\":", "\"/JS\":", "\"/S\":", "\"/JavaScript\""})
    EXPECT_EQ(json.out.find(key), std::string::npos) << key;
}

}  // namespace
