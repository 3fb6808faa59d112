// A PDF's own text from PDFs the tests write: table rows on one line, fake
// bold once, a diagonal watermark gone, a turned page read, the page limit,
// empty pages, scans, files that aren't PDFs and encrypted files; both
// through the library and through `kestrum-dev coa pdftext`.
#include "coa/pdf_text.h"

#include <gtest/gtest.h>

#include <thread>

#include "raw_pdf.h"
#include "support/testing.h"

namespace coa = kr::coa;
namespace t = kr::testing;
using kr::coatest::raw_pdf;
using kr::coatest::RawImage;
using kr::coatest::RawPage;
using kr::coatest::RawText;

namespace {

// The full path into the build directory makes the shell start the freshly built tool, whatever
// the working directory or search path.
const std::string DEV = std::string(KR_BINARY_DIR) + "/kestrum-dev";
// Only wraps the text and escapes nothing, so the path handed in must not contain a single quote
// itself.
std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

// The PDFs are written once for the whole suite and the tests only read them, so the tests can run
// in any order. path() and write() dereference dir_, so they work only between the suite's set-up
// and its tear-down.
class PdfText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Has to come first: each write below finds its place through dir_.
    dir_ = new t::TempDir();
    // Labels stored first, values after: the page puts them side by side.
    write("table.pdf", raw_pdf({RawPage{{{72, 700, "Peptide Purity"},
                                         {72, 680, "Net Content"},
                                         {72, 660, "Lot Number"},
                                         {300, 700, "99.5%"},
                                         {300, 680, "10.2 mg"},
                                         {300, 660, "AB-1234"}}}}));
    write("bold.pdf", raw_pdf({RawPage{{{72, 700, "Purity"}, {72.5, 700, "Purity"}, {72, 680, "Result Pass"}}}}));
    RawPage marked;
    for (int i = 0; i < 6; ++i)
      marked.texts.push_back({72, 700.0 - 20 * i, "Upright line number " + std::to_string(i) + " of the report"});
    // Nine words at 45 degrees on a three by three grid. The row at height 650 starts between the
    // upright lines at 660 and 640, so position alone can't tell the watermark from the report.
    for (double x : {50.0, 250.0, 450.0})
      for (double y : {150.0, 400.0, 650.0}) marked.texts.push_back({x, y, "CONFIDENTIAL", 24, 45});
    write("watermark.pdf", raw_pdf({marked}));
    // Drawn up the page and shown turned a quarter clockwise: it reads upright.
    write("turned.pdf",
          raw_pdf({RawPage{{{300, 100, "Turned page text", 14, 90}, {320, 100, "Second line here", 14, 90}}, 90}}));
    // More pages than the reader takes, each naming its own number, so a test can see exactly
    // where reading stopped.
    std::vector<RawPage> twenty;
    for (int i = 1; i <= 20; ++i) twenty.push_back(RawPage{{{72, 700, "Page " + std::to_string(i) + " of twenty"}}});
    write("twenty.pdf", raw_pdf(twenty));
    // The middle page has neither text nor image, and must still hold its place between its
    // neighbours.
    write("gap.pdf", raw_pdf({RawPage{{{72, 700, "First page"}}}, RawPage{}, RawPage{{{72, 700, "Third page"}}}}));
    // One byte a pixel: 40 x 40 needs exactly 1600 bytes.
    RawImage white{40, 40, std::string(1600, '\xff')};
    write("scan.pdf", raw_pdf({RawPage{{}, 0, {white}}, RawPage{{}, 0, {white}}, RawPage{{}, 0, {white}}}));
    t::write_file(path("not.pdf"), "This is a letter, not a PDF.\n");
    // The empty first password is the one for opening, so this copy opens without being asked for
    // one. The set-up needs qpdf to be installed; a failed assertion leaves the function at once.
    ASSERT_EQ(t::run("qpdf --encrypt '' owner-secret 256 -- " + sh_quote(path("table.pdf")) + " " +
                     sh_quote(path("owner.pdf")))
                  .status,
              0);
    // Here opening needs a password too, and pdf_text is given none, so this copy stands for a
    // file that can't be opened.
    ASSERT_EQ(t::run("qpdf --encrypt user-secret owner-secret 256 -- " + sh_quote(path("table.pdf")) + " " +
                     sh_quote(path("user.pdf")))
                  .status,
              0);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string path(const std::string& name) { return (*dir_ / name).string(); }
  static void write(const std::string& name, const std::string& bytes) { t::write_file(path(name), bytes); }

  // A pointer, so that the directory is made when the suite starts and removed when it ends, not
  // during static initialisation.
  static t::TempDir* dir_;
};
t::TempDir* PdfText::dir_ = nullptr;

}  // namespace

TEST_F(PdfText, TableRowsComeOutOneLineEach) {
  // Three spaces mark the wide gap between the columns at 72 and 300. The number beside the text
  // is the page count.
  const std::string want = "Peptide Purity   99.5%\nNet Content   10.2 mg\nLot Number   AB-1234";
  EXPECT_EQ(coa::pdf_text(path("table.pdf")), std::make_pair(want, 1));
  // An owner password alone doesn't keep the text from being read.
  EXPECT_EQ(coa::pdf_text(path("owner.pdf")), std::make_pair(want, 1));
}

// Four calls run at once, the even ones on the scan and the odd ones on the table, so text or a
// page count leaking from one document into the other would show. The expected table text is read
// beforehand, while no other thread runs.
TEST_F(PdfText, ReadingThreadsTakeTurns) {
  const auto want = coa::pdf_text(path("table.pdf"));
  std::vector<std::pair<std::string, int>> got(4);
  std::vector<std::thread> threads;
  // The results vector has its full size before any thread starts and each thread writes only its
  // own slot, so the slots need no lock; they are compared only after the joins.
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = coa::pdf_text(path(i % 2 ? "table.pdf" : "scan.pdf")); });
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i % 2 ? want : std::make_pair(std::string("\n\n"), 3)) << i;
}

TEST_F(PdfText, FakeBoldOnceAndTheWatermarkGone) {
  EXPECT_EQ(coa::pdf_text(path("bold.pdf")).first, "Purity\nResult Pass");
  auto [text, pages] = coa::pdf_text(path("watermark.pdf"));
  std::string want;
  // The newline goes before each line but the first, since pdf_text ends without one.
  for (int i = 0; i < 6; ++i) want += (i ? "\n" : "") + ("Upright line number " + std::to_string(i) + " of the report");
  EXPECT_EQ(text, want);
}

// After the quarter turn a smaller x lies higher on the page, so the text at x 300 must come
// before the text at x 320.
TEST_F(PdfText, TurnedPageIsRead) {
  EXPECT_EQ(coa::pdf_text(path("turned.pdf")), std::make_pair(std::string("Turned page text\nSecond line here"), 1));
}

TEST_F(PdfText, PagesLimitAndEmptyPages) {
  auto [text, pages] = coa::pdf_text(path("twenty.pdf"));
  // The count is of the pages read, 12, not of the 20 in the file.
  EXPECT_EQ(pages, 12);
  EXPECT_NE(text.find("Page 12 of twenty"), std::string::npos);
  EXPECT_EQ(text.find("Page 13"), std::string::npos);
  // Pages are joined by one newline, so an empty page leaves two in a row and is still counted.
  EXPECT_EQ(coa::pdf_text(path("gap.pdf")), std::make_pair(std::string("First page\n\nThird page"), 3));
}

TEST_F(PdfText, ScansAndFilesThatCantBeRead) {
  // No text layer: the plain text stands in, blank, with its page count.
  EXPECT_EQ(coa::pdf_text(path("scan.pdf")), std::make_pair(std::string("\n\n"), 3));
  // Failure is an empty text with a count of 0, not an exception. The count is what sets it apart
  // from a scan, whose text is blank but whose pages are counted.
  EXPECT_EQ(coa::pdf_text(path("not.pdf")), std::make_pair(std::string(), 0));
  EXPECT_EQ(coa::pdf_text(path("user.pdf")), std::make_pair(std::string(), 0));
  EXPECT_EQ(coa::pdf_text(path("missing.pdf")), std::make_pair(std::string(), 0));
}

// The tool adds a newline after the text and another after the count, so an unreadable file prints
// an empty line and then 0. It still exits with status 0, and a caller has to look at the count.
TEST_F(PdfText, DevToolPrintsTheTextThenThePageCount) {
  struct Case {
    const char* file;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"table.pdf", "Peptide Purity   99.5%\nNet Content   10.2 mg\nLot Number   AB-1234\n1\n"},
      {"not.pdf", "\n0\n"},
      {"bold.pdf", "Purity\nResult Pass\n1\n"},
      {"turned.pdf", "Turned page text\nSecond line here\n1\n"},
      {"gap.pdf", "First page\n\nThird page\n3\n"},
      {"owner.pdf", "Peptide Purity   99.5%\nNet Content   10.2 mg\nLot Number   AB-1234\n1\n"},
  };
  for (const auto& c : cases) {
    auto r = t::run(DEV + " coa pdftext " + sh_quote(path(c.file)));
    EXPECT_EQ(r.status, 0) << c.file;
    EXPECT_EQ(r.out, c.out) << c.file;
  }
  auto r = t::run(DEV + " coa pdftext " + sh_quote(path("twenty.pdf")));
  // The first 12 is the last page read and the second is the count.
  EXPECT_TRUE(r.out.ends_with("Page 12 of twenty\n12\n")) << r.out;
  r = t::run(DEV + " coa pdftext " + sh_quote(path("watermark.pdf")));
  // Four letters are enough to catch a watermark that was only partly removed.
  EXPECT_EQ(r.out.find("CONF"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.starts_with("Upright line number 0 of the report\n")) << r.out;
}
