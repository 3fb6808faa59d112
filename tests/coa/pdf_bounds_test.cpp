// PDFs that unpack to far more than they hold: a page whose content
// inflates to 400 MiB, a page of a few hundred thousand characters, and a
// page whose drawing grows without end. Each is refused with its message,
// quickly, with this process's memory untouched and the reading process's
// held to its bound; the whole read then looks no further (no recognition,
// no QR look), and `kestrum-dev coa read` says the same.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>

#include "coa/pdf_text.h"
#include "coa/reader.h"
#include "core/json.h"
#include "fake_helper.h"
#include "inflating_pdf.h"
#include "support/testing.h"

namespace coa = kr::coa;
namespace t = kr::testing;
using kr::coatest::COPY_ANSWER;
using kr::coatest::deflated;
using kr::coatest::inflating_pdf;
using kr::coatest::one_page_pdf;
using kr::coatest::Shipped;

namespace {

const std::string DEV_TOOL = std::string(KR_BINARY_DIR) + "/kestrum-dev";
constexpr size_t MEBI = 1u << 20;

// This process's peak resident memory so far, in bytes.
size_t own_peak() { return static_cast<size_t>(kr::testing::own_memory_kib("VmHWM:")) * 1024; }

// The largest peak of the processes this one has waited for, in bytes.
size_t children_peak() {
  struct rusage u {};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<size_t>(u.ru_maxrss) * 1024;
}

class PdfBounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new t::TempDir();
    t::write_file(path("inflating.pdf"), inflating_pdf(400 * MEBI));
    // 300,000 characters from 510 KB of content.
    t::write_file(path("characters.pdf"),
                  one_page_pdf(deflated("BT /F1 1 Tf 72 700 Td\n", "(ABCDEFGHIJ) Tj\n", 510000, "ET\n")));
    // A small page drawing a form whose path only ever grows, by a
    // rectangle an operator: nothing to count in the page, gigabytes in the
    // memory of whoever draws it.
    t::write_file(path("growing.pdf"),
                  one_page_pdf(deflated("/X0 Do\n", " ", 1, ""), deflated("", "0 0 1 1 re\n", 200 * MEBI, "n\n")));
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string path(const std::string& name) { return (*dir_ / name).string(); }
  static t::TempDir* dir_;
};
t::TempDir* PdfBounds::dir_ = nullptr;

}  // namespace

TEST_F(PdfBounds, EachBoundRefusesItsFileWithinMemory) {
  ASSERT_LT(std::filesystem::file_size(path("inflating.pdf")), 2 * MEBI) << "a small file";
  struct Case {
    const char* file;
    const char* message;
  } cases[] = {
      {"inflating.pdf",
       "This PDF is too large to read: a page's content is more than 32 MiB once unpacked. Fill the fields by hand."},
      {"characters.pdf",
       "This PDF is too large to read: a page draws more than 100,000 characters. Fill the fields by hand."},
      {"growing.pdf",
       "This PDF is too large to read: reading it needed more than 512 MiB of memory. Fill the fields by hand."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const size_t before = own_peak();
    try {
      coa::pdf_text(path(c.file));
      ADD_FAILURE() << "read";
    } catch (const coa::TooLarge& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Read in a process of its own: this one never held the document.
    EXPECT_LT(own_peak() - before, 64 * MEBI);
    // And that process was stopped at its bound, give or take the few
    // milliseconds between two looks at it.
    EXPECT_LT(children_peak(), coa::READ_MEMORY + 64 * MEBI);
  }
}

TEST_F(PdfBounds, TheReadLooksNoFurtherAndTheDevToolSaysWhy) {
  // A recognition helper that would be run on a scan, or for a QR code.
  Shipped helper(COPY_ANSWER);
  helper.answer(R"({"text": "Certificate of Analysis Purity 99.5%", "links": ["https://lab.example/r/1"]})");
  const coa::ReadResult r = coa::read(path("inflating.pdf"), "application/pdf");
  EXPECT_TRUE(r.too_large);
  EXPECT_EQ(r.method, "none");
  ASSERT_TRUE(r.note);
  EXPECT_EQ(r.note->rfind(coa::TOO_LARGE, 0), 0u) << *r.note;
  EXPECT_FALSE(r.is_coa);
  EXPECT_TRUE(r.fields.empty());
  EXPECT_EQ(helper.runs(), 0) << "neither recognition nor the QR look ran";
  EXPECT_EQ(helper.answer_files_left(), 0);

  auto out = t::run("'" + DEV_TOOL + "' coa read '" + path("inflating.pdf") + "'");
  ASSERT_EQ(out.status, 0) << out.out;
  auto j = kr::json::parse(out.out);
  ASSERT_TRUE(j) << out.out;
  EXPECT_EQ((*j)["method"], "none");
  EXPECT_EQ((*j)["note"].get<std::string>().rfind(coa::TOO_LARGE, 0), 0u) << out.out;
}
