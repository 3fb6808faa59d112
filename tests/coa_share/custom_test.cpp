// Filing custom COA files and reading them back as attachments, and
// matching a held file by the words of its first two pages, with real
// files in a fresh data folder.
#include "coa_share/custom.h"

#include <gtest/gtest.h>

#include <fstream>

#include "coa_share/coa_share.h"
#include "custom_coa/records.h"
#include "files/access.h"
#include "pdfdoc/document.h"
#include "support/fixture.h"

namespace kr::coa_share {
namespace {

namespace t = kr::testing;
namespace fs = std::filesystem;

const std::string PDF = "%PDF-1.4\n% custom\n%%EOF\n";
// The length is given because the bytes hold zeros: built from the pointer alone, the string would
// end at the first one, after 8 bytes. 33 is the 8-byte signature plus one IHDR chunk, 4 for its
// length, 4 for its type, 13 of data and 4 of checksum.
const std::string PNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);

// A PDF of one line per page.
std::string pages_pdf(const std::vector<std::string>& pages) {
  pdfdoc::Document doc;
  for (const auto& p : pages) {
    doc.page();
    // Each string gets a page of its own, so its place in the vector is its page number, which the
    // two-page test counts on.
    doc.text(72, 100, p, {.size = 14});
  }
  return doc.bytes();
}

// Seeds one customer with one pending order of a single line, so a file given only the order has
// just one line it can be tied to. The roots member points the file store into this fixture's own
// data folder.
class CustomFiles : public t::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    add("customers", {{"customer_id", "C1"}, {"name", "Ann"}});
    add("orders", {{"order_id", "O-1"}, {"order_date", "2026-05-01"}, {"customer_id", "C1"}, {"status", "Pending"}});
    add("order_lines", {{"id", 11}, {"order_id", "O-1"}, {"seq", 1}, {"sku", "X"}, {"quantity", 1}, {"custom_coa", 1}});
    conn->commit();
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = data.path() / name;
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the path is returned. Binary mode keeps the line endings inside the PNG signature as
    // they are.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  files::UseRoots roots{files::Roots::in_data_folder(data.data())};
};

TEST_F(CustomFiles, AddFilesInTheCustomersFolderAndTheAttachmentsLeaveOutWhatIsGone) {
  const int64_t a = add_custom_coa(*conn, files::in_memory("Acme COA.pdf", PDF), Value(), Value("O-1"), Value(),
                                   std::string("Dee"), std::string("   "));
  const int64_t b = add_custom_coa(*conn, files::in_memory("shot.png", PNG), Value(), Value(), Value("C1"),
                                   std::nullopt, std::string(" first proof "));
  auto rec = custom_coa::get(*conn, a);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->get("order_line_id"), Value(int64_t{11}));
  EXPECT_EQ(rec->get("uploaded_by").str(), "Dee");
  EXPECT_TRUE(rec->get("notes").is_none()) << "a note of blanks is none";
  EXPECT_EQ(custom_coa::get(*conn, b)->get("notes").str(), "first proof");
  const std::string stored = rec->get("stored_name").str();
  EXPECT_EQ(stored.substr(0, 3), "C1/");
  EXPECT_TRUE(fs::exists(files::roots()->custom_coa / stored));
  EXPECT_THROW(add_custom_coa(*conn, files::in_memory("x.pdf", PDF)), custom_coa::LinkError);
  // This call does name a customer, so the refusal comes from the file and not from a missing link
  // as in the call before.
  EXPECT_THROW(add_custom_coa(*conn, files::in_memory("x.docx", "PK"), Value(), Value(), Value("C1")),
               files::UploadError);

  conn->execute("UPDATE custom_coa_files SET mime = '' WHERE id = ?", {Value(a)});
  // Read after the type was blanked, and kept for both calls of custom_attachments: the second
  // call gets the same rows, so only the file removed from disk can change its answer. The file
  // added later comes first, hence the PNG at index 0.
  const List rows = custom_coa::files_where(*conn, custom_coa::Where::all);
  auto got = custom_attachments(rows);
  ASSERT_EQ(got.parts.size(), 2u);
  EXPECT_EQ(got.parts[1].name, "Custom COA - Acme COA.pdf");
  EXPECT_EQ(got.parts[1].mime, "application/pdf") << "an empty type is sent as a PDF";
  EXPECT_EQ(got.parts[0].mime, "image/png");
  fs::remove(files::roots()->custom_coa / stored);
  got = custom_attachments(rows);
  ASSERT_EQ(got.parts.size(), 1u);
  EXPECT_EQ(got.parts[0].name, "Custom COA - shot.png");
  // A name that leads out of the store through a planted link is left out.
  fs::create_symlink(write("outside.pdf", PDF), files::roots()->custom_coa / "C1" / "link.pdf");
  // The first row's file is already gone, so this row is the only one that could still give a
  // part. An empty result therefore shows the link was left out, although its target exists and is
  // readable.
  conn->execute("UPDATE custom_coa_files SET stored_name = 'C1/link.pdf' WHERE id = ?", {Value(b)});
  EXPECT_TRUE(custom_attachments(custom_coa::files_where(*conn, custom_coa::Where::all)).parts.empty());
}

TEST_F(CustomFiles, AHeldPdfAddsTheWordsOfItsFirstTwoPagesOnly) {
  conn->execute("UPDATE order_lines SET coa_client = 'Quillon' WHERE id = 11");
  conn->execute(
      "INSERT INTO order_lines (id, order_id, seq, sku, quantity, custom_coa, coa_client) VALUES "
      "(12, 'O-1', 2, 'X', 1, 1, 'Zebulon')");
  const fs::path second = write("held-a.pdf", pages_pdf({"Certificate", "Prepared for Quillon", "Nothing"}));
  const fs::path third = write("held-b.PDF", pages_pdf({"Certificate", "Nothing", "Prepared for Zebulon"}));
  EXPECT_NE(_pdf_text(second).find("Quillon"), std::string::npos) << _pdf_text(second);
  auto hits = suggest_custom(*conn, "scan.pdf", second);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].line["line_id"].as_int(), 11);
  EXPECT_EQ(hits[0].score, 6);
  EXPECT_TRUE(suggest_custom(*conn, "scan.pdf", third).empty()) << "a name only on page 3 doesn't count";
  // Chosen by the held path's name: a picture is matched by its file name.
  EXPECT_TRUE(suggest_custom(*conn, "scan.png", write("held.png", PNG)).empty());
  // A corrupt PDF: its file name alone, no error.
  const fs::path broken = write("broken.pdf", "%PDF-1.4 not really a pdf");
  EXPECT_EQ(_pdf_text(broken), "");
  hits = suggest_custom(*conn, "Zebulon lab.pdf", broken);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].line["line_id"].as_int(), 12);
}

}  // namespace
}  // namespace kr::coa_share
