// The document archives built from real document stores in a data folder
// and read back with libzip: entry names, what is missing and why, the
// manifests and the read-mes.
#include "exchange/exporter/archives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/clock.h"
#include "exchange/exporter/looks.h"
#include "files/files.h"
#include "sheet/csv_read.h"
#include "support/fixture.h"
#include "support/zip_bytes.h"

namespace kr::exporter {
namespace {

namespace t = kr::testing;
namespace fs = std::filesystem;

// Builds COA and receipt archives, unpacks the returned bytes and compares entry names, file
// contents, manifest rows and read-me text with exact expectations. The fixture writes files to
// the store and index rows to the database separately, so a test can make the two disagree and
// check what is reported missing. Receipt rows are mostly handed straight to the builder as a
// list; the last test goes through the database and a separate process instead, so its rows must
// be committed before the tool runs. Manifests are parsed back to fields here, so CSV quoting is
// undone before cells are compared.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  sheet::CsvReader reader(text);
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> fields;
  while (reader.next(fields)) out.push_back(fields);
  return out;
}

TEST(ArchiveFolders, LotAndMonthRules) {
  // A run of unsuitable characters becomes one hyphen: in "Lot ü  5" the space, the ü and the two
  // spaces after it collapse to give "Lot-5". Dots and underscores are stripped from the ends but
  // kept inside, and a lot with nothing left, such as "///", goes to "unfiled". Different lots can
  // therefore share a folder, as "A/7" and "A 7" do.
  const std::pair<const char*, const char*> lots[] = {
      {"A/7", "A-7"},     {"A 7", "A-7"},         {"..x__", "x"},        {"", "unfiled"},
      {"///", "unfiled"}, {"L-1.2_b", "L-1.2_b"}, {"Lot ü  5", "Lot-5"},
  };
  for (const auto& [lot, folder] : lots) EXPECT_EQ(lot_folder(lot), folder) << lot;
  // The shape of the date is checked, not its range: "2026-99" is accepted as a month, while
  // slashes or a month in words give "undated".
  const std::pair<const char*, const char*> months[] = {
      {"2026-03-15", "2026-03"}, {"2026-99", "2026-99"},    {"", "undated"},
      {"March 2026", "undated"}, {"2026/03/15", "undated"},
  };
  for (const auto& [date, folder] : months) EXPECT_EQ(month_folder(date), folder) << date;
}

class DocumentArchives : public t::FreshDb {
 protected:
  fs::path coas() { return files::roots()->store; }
  fs::path receipts() { return files::roots()->receipt; }
  // Makes the parent folders first, so a test can place a file at any depth without preparing the
  // store.
  static void put_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    t::write_file(path, bytes);
  }
  // Adds the index row alone, with no file and no lots row. The size is fixed at 4 and the hash is
  // made from the stored name, so neither depends on real bytes; that lets a test tell recorded
  // values from ones recomputed at export.
  void coa(const std::string& lot, const std::string& filename, const std::string& stored, const std::string& at) {
    add("coa_files", {{"lot_id", Value(lot)},
                      {"doc_type", Value("COA")},
                      {"filename", Value(filename)},
                      {"stored_name", Value(stored)},
                      {"size_bytes", Value(int64_t{4})},
                      {"sha256", Value("sha-of-" + stored)},
                      {"uploaded_at", Value(at)}});
  }
};

TEST_F(DocumentArchives, CoaDocumentsFolderedByLotWithTheMissingListed) {
  // The read-me carries the export time, so the clock is held at noon for the exact comparison
  // below.
  clock::Pin pin(t::local_noon(2026, 11, 5));
  meta("company_name", "Acme Research Supply");
  add("products", {{"sku", Value("P")}, {"product_name", Value("P")}});
  // Of the lots used here, this one alone gets a lots row; it supplies the "Available" status
  // expected in the manifest.
  add("lots", {{"lot_id", Value("A/7")}, {"sku", Value("P")}, {"status", Value("Available")}});
  put_file(coas() / "A-7" / "one.pdf", "one!");
  put_file(coas() / "A-7" / "two.pdf", "two!");
  put_file(coas() / "A 7" / "three.pdf", "thr!");
  put_file(coas() / "B" / "later.pdf", "late");
  // This file really exists, just above the store. Listing its row as missing therefore shows that
  // a stored name leading out of the store is not followed, rather than that nothing was there.
  put_file(coas().parent_path() / "outside.pdf", "secret");
  fs::create_directories(coas() / "C");
  // The link sits inside the store but its target is outside, so a check of the stored name's text
  // alone would let it through. It must be listed as missing too.
  fs::create_symlink(coas().parent_path() / "outside.pdf", coas() / "C" / "link.pdf");
  // Thirteen bytes on disk against a recorded size of 4: the file is still packed, and the
  // manifest keeps what was recorded at upload.
  put_file(coas() / "A-7" / "altered.pdf", "changed since");
  coa("A/7", "coa.pdf", "A-7/one.pdf", "2026-01-01T10:00:00");
  coa("A/7", "coa.pdf", "A-7/two.pdf", "2026-01-02T10:00:00");
  coa("A 7", "coa.pdf", "A 7/three.pdf", "2026-01-03T10:00:00");
  // A missing COA document still uses up its name: this row would have been gone.pdf, so the next
  // one is packed as gone-2.pdf. Receipts behave differently.
  coa("B", "gone.pdf", "B/gone.pdf", "2026-01-01T10:00:00");  // deleted after it was filed
  coa("B", "gone.pdf", "B/later.pdf", "2026-01-02T10:00:00");
  coa("C", "out.pdf", "../outside.pdf", "2026-01-01T10:00:00");
  coa("C", "link.pdf", "C/link.pdf", "2026-01-02T10:00:00");
  coa("", "loose.pdf", "nowhere.pdf", "2026-01-01T10:00:00");
  coa("A/7", "=cmd.pdf", "A-7/altered.pdf", "2026-01-04T10:00:00");

  const CoaArchive a = coa_documents_zip(*conn);
  // The count covers indexed documents, not packed files: five packed and four missing make nine.
  EXPECT_EQ(a.count, 9);
  const auto entries = t::unzip_bytes(a.bytes);
  // Names are made unique per folder, not per lot. Lot "A 7" comes before "A/7" because a space
  // sorts before a slash, so its coa.pdf keeps the plain name and the two from "A/7" become
  // coa-2.pdf and coa-3.pdf. The entry =cmd.pdf keeps its equals sign; the guard applies to the
  // manifest cell.
  EXPECT_EQ(t::names_of(entries), (std::vector<std::string>{
                                      "documents/A-7/coa.pdf",
                                      "documents/A-7/coa-2.pdf",
                                      "documents/A-7/coa-3.pdf",
                                      "documents/A-7/=cmd.pdf",
                                      "documents/B/gone-2.pdf",
                                      "MANIFEST.csv",
                                      "README.txt",
                                  }));
  for (const auto& e : entries) EXPECT_TRUE(e.deflated) << e.name;
  EXPECT_EQ(t::entry(entries, "documents/A-7/coa.pdf").data, "thr!");  // "A 7" sorts first
  EXPECT_EQ(t::entry(entries, "documents/A-7/coa-3.pdf").data, "two!");

  std::vector<std::string> missing;
  for (const Value& r : a.missing) missing.push_back(r.as_map().get("stored_name").str());
  // Missing documents come in the same lot order as the manifest, starting with the one that has
  // no lot.
  EXPECT_EQ(missing, (std::vector<std::string>{"nowhere.pdf", "B/gone.pdf", "../outside.pdf", "C/link.pdf"}));

  const auto manifest = csv_rows(t::entry(entries, "MANIFEST.csv").data);
  // The header plus nine documents, since missing ones get a row as well.
  ASSERT_EQ(manifest.size(), 10u);
  EXPECT_EQ(manifest[0], (std::vector<std::string>{"lot_id", "sku", "doc_type", "filename", "archive_path", "mime",
                                                   "size_bytes", "sha256", "uploaded_at", "uploaded_by", "flag_status",
                                                   "current_lot_status", "notes"}));
  // The manifest leaves an absent lot blank; "unfiled" appears in the read-me's list.
  EXPECT_EQ(manifest[1][0], "");
  EXPECT_EQ(manifest[1][4], MISSING_FROM_STORE);
  // The formula guard, and the hash recorded at upload though the file changed.
  EXPECT_EQ(manifest[5][3], "'=cmd.pdf");
  EXPECT_EQ(manifest[5][4], "documents/A-7/=cmd.pdf");
  EXPECT_EQ(manifest[5][7], "sha-of-A-7/altered.pdf");
  EXPECT_EQ(manifest[5][6], "4");
  EXPECT_EQ(manifest[5][11], "Available");

  EXPECT_EQ(t::entry(entries, "README.txt").data,
            "Acme Research Supply — COA document archive\r\n2026-11-05T12:00:00\r\n\r\n" + std::string(RUO_NOTICE) +
                "\r\n\r\nMANIFEST.csv lists every document with the SHA-256 recorded when it was\r\n"
                "uploaded, so this archive can be verified against the app at any time.\r\n\r\n"
                "WARNING: 4 indexed document(s) were not found in the store and\r\n"
                "are listed in the manifest as '(missing from store)':\r\n"
                "  unfiled / loose.pdf\r\n  B / gone.pdf\r\n  C / out.pdf\r\n  C / link.pdf\r\n");
}

TEST_F(DocumentArchives, NoCoaDocumentsIsAnArchiveOfTheHeaderAndTheReadMe) {
  const CoaArchive a = coa_documents_zip(*conn);
  EXPECT_EQ(a.count, 0);
  const auto entries = t::unzip_bytes(a.bytes);
  EXPECT_EQ(t::names_of(entries), (std::vector<std::string>{"MANIFEST.csv", "README.txt"}));
  // The header is written even with no rows, so the manifest can still be parsed by column.
  EXPECT_EQ(csv_rows(entries[0].data).size(), 1u);
  // The warning paragraph is left out altogether when nothing is missing, rather than reporting
  // zero.
  EXPECT_EQ(entries[1].data.find("WARNING"), std::string::npos);
}

TEST_F(DocumentArchives, ReceiptsFolderedByMonthEveryOneUnderANameOfItsOwn) {
  clock::Pin pin(t::local_noon(2026, 11, 5));
  put_file(receipts() / "2026-03" / "a.pdf", "AAAA");
  put_file(receipts() / "2026-03" / "b.pdf", "BBBB");
  put_file(receipts() / "2026-03" / "c.pdf", "CCCC");
  put_file(receipts() / "2026-03" / "d.pdf", "DDDD");
  put_file(receipts() / "undated" / "e.pdf", "EEEE");
  put_file(receipts() / "undated" / "f.pdf", "FFFF");
  // Builds a row in the shape receipts_zip takes, without touching the database. The fields that
  // stay the same include a phone-like reference and null lot_id and notes, so each row also
  // passes those through the manifest.
  auto row = [](int64_t id, const char* date, const char* filename, const char* stored, Value amount,
                const char* vendor = "Lab") {
    return Value(Map{{"id", Value(id)},
                     {"receipt_date", Value(date)},
                     {"doc_type", Value("Invoice")},
                     {"vendor", Value(vendor)},
                     {"amount", amount},
                     {"reference", Value("+1 555 987 6543")},
                     {"lot_id", Value()},
                     {"expense_id", Value(int64_t{3})},
                     {"filename", Value(filename)},
                     {"stored_name", Value(stored)},
                     {"size_bytes", Value(int64_t{4})},
                     {"sha256", Value("h")},
                     {"uploaded_at", Value("2026-03-20T09:00:00")},
                     {"notes", Value()}});
  };
  // Order matters, because names are handed out as the list is walked. Row 9 takes inv-5.pdf
  // before row 5 needs it, which sets up a clash on the fallback name itself.
  const List rows{
      row(1, "2026-03-15", "inv.pdf", "2026-03/a.pdf", Value(int64_t{1000}), "=HYPERLINK(x)"),
      row(9, "2026-03-10", "inv-5.pdf", "2026-03/b.pdf", Value(234.5)),
      row(3, "2026-03-09", "gone.pdf", "2026-03/none.pdf", Value()),  // missing: reserves nothing
      row(5, "2026-03-08", "inv.pdf", "2026-03/c.pdf", Value()),
      row(4, "2026-03-07", "gone.pdf", "2026-03/d.pdf", Value()),
      row(6, "", "scan.pdf", "undated/e.pdf", Value()),
      row(7, "March 2026", "scan.pdf", "undated/f.pdf", Value()),
      row(8, "2026-04-01", "out.pdf", "../../outside.pdf", Value()),
  };
  const ReceiptsArchive a = receipts_zip(rows);
  const auto entries = t::unzip_bytes(a.bytes);
  // A taken name first gets the receipt's id, then a counter. Row 5 finds inv.pdf taken, tries
  // inv-5.pdf, finds that taken by row 9, and ends as inv-5-2.pdf. Row 4 gets plain gone.pdf
  // because the missing row 3 reserved nothing.
  const std::vector<std::string> want{"receipts/2026-03/inv.pdf",
                                      "receipts/2026-03/inv-5.pdf",
                                      "receipts/2026-03/inv-5-2.pdf",
                                      "receipts/2026-03/gone.pdf",
                                      "receipts/undated/scan.pdf",
                                      "receipts/undated/scan-7.pdf",
                                      "MANIFEST.csv",
                                      "README.txt"};
  EXPECT_EQ(t::names_of(entries), want);
  EXPECT_EQ(t::entry(entries, "receipts/2026-03/inv-5-2.pdf").data, "CCCC");
  ASSERT_EQ(a.missing.size(), 2u);
  EXPECT_EQ(a.missing[0].as_map().get("id"), Value(int64_t{3}));

  const auto manifest = csv_rows(t::entry(entries, "MANIFEST.csv").data);
  ASSERT_EQ(manifest.size(), 9u);
  EXPECT_EQ(manifest[0], (std::vector<std::string>{"receipt_date", "doc_type", "vendor", "amount", "reference",
                                                   "lot_id", "expense_id", "filename", "archive_path", "size_bytes",
                                                   "sha256", "uploaded_at", "notes"}));
  // Each path in the manifest is the entry its file went under.
  const std::vector<std::string> paths{want[0], want[1], MISSING_FROM_STORE, want[2], want[3],
                                       want[4], want[5], MISSING_FROM_STORE};
  // The paths follow the input rows, missing ones included; the offset of one skips the header.
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(manifest[i + 1][8], paths[i]) << i;
  EXPECT_EQ(manifest[1][2], "'=HYPERLINK(x)");
  // A leading plus doesn't trigger the formula guard when the value reads as a phone number,
  // unlike the vendor above.
  EXPECT_EQ(manifest[1][4], "+1 555 987 6543");
  EXPECT_EQ(manifest[1][3], "1000");
  EXPECT_EQ(manifest[2][3], "234.5");

  const std::string& readme = t::entry(entries, "README.txt").data;
  // The total is 1000 + 234.5, shown as 1,234.50; null amounts add nothing, and the eight
  // documents include the two missing ones.
  EXPECT_EQ(readme.substr(0, readme.find("Files are")),
            "Kestrum — purchase invoices & receipts\r\n2026-11-05T12:00:00\r\n\r\n"
            "8 document(s), 1,234.50 in recorded amounts.\r\n\r\n");
  EXPECT_TRUE(
      readme.ends_with("record is the app's expense ledger and lot costs.\r\n\r\n"
                       "WARNING: 2 indexed receipt(s) were not found in the Receipts folder\r\n"
                       "and are listed in the manifest as '(missing from store)'.\r\n"));
}

// The developer tool builds the downloads from the data folder in force and
// says what the download would report.
TEST_F(DocumentArchives, TheDeveloperToolWritesTheArchivesAndReportsThem) {
  meta("company_name", "Acme Research Supply");
  put_file(coas() / "L1" / "a.pdf", "AAAA");
  coa("L1", "coa.pdf", "L1/a.pdf", "2026-01-01T10:00:00");
  coa("L1", "gone.pdf", "L1/gone.pdf", "2026-01-02T10:00:00");
  // No file is put down for this receipt, so its archive holds just the manifest and the read-me
  // while the report still counts one document.
  add("receipts", {{"receipt_date", Value("2025-05-01")},
                   {"doc_type", Value("Invoice")},
                   {"filename", Value("r.pdf")},
                   {"stored_name", Value("2025-05/r.pdf")}});
  // The tool is another process with its own connection, so it can't see these rows until they are
  // committed.
  conn->commit();
  const std::string tool = std::string(KR_BINARY_DIR) + "/kestrum-dev export ";
  struct Case {
    std::string args, report;
    // Counts the zip's entries, not the documents: coa-zip reports two documents but holds one
    // file, the manifest and the read-me, hence 3.
    size_t entries;
  } cases[] = {
      {"coa-zip '" + (data.path() / "c.zip").string() + "'",
       R"({"name":"Acme_Research_Supply_COA_documents_20260101-1200.zip","count":2,"missing":["L1/gone.pdf"]})", 3},
      {"receipts-zip '" + (data.path() / "r.zip").string() + "' year=2025 type=Invoice",
       R"({"name":"Receipts_2025_20260101-1200.zip","count":1,"missing":["2025-05/r.pdf"]})", 2},
      {"csv-zip '" + (data.path() / "all.zip").string() + "'",
       R"({"name":"Acme_Research_Supply_csv_20260101-1200.zip"})", 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = t::run(tool + c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.report + "\n");
    // Takes the output path from between the first two single quotes of the arguments, so a case
    // must quote its path and put it before any other quoted text.
    const std::string out =
        c.args.substr(c.args.find('\'') + 1, c.args.find('\'', c.args.find('\'') + 1) - c.args.find('\'') - 1);
    std::ifstream in(out, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(t::unzip_bytes(bytes).size(), c.entries);
  }
  // The exit status is checked for refusal too: a csv request naming users must end in 1.
  EXPECT_EQ(t::run(tool + "csv users '" + (data.path() / "u.csv").string() + "'").status, 1);
}

}  // namespace
}  // namespace kr::exporter
