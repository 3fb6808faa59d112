// The export page and its downloads through the real server: who may use
// them, the names and types of the files, what is inside (read back with
// libzip), the flashes for nothing to send and for missing files, and the
// one moment of data a zip is built from.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "as_person.h"
#include "backups/backups.h"
#include "core/clock.h"
#include "exchange/exporter/csv.h"
#include "exchange/exporter/looks.h"
#include "exchange/exporter/snapshot.h"
#include "exchange/roundtrip/roundtrip.h"
#include "files/files.h"
#include "paths/paths.h"
#include "support/openpyxl.h"
#include "support/zip_bytes.h"
#include "vocab/vocab.h"
#include "web/http.h"

namespace kr::integration {
namespace exports_test {

namespace fs = std::filesystem;
namespace t = kr::testing;

// The permission test tries every one of these. The page /export itself is left out because it is
// a page and not a file, so that test checks it separately.
const char* const DOWNLOADS[] = {"/export/receipts.zip", "/export/xlsx",        "/export/csv.zip",
                                 "/export/coa.zip",      "/export/csv/v_order", "/export/editable.xlsx",
                                 "/export/template.xlsx"};

// Local noon plus 150 minutes is 14:30 on 5 November 2026. Tests pin the clock to it, which lets
// them spell out the stamp 20261105-1430 in file names.
clock::TimePoint half_past_two() { return t::local_noon(2026, 11, 5) + std::chrono::minutes(150); }

// Makes the parent folders first, so a test can name a nested path such as L1/a.pdf without
// preparing L1 itself.
void put_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  t::write_file(path, bytes);
}

// The business's name, and the product the late order sells.
void acme_with_a_product() {
  // File names carry this name with its spaces turned into underscores, Acme_Research_Supply. A
  // test that doesn't store it sees the program's fallback name instead.
  run("INSERT INTO meta (k, v) VALUES ('company_name', 'Acme Research Supply')");
  // late_order sells sku P, so this row has to be there before that hook runs.
  run("INSERT INTO products (sku, product_name) VALUES ('P', 'P')");
}

// A second connection saves an order with its lines right after the copy.
void late_order(db::Connection&) {
  // Runs as an AfterSnapshot hook. It ignores the copy it is given and writes to the live database
  // through a connection of its own, as another user would during a download.
  auto other = db::connect();
  other->execute("INSERT INTO orders (order_id, order_date) VALUES ('LATE', '2026-11-05')");
  other->execute("INSERT INTO order_lines (order_id, sku, quantity) VALUES ('LATE', 'P', 1)");
  // Without the commit no other connection would see the order, and its absence from the download
  // under test would prove nothing.
  other->commit();
}

// Comparing the two lists whole catches a missing link, an extra one, a repeated one and a wrong
// order all at once.
TEST(ExportPage, OneLinkPerSourceInOrderAndTheOtherDownloads) {
  AppServer s(every_page);
  Browser b = browser(s, make_user("olive", "owner"));
  auto r = b.get("/export");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body.substr(0, 300);
  std::vector<std::string> sources, want;
  // The trailing data-source attribute tells the per-source links from other links on the page. A
  // source name with anything but small letters and underscores would not match, and the
  // comparison would fail.
  const std::regex link(R"re(href="/export/csv/([a-z_]+)" data-source)re");
  for (std::sregex_iterator it(r->body.begin(), r->body.end(), link), end; it != end; ++it) sources.push_back((*it)[1]);
  for (const auto& [title, source] : vocab::EXPORT_TABLES) want.push_back(source);
  EXPECT_EQ(sources, want);
  for (const char* path : {"/export/xlsx", "/export/csv.zip", "/export/coa.zip", "/export/receipts.zip",
                           "/export/editable.xlsx", "/export/template.xlsx"})
    EXPECT_NE(r->body.find(std::string("href=\"") + path + "\""), std::string::npos) << path;
}

// Each refused person lacks something different, so neither condition can stand in for the other.
// The missing Content-Disposition shows that no file came along with the refusal.
TEST(ExportPage, OnlyPeopleWhoMayExportAndSeeMoneyAndOnlyByGet) {
  AppServer s(every_page);
  const int64_t owner = make_user("olive", "owner");
  const int64_t clerk = make_user("cora", "order_entry");  // sees money, may not export
  // Set outright, so that the clerk's 403 can only come from the missing right to export and not
  // from the money rule.
  run("UPDATE users SET can_see_money = 1 WHERE id = ?", {Value(clerk)});
  const int64_t reader = make_user("rita", "read_only");  // sees no money
  Browser o = browser(s, owner), c = browser(s, clerk), r = browser(s, reader);
  for (const char* path : DOWNLOADS) {
    SCOPED_TRACE(path);
    for (Browser* who : {&c, &r}) {
      auto got = who->get(path);
      EXPECT_EQ(got->status, 403);
      EXPECT_FALSE(got->has_header("Content-Disposition"));
    }
    // Posted by the owner, who may download all of these, so the 405 is about the method and not
    // about the person.
    auto posted = send(o, path);
    EXPECT_EQ(posted->status, 405);
    EXPECT_FALSE(posted->has_header("Content-Disposition"));
  }
  for (Browser* who : {&c, &r}) EXPECT_EQ(who->get("/export")->status, 403);
  EXPECT_EQ(send(o, "/export")->status, 405);
}

TEST(ExportDownloads, OneCsvOfTheOrders) {
  // Pinned before the server starts and held to the end of the test, so each request made here
  // sees the same minute.
  clock::Pin pin(half_past_two());
  AppServer s(every_page);
  // The values are picked for how they change on the way out: a pending order with a ship date, a
  // whole-number discount, a note that begins like a formula, and a note that begins with a minus
  // but is a plain number.
  run("INSERT INTO orders (order_id, status, ship_date, discount, notes) VALUES "
      "('ORD-1', 'Pending', '2026-11-01', 40, '=HYPERLINK(\"x\")'), ('ORD-2', 'Pending', NULL, 2.5, '-12.5')");
  Browser b = browser(s, make_user("olive", "owner"));
  auto r = b.get("/export/csv/v_order");
  ASSERT_EQ(r->status, 200) << r->body.substr(0, 300);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Content-Disposition"), web::attachment_disposition("v_order_20261105-1430.csv"));
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  // The notice is one quoted field on a line of its own, ahead of the column names. Whoever reads
  // the file back has to skip one line before the header.
  const std::string notice = "\"# " + std::string(exporter::RUO_NOTICE) + "\"\r\n";
  ASSERT_TRUE(r->body.starts_with(notice + "order_id,"));
  {
    auto c = db::connect();
    // The download must equal, byte for byte, what the exporter makes from the same database, so
    // the web layer adds and changes nothing.
    EXPECT_EQ(r->body, exporter::table_csv(*c, "v_order"));
  }
  // Every line ends CR LF; the orders read as the export says them.
  EXPECT_EQ(std::regex_replace(r->body, std::regex("\r\n"), "").find('\n'), std::string::npos);
  // The leading CR LF ties the match to the start of a line, so an order number that turns up
  // inside another field isn't taken for the row.
  const size_t one = r->body.find("\r\nORD-1,"), two = r->body.find("\r\nORD-2,");
  ASSERT_NE(one, std::string::npos);
  // The 2 skips the CR LF that was part of the match. With one = 100 and the next CR LF at 150,
  // the line starts at 102 and is 150 - 100 - 2 = 48 characters long.
  const std::string line1 = r->body.substr(one + 2, r->body.find("\r\n", one + 2) - one - 2);
  const std::string line2 = r->body.substr(two + 2, r->body.find("\r\n", two + 2) - two - 2);
  // Stored as Pending, but exported as Shipped because the order has a ship date.
  EXPECT_NE(line1.find(",Shipped,"), std::string::npos) << line1;
  EXPECT_NE(line1.find(",40.0,"), std::string::npos) << line1;
  // A note starting with = gets an apostrophe in front, so a spreadsheet shows it as text. The
  // field is quoted and its inner quotes are doubled.
  EXPECT_NE(line1.find(",\"'=HYPERLINK(\"\"x\"\")\","), std::string::npos) << line1;
  EXPECT_NE(line2.find(",Pending,"), std::string::npos) << line2;
  // The note -12.5 starts with a minus too, but it is a number and so goes out without the
  // apostrophe.
  EXPECT_NE(line2.find(",-12.5,"), std::string::npos) << line2;
  // The Shipped above is worked out for the export only; the stored row keeps its status.
  EXPECT_EQ(scalar("SELECT status FROM orders WHERE order_id = 'ORD-1'"), Value("Pending"));

  // Anything but an export source is not found, before any read of it.
  for (const char* path : {"/export/csv/meta", "/export/csv/mfa_devices", "/export/csv/users",
                           "/export/csv/sqlite_master", "/export/csv/v_order/x", "/export/csv/v_order%2Fx"}) {
    // The list mixes real tables that are not export sources with a valid source followed by more
    // path, once with a plain slash and once with an encoded one.
    auto got = b.get(path);
    EXPECT_EQ(got->status, 404) << path;
    EXPECT_FALSE(got->has_header("Content-Disposition")) << path;
  }
  // A source is not recognised by a v_ prefix: this one has none and is still served.
  EXPECT_EQ(b.get("/export/csv/import_reconciliation")->status, 200);
}

TEST(ExportDownloads, TheCsvZipIsOneMomentAndAFailureSendsNothing) {
  clock::Pin pin(half_past_two());
  AppServer s(every_page);
  acme_with_a_product();
  Browser b = browser(s, make_user("olive", "owner"));
  {
    // The hook works only while this object lives, so the braces limit it to one request. The
    // request after the block runs without it.
    exporter::AfterSnapshot during(late_order);
    auto r = b.get("/export/csv.zip");
    ASSERT_EQ(r->status, 200) << r->body.substr(0, 300);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
    EXPECT_EQ(r->get_header_value("Content-Disposition"),
              web::attachment_disposition("Acme_Research_Supply_csv_20261105-1430.zip"));
    const auto entries = t::unzip_bytes(r->body);
    // 35 files come before the README, which is last at index 35. The indexes below pin a few
    // places in the order, and names whose hyphen or apostrophe must survive.
    ASSERT_EQ(entries.size(), 36u);
    EXPECT_EQ(entries[0].name, "Product_Catalog.csv");
    EXPECT_EQ(entries[6].name, "QC_and_Write-Offs.csv");
    EXPECT_EQ(entries[29].name, "Sales_People's_Payments.csv");
    EXPECT_EQ(entries[35].name, "README.txt");
    // The second line is the pinned local time with seconds, 14:30:00, and the lines end in CR LF.
    EXPECT_TRUE(entries[35].data.starts_with("Acme Research Supply — full dataset export\r\n2026-11-05T14:30:00\r\n"));
    // Every file is searched, not just the two order tables, because a view over orders would give
    // the late order away as well.
    for (const auto& e : entries) EXPECT_EQ(e.data.find("LATE"), std::string::npos) << e.name;
  }
  // The late order was committed during the first download, so it must be in this one. That also
  // proves the insert worked and that its absence above came from the snapshot.
  auto next = b.get("/export/csv.zip");
  EXPECT_NE(t::entry(t::unzip_bytes(next->body), "Order_Lines.csv").data.find("LATE"), std::string::npos);

  {
    // Dropping the view in the copy makes the build fail after the snapshot is taken. The live
    // database keeps its view, which is why the single CSV of v_refund still answers below.
    exporter::AfterSnapshot failing([](db::Connection& copy) { copy.execute("DROP VIEW v_refund"); });
    auto r = b.get("/export/csv.zip");
    EXPECT_EQ(r->status, 500);
    // With no attachment header on the 500, a browser can't save a broken zip as if it were the
    // export.
    EXPECT_FALSE(r->has_header("Content-Disposition"));
  }
  EXPECT_EQ(b.get("/export/csv/v_refund")->status, 200);  // the same server answers on
}

TEST(ExportDownloads, TheCoaArchiveWithMissingFilesAndWithNone) {
  clock::Pin pin(half_past_two());
  AppServer s(every_page);
  Browser b = browser(s, make_user("olive", "owner"));
  // No COA rows exist yet, so the answer is a redirect with a message instead of an empty zip.
  auto none = b.get("/export/coa.zip");
  EXPECT_EQ(none->status, 302);
  EXPECT_EQ(none->get_header_value("Location"), "/export");
  EXPECT_FALSE(none->has_header("Content-Disposition"));
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("warn", "There are no COA documents to export yet.")}));

  const fs::path store = files::roots()->store;
  put_file(store / "L1" / "a.pdf", "AAAA");
  put_file(store / "L1" / "b.pdf", "BBBB");
  put_file(store / "L1" / "c.pdf", "CCCC");
  // This file lies outside the store and is pointed at in two ways: by the stored name
  // ../secret.txt and by a link inside L1. Both must be reported as missing and never packed.
  put_file(store.parent_path() / "secret.txt", "secret");
  fs::create_symlink(store.parent_path() / "secret.txt", store / "L1" / "link.pdf");
  // Three documents of one lot share the name coa.pdf and must come out as coa.pdf, coa-2.pdf and
  // coa-3.pdf. The other three can't be packed, each for a different reason: no file, a path out
  // of the store, and a link.
  const char* docs[][3] = {{"L1", "coa.pdf", "L1/a.pdf"},      {"L1", "coa.pdf", "L1/b.pdf"},
                           {"L1", "coa.pdf", "L1/c.pdf"},      {"L1", "gone.pdf", "L1/gone.pdf"},
                           {"L1", "out.pdf", "../secret.txt"}, {"L1", "link.pdf", "L1/link.pdf"}};
  // Braced lists are evaluated left to right, so the hash uses n before the increment and the date
  // uses it after. The first row gets recorded-0 and 2026-01-01, the last recorded-5 and
  // 2026-01-06.
  int n = 0;
  for (const auto& d : docs)
    run("INSERT INTO coa_files (lot_id, filename, stored_name, sha256, uploaded_at) VALUES (?, ?, ?, ?, ?)",
        {Value(d[0]), Value(d[1]), Value(d[2]), Value("recorded-" + std::to_string(n)),
         Value("2026-01-0" + std::to_string(++n))});
  t::write_file(store / "L1" / "a.pdf", "altered after upload");
  auto r = b.get("/export/coa.zip");
  ASSERT_EQ(r->status, 200) << r->body.substr(0, 300);
  EXPECT_EQ(r->get_header_value("Content-Disposition"),
            web::attachment_disposition("Kestrum_COA_documents_20261105-1430.zip"));
  const auto entries = t::unzip_bytes(r->body);
  EXPECT_EQ(t::names_of(entries), (std::vector<std::string>{"documents/L1/coa.pdf", "documents/L1/coa-2.pdf",
                                                            "documents/L1/coa-3.pdf", "MANIFEST.csv", "README.txt"}));
  const std::string& manifest = t::entry(entries, "MANIFEST.csv").data;
  // The hash recorded at upload, though the file was changed since.
  EXPECT_NE(manifest.find("L1,,,coa.pdf,documents/L1/coa.pdf,,,recorded-0,"), std::string::npos) << manifest;
  // The three unpacked documents are listed alike, whatever kept them out, and in the order in
  // which they were added.
  EXPECT_TRUE(t::entry(entries, "README.txt")
                  .data.ends_with("WARNING: 3 indexed document(s) were not found in the store and\r\n"
                                  "are listed in the manifest as '(missing from store)':\r\n"
                                  "  L1 / gone.pdf\r\n  L1 / out.pdf\r\n  L1 / link.pdf\r\n"));
  // The download itself succeeded with 200, so its warning can't be shown there. It waits in the
  // session as a flash for the next page.
  EXPECT_EQ(flashes(b),
            nlohmann::ordered_json::array({flash("error",
                                                 "3 COA file(s) are gone from the COA folder, so the download doesn't "
                                                 "have them (its list says which). Upload them again. " +
                                                     backups::find_file_help("COAs"))}));
}

TEST(ExportDownloads, TheReceiptsArchiveOfAFilter) {
  clock::Pin pin(half_past_two());
  AppServer s(every_page);
  Browser b = browser(s, make_user("olive", "owner"));
  const fs::path store = files::roots()->receipt;
  // Ids 1, 2 and 4 make the names collide. The second inv.pdf takes its id and would be inv-4.pdf,
  // but id 2 already holds that name, so it becomes inv-4-2.pdf. Id 7 has a row and no file.
  struct R {
    int64_t id;
    const char *date, *type, *filename, *stored;
    double amount;
  } rows[] = {
      {1, "2026-03-15", "Invoice", "inv.pdf", "2026-03/a.pdf", 1000},
      {2, "2026-03-10", "Invoice", "inv-4.pdf", "2026-03/b.pdf", 234.5},
      {4, "2026-03-02", "Invoice", "inv.pdf", "2026-03/c.pdf", 0.5},
      {5, "2026-03-01", "Receipt", "inv.pdf", "2026-03/d.pdf", 7},  // another type
      {6, "2025-12-30", "Invoice", "inv.pdf", "2025-12/e.pdf", 9},  // another year
      {7, "2026-02-01", "Invoice", "gone.pdf", "2026-02/none.pdf", 1},
  };
  for (const auto& r : rows) {
    // The row is still inserted for the stored name containing none; only its file is left out.
    if (std::string(r.stored).find("none") == std::string::npos) put_file(store / r.stored, r.filename);
    run("INSERT INTO receipts (id, receipt_date, doc_type, vendor, amount, filename, stored_name, sha256) "
        "VALUES (?, ?, ?, 'Lab', ?, ?, ?, 'h')",
        {Value(r.id), Value(r.date), Value(r.type), Value(r.amount), Value(r.filename), Value(r.stored)});
  }
  auto r = b.get("/export/receipts.zip?year=2026&type=Invoice");
  ASSERT_EQ(r->status, 200) << r->body.substr(0, 300);
  EXPECT_EQ(r->get_header_value("Content-Disposition"), web::attachment_disposition("Receipts_2026_20261105-1430.zip"));
  const auto entries = t::unzip_bytes(r->body);
  // The month folder comes from the receipt, and the newest comes first. The receipts of another
  // type and another year are absent.
  EXPECT_EQ(t::names_of(entries),
            (std::vector<std::string>{"receipts/2026-03/inv.pdf", "receipts/2026-03/inv-4.pdf",
                                      "receipts/2026-03/inv-4-2.pdf", "MANIFEST.csv", "README.txt"}));
  const std::string& manifest = t::entry(entries, "MANIFEST.csv").data;
  for (const char* path : {"receipts/2026-03/inv-4-2.pdf", "(missing from store)"})
    EXPECT_NE(manifest.find(path), std::string::npos) << path;
  // The missing receipt counts here as well: 1000 + 234.50 + 0.50 + 1 = 1,236.00 over four
  // documents, though only three are in the zip.
  EXPECT_NE(t::entry(entries, "README.txt").data.find("4 document(s), 1,236.00 in recorded amounts."),
            std::string::npos);
  EXPECT_EQ(flashes(b)[0][0], "error");

  EXPECT_EQ(b.get("/export/receipts.zip")->get_header_value("Content-Disposition"),
            web::attachment_disposition("Receipts_all_20261105-1430.zip"));
  // The unfiltered download met the missing file again and left its message. Reading it here
  // clears it, so the exact comparisons below start with none.
  flashes(b);

  // Nothing chosen: back where the request came from when that is inside
  // the program, else to the receipts list with the same filters.
  struct Back {
    httplib::Headers headers;
    const char* location;
  } backs[] = {
      {{{"Referer", s.url("/receipts?year=1999")}}, "/receipts?year=1999"},
      {{{"Referer", "https://elsewhere.example/receipts"}}, "/receipts?year=1999&type=Invoice"},
      {{}, "/receipts?year=1999&type=Invoice"},
  };
  for (const auto& c : backs) {
    // The year is given twice and the first value counts: the redirects say 1999, not 2000.
    auto got = b.get("/export/receipts.zip?year=1999&type=Invoice&year=2000", c.headers);
    EXPECT_EQ(got->status, 302);
    EXPECT_EQ(got->get_header_value("Location"), c.location);
    EXPECT_FALSE(got->has_header("Content-Disposition"));
    EXPECT_EQ(flashes(b),
              nlohmann::ordered_json::array({flash("warn", "There are no receipts to export for that selection.")}));
  }
}

const char* const XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// A downloaded workbook read back by openpyxl.
nlohmann::json read_download(const std::string& body, int max_rows = 60) {
  // The folder only has to last until openpyxl has read the file; the returned JSON doesn't depend
  // on it.
  t::TempDir dir;
  t::write_file(dir / "book.xlsx", body);
  return t::openpyxl_cells(dir / "book.xlsx", max_rows);
}

// Returns a reference into book, so the caller must keep the book in a variable for as long as the
// sheet is used. An unknown name throws, which fails the test with that name.
const nlohmann::json& sheet_of(const nlohmann::json& book, const std::string& name) {
  for (const auto& s : book["sheets"])
    if (s["name"] == name) return s;
  throw std::runtime_error("no sheet " + name);
}

// Workbooks are built in files named .workbook-... directly in the data folder. One left there
// after a failed build would stay on the user's disk.
bool no_workbook_left() {
  for (const auto& e : fs::directory_iterator(paths::data_dir()))
    if (e.path().filename().string().starts_with(".workbook-")) return false;
  return true;
}

// Reading the workbooks back needs openpyxl. Where it isn't installed, skipping in SetUp keeps the
// test bodies from running at all.
class WorkbookDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!t::have_openpyxl())
      GTEST_SKIP() << "Debian's python3-openpyxl is not installed (scripts/setup.sh installs it)";
  }
};

TEST_F(WorkbookDownloads, TheFullExportIsOneMomentAndAFailureSendsNothing) {
  clock::Pin pin(half_past_two());
  AppServer s(every_page);
  acme_with_a_product();
  Browser b = browser(s, make_user("olive", "owner"));
  {
    exporter::AfterSnapshot during(late_order);
    auto r = b.get("/export/xlsx");
    ASSERT_EQ(r->status, 200) << r->body.substr(0, 300);
    EXPECT_EQ(r->get_header_value("Content-Type"), XLSX);
    EXPECT_EQ(r->get_header_value("Content-Disposition"),
              web::attachment_disposition("Acme_Research_Supply_20261105-1430.xlsx"));
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    const nlohmann::json book = read_download(r->body, 1000);
    // The P&L sheet has no entry among the export tables, so it is put in front by hand. The
    // tables follow in their own order.
    std::vector<std::string> names, want{"P&L"};
    for (const auto& sh : book["sheets"]) names.push_back(sh["name"]);
    for (const auto& [title, source] : vocab::EXPORT_TABLES) want.push_back(title);
    EXPECT_EQ(names, want);
    // The full export holds values only, so it shows the same figures wherever it is opened.
    EXPECT_TRUE(book["formulas"].empty());
    EXPECT_EQ(book.dump().find("LATE"), std::string::npos);
  }
  const nlohmann::json next = read_download(b.get("/export/xlsx")->body, 1000);
  EXPECT_NE(sheet_of(next, "Orders").dump().find("LATE"), std::string::npos);
  EXPECT_NE(sheet_of(next, "Order Lines").dump().find("LATE"), std::string::npos);
  {
    exporter::AfterSnapshot failing([](db::Connection& copy) { copy.execute("DROP VIEW v_refund"); });
    auto r = b.get("/export/xlsx");
    EXPECT_EQ(r->status, 500);
    EXPECT_FALSE(r->has_header("Content-Disposition"));
  }
  EXPECT_TRUE(no_workbook_left());
  EXPECT_EQ(b.get("/export/xlsx")->status, 200);  // the same server answers on
}

TEST_F(WorkbookDownloads, TheEditableWorkbookCarriesItsMarkAndTheTemplateNone) {
  clock::Pin pin(half_past_two());
  AppServer s(every_page);
  acme_with_a_product();
  // The postal code 02134, the order number 1001 and the date-like note would all change if a cell
  // were written as a number or a date.
  run("INSERT INTO customers (customer_id, name, postal_code) VALUES ('C-1', 'Ann', '02134')");
  run("INSERT INTO orders (order_id, customer_id, order_date, notes) VALUES ('1001', 'C-1', '2026-11-05', "
      "'2026-11-05')");
  Browser b = browser(s, make_user("olive", "owner"));

  // A build made to fail still leaves the mark it made, committed.
  {
    // The copy loses a table after the mark was made, so the build fails while the mark is already
    // stored in the live database.
    exporter::AfterSnapshot failing([](db::Connection& copy) { copy.execute("DROP TABLE own_sale_lines"); });
    auto r = b.get("/export/editable.xlsx");
    EXPECT_EQ(r->status, 500);
    EXPECT_FALSE(r->has_header("Content-Disposition"));
  }
  EXPECT_TRUE(no_workbook_left());
  const Value mark = scalar("SELECT v FROM meta WHERE k = 'data_id'");
  ASSERT_TRUE(mark.is_text());

  nlohmann::json book;
  {
    exporter::AfterSnapshot during(late_order);
    auto r = b.get("/export/editable.xlsx");
    ASSERT_EQ(r->status, 200) << r->body.substr(0, 300);
    EXPECT_EQ(r->get_header_value("Content-Type"), XLSX);
    EXPECT_EQ(r->get_header_value("Content-Disposition"),
              web::attachment_disposition("Acme_Research_Supply_editable_20261105-1430.xlsx"));
    book = read_download(r->body);
  }
  ASSERT_EQ(book["sheets"].size(), 59u);
  // The first 30 sheets are for the user and the other 29 are helper sheets. Excel doesn't offer a
  // veryHidden sheet in its Unhide list.
  for (size_t i = 0; i < 59; ++i) EXPECT_EQ(book["sheets"][i]["state"], i < 30 ? "visible" : "veryHidden") << i;
  EXPECT_EQ(book["active"], "READ ME");
  // Each cell is read back as a pair of value and type, where s means text.
  const nlohmann::json& from = sheet_of(book, "~from")["rows"][0][0];
  EXPECT_EQ(from[0], mark.text());
  EXPECT_EQ(from[1], "s");
  EXPECT_EQ(book.dump().find("LATE"), std::string::npos);
  // Texts that look like numbers or dates stay text, on the tab and its copy.
  for (const char* tab : {"orders", "~orders", "customers", "~customers"}) {
    SCOPED_TRACE(tab);
    const auto& row = sheet_of(book, tab)["rows"][1];
    for (const auto& cell : row)
      if (cell[0] == "1001" || cell[0] == "2026-11-05" || cell[0] == "02134") EXPECT_EQ(cell[1], "s");
  }
  // The loop above judges only the cells it finds, so this makes sure the postal code is there
  // with its leading zero.
  EXPECT_NE(sheet_of(book, "customers")["rows"][1].dump().find("\"02134\""), std::string::npos);

  // The next download repeats the mark and has the late order on both tabs.
  const nlohmann::json again = read_download(b.get("/export/editable.xlsx")->body);
  EXPECT_EQ(sheet_of(again, "~from")["rows"][0][0][0], mark.text());
  for (const char* tab : {"orders", "order_lines", "~orders", "~order_lines"})
    EXPECT_NE(sheet_of(again, tab).dump().find("LATE"), std::string::npos) << tab;

  // The template: the visible sheets only, no stamp in its name, no mark.
  run("DELETE FROM meta WHERE k = 'data_id'");
  std::string first_name;
  // Asked for twice, to show that the name stays the same and that a first template doesn't leave
  // a mark for the second.
  for (int i = 0; i < 2; ++i) {
    auto r = b.get("/export/template.xlsx");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), XLSX);
    EXPECT_EQ(r->get_header_value("Content-Disposition"),
              web::attachment_disposition("Acme_Research_Supply_blank_template.xlsx"));
    const nlohmann::json blank = read_download(r->body);
    ASSERT_EQ(blank["sheets"].size(), 30u);
    for (const auto& sh : blank["sheets"]) {
      EXPECT_EQ(sh["state"], "visible");
      EXPECT_EQ(sh["name"].get<std::string>().find('~'), std::string::npos);
    }
  }
  // The mark was deleted before the templates were made, so its absence shows that a template
  // doesn't create one.
  EXPECT_TRUE(scalar("SELECT v FROM meta WHERE k = 'data_id'").is_none());
}

}  // namespace exports_test
}  // namespace kr::integration
