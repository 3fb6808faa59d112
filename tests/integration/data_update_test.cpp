// Update from spreadsheet through the real server: the plain page, the
// upload's refusals, the waiting files and their claim, the preview, the
// apply with its snapshot and messages, two browsers uploading one after
// the other or at the same instant, and who may use the pages.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "as_person.h"
#include "backups/backups.h"
#include "core/log.h"
#include "core/text.h"
#include "exchange/exporter/editable.h"
#include "exchange/roundtrip/roundtrip.h"
#include "site/tables.h"
#include "support/roundtrip_business.h"
#include "support/testing.h"
#include "support/workbooks.h"

namespace kr::integration {
namespace data_update_test {

namespace fs = std::filesystem;
namespace t = kr::testing;
namespace rt = kr::roundtrip;
using J = nlohmann::ordered_json;

// The message constants are compared whole with the flashed text, so a change of wording in the
// app has to be made here as well. MATCHES is the exception: it is compared as a prefix, because a
// note may follow it.
const char* const NO_FILE = "Choose a workbook (.xlsx) or CSV files to upload.";
const char* const NOT_A_BOOK =
    "That does not look like an .xlsx workbook or CSV files. Upload one workbook, or CSV files only.";
const char* const UNREADABLE =
    "That file couldn't be read. It may be damaged, or not an Excel workbook (.xlsx) or CSV files. Save it again "
    "from Excel and upload it.";
const char* const GONE = "The uploaded workbook is no longer available. Upload it again.";
const char* const NOT_YOURS =
    "Someone else has uploaded a file since you looked at this one, so nothing was changed. Upload yours again to "
    "see what it would change.";
const char* const MATCHES = "That matches the current data — nothing to change.";

// Has the page's values returned as JSON, so tests compare data and not HTML. A listed value the
// page wasn't given is left out, which is how the plain page can be checked for having no preview.
void json_pages(web::App& app) {
  every_page(app);
  draw_as_json(app, {"preview", "notes", "problems", "adds", "tables_order", "tabs", "ai_prompt"});
}

void seed() {
  auto c = db::connect();
  t::roundtrip_business(*c);
}

// The customers tab as CSV with every stored customer, C1's name as given.
std::string customers_csv(const std::string& c1_name) {
  // The name goes in unquoted, so it must hold no comma, double quote or line break. All four
  // stored customers are listed, so a new name for C1 previews as one changed row and three
  // unchanged ones.
  return "customer_id,name\r\nC1," + c1_name + "\r\nC-REP,Sam Rep\r\nC-NONE,Nobody\r\nC-SAM,Sam's buyer\r\n";
}

// Wrapped around an upload, this also checks that the preview came straight back with status 200;
// a refusal answers with a 302 and fails here. The checks don't stop the test: a body that isn't
// JSON gives an empty value.
J page(const httplib::Result& r) {
  EXPECT_TRUE(r);
  EXPECT_EQ(r ? r->status : 0, 200) << (r ? r->body : "");
  auto j = json::parse(r ? r->body : "");
  return j ? *j : J();
}

// Both waiting files have one fixed name in the data folder, so all browsers share the same slot
// and a later upload displaces an earlier one. A set of CSV files is kept together in the one JSON
// file.
fs::path csv_file(AppServer& s) { return s.app().data_dir() / "pending_upload_csv.json"; }
fs::path book_file(AppServer& s) { return s.app().data_dir() / "pending_upload.xlsx"; }

// The mask drops the file type bits that st_mode also carries, leaving the permissions to compare
// with an octal value such as 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::string c1_name() { return scalar("SELECT name FROM customers WHERE customer_id = 'C1'").str(); }

// The stored mark of whose upload is waiting. A missing row reads as an empty string, so callers
// needn't tell none from text.
std::string claim() {
  const Value v = scalar("SELECT v FROM meta WHERE k = 'pending_owner_data'");
  return v.is_none() ? "" : v.str();
}

// Every row of every table but the meta store and the activity log (the
// request's own line), as text.
std::string dump() {
  // Meta has to be left out because an upload stores its claim there, which would make every
  // before-and-after comparison differ.
  auto c = db::connect();
  std::string out;
  for (const auto& t : c->execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN ('meta', "
                                  "'activity_log') ORDER BY name")
                           .fetchall()) {
    const std::string name = t["name"].str();
    std::vector<std::string> rows;
    for (const auto& row : c->execute("SELECT * FROM \"" + name + "\"").fetchall_values())
      rows.push_back(json::dumps(row));
    // SELECT without ORDER BY promises no row order, so the rows are sorted as text. Two dumps are
    // then equal exactly when the tables hold the same rows, repeated ones included.
    std::sort(rows.begin(), rows.end());
    out += "== " + name + "\n" + text::join(rows, "\n") + "\n";
  }
  return out;
}

// The editable workbook of the data as it is now, written to `path`.
fs::path download(const fs::path& path) {
  auto c = db::connect();
  exporter::to_editable_xlsx(*c, path, false);
  return path;
}

// The cell holding `column` of the row of `tab` whose `key_col` is `key`.
std::string cell_of(const fs::path& book, const std::string& tab, const std::string& key_col, const std::string& key,
                    const std::string& column) {
  const auto [data, notes] = rt::read_workbook(book);
  const rt::Rows* rows = data.find(tab);
  const rt::Columns cols = rt::sheet_columns(tab);
  // The column must be one the tab has: for an unknown name std::find gives the end, an index one
  // past the last column.
  const size_t col = std::find(cols.begin(), cols.end(), column) - cols.begin();
  for (size_t i = 0; rows && i < rows->size(); ++i) {
    // Where a row carries a fuller version of itself, the key is looked up in that one.
    const rt::SheetRow& r = (*rows)[i].full ? *(*rows)[i].full : (*rows)[i];
    // Both sides pass through _key, so they are compared in the same normal form. Row 1 of the
    // sheet is the header and the index starts at 0, hence the 2: the first data row is sheet row
    // 2, the third is row 4.
    if (rt::_key(r.get(key_col)) == rt::_key(rt::Cell(key))) return t::column_letters(col) + std::to_string(i + 2);
  }
  // Reached when the key isn't on the tab and also when the book lacks the tab, since a null rows
  // pointer ends the loop at once.
  throw std::runtime_error("no row " + key + " on " + tab);
}

// All files travel under the one field name "workbook", as from a file input that takes several.
// Extra form fields, such as csv_table, go in the second argument.
httplib::Result upload(Browser& b, const Files& files, const httplib::Params& fields = {}) {
  return post_files(b, "/data/upload", fields, "workbook", files);
}

// ------------------------------------------------------------------ the plain page

TEST(DataPage, PlainPageOffersEveryTabAndThePromptAndNoPreview) {
  AppServer s(json_pages);
  Browser b = browser(s);
  const J p = page(b.get("/data"));
  EXPECT_EQ(p["template"], "data.html");
  EXPECT_EQ(p["tables_order"], J::array());
  EXPECT_FALSE(p.contains("preview"));
  EXPECT_EQ(p["ai_prompt"], rt::AI_PROMPT);
  ASSERT_EQ(p["tabs"].size(), rt::ROUNDTRIP_TABLES.size());
  EXPECT_EQ(p["tabs"][0], J::array({rt::ROUNDTRIP_TABLES[0].table, rt::label(rt::ROUNDTRIP_TABLES[0].table)}));
  // Stays false if the tab is missing as well as if its label is wrong, so either fails the test.
  bool returned = false;
  for (const auto& pair : p["tabs"])
    if (pair[0] == "returned_items") returned = pair[1] == rt::label("returned_items");
  EXPECT_TRUE(returned) << p["tabs"].dump();
}

TEST(DataPage, TheRealPageDrawsTheFormAndThePostAddressesOpenFromAButton) {
  AppServer s(every_page);
  Browser b = browser(s);
  auto r = b.get("/data");
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("name=\"workbook\""), std::string::npos);
  EXPECT_NE(r->body.find("multiple=\"multiple\""), std::string::npos);
  EXPECT_NE(r->body.find("<option value=\"returned_items\">" + rt::label("returned_items") + "</option>"),
            std::string::npos);
  EXPECT_NE(r->body.find("readonly=\"readonly\""), std::string::npos);
  // The heading belongs to the preview, so a page opened without an upload must not show it.
  EXPECT_EQ(r->body.find("What would change"), std::string::npos);
  // Both addresses take posts. Opening them by GET must give a 405 with a page that explains
  // itself.
  for (const char* path : {"/data/upload", "/data/apply"}) {
    auto g = b.get(path);
    EXPECT_EQ(g->status, 405) << path;
    EXPECT_NE(g->body.find("That Page Opens From a Button"), std::string::npos) << path;
  }
}

// ------------------------------------------------------------------ refusals

TEST(DataUpload, RefusalsNameTheirReasonAndLeaveNoFileWaiting) {
  const t::TempDir logs;
  log::setup(logs.path() / "kestrum.log", false);
  // The first four bytes of a zip file, which an .xlsx is. The length is given so that exactly
  // these four bytes are taken.
  const std::string zip_head = std::string("PK\x03\x04", 4);
  std::string exact(static_cast<size_t>(site::DATA_MAX_BYTES), 'x');
  // Overwrites the first four bytes without changing the length, so the file stays exactly at the
  // limit and still looks like a workbook. It gets past the size and kind checks and fails when it
  // is read.
  exact.replace(0, 4, zip_head);
  struct Case {
    const char* what;
    Files files;
    std::string message;
  };
  // The first case is neither a zip nor a CSV file, yet expects the size message, so size is
  // reported ahead of kind. Its name holds markup, which the flash must carry unchanged.
  const std::vector<Case> cases{
      {"one byte over",
       {{"big <b>.xlsx", std::string(static_cast<size_t>(site::DATA_MAX_BYTES) + 1, 'x')}},
       "big <b>.xlsx is larger than 25 MB."},
      {"exactly the limit is read, and can't be", {{"exact.xlsx", exact}}, UNREADABLE},
      {"a workbook with CSV files",
       {{"book.xlsx", zip_head + "rest"}, {"customers.csv", "customer_id\r\n"}},
       NOT_A_BOOK},
      {"two workbooks", {{"a.xlsx", zip_head + "a"}, {"b.xlsx", zip_head + "b"}}, NOT_A_BOOK},
      {"neither", {{"notes.pdf", "%PDF-1.4"}}, NOT_A_BOOK},
      {"a zip that is no workbook", {{"plain.xlsx", t::zip_of({{"hello.txt", "secret cell text"}})}}, UNREADABLE},
  };
  {
    AppServer s(json_pages);
    seed();
    Browser first = browser(s), other = browser(s);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // Each case starts with a good file from the first browser, so the refusal has something to
      // clear. Without it, the checks for no waiting file would pass even if a refusal removed
      // nothing.
      page(upload(first, {{"customers.csv", customers_csv("Ann First")}}));
      ASSERT_TRUE(fs::exists(csv_file(s)));
      auto r = upload(other, c.files);
      EXPECT_EQ(r->status, 302);
      EXPECT_EQ(flashes(other), J::array({flash("error", c.message)}));
      EXPECT_FALSE(fs::exists(csv_file(s)));
      EXPECT_FALSE(fs::exists(book_file(s)));
      // The first browser's file went with the other's refused upload, so its apply must find
      // nothing and not bring in old data.
      send(first, "/data/apply");
      EXPECT_EQ(flashes(first), J::array({flash("error", GONE)}));
    }
    // A form whose file field carries no file leaves the waiting file alone.
    page(upload(first, {{"customers.csv", customers_csv("Ann First")}}));
    upload(other, {{"", ""}});
    EXPECT_EQ(flashes(other), J::array({flash("error", NO_FILE)}));
    EXPECT_TRUE(fs::exists(csv_file(s)));
    // No apply in this test had a file to work on, so C1 keeps the seeded name.
    EXPECT_EQ(c1_name(), "Ann Buyer");
  }
  // The server's block has ended by now, so no request can still be logging when the log is closed
  // and read back.
  log::shutdown();
  const std::string text = t::read_file(logs.path() / "kestrum.log");
  size_t warnings = 0;
  // Counts each occurrence by restarting one character past the last find. Two cases get as far as
  // the reader, exact.xlsx and plain.xlsx; the others are turned away earlier and must not log
  // this warning.
  for (size_t at = text.find("upload couldn't be read: "); at != std::string::npos;
       at = text.find("upload couldn't be read: ", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u) << text;
  EXPECT_NE(text.find("WARNING upload couldn't be read: Error(\"it isn't a readable .xlsx file\")"), std::string::npos)
      << "the reader's own reason: " << text;
  EXPECT_NE(text.find("WARNING"), std::string::npos) << text;
  // The text inside the uploaded file must not reach the log, even when the reason for the failure
  // does.
  EXPECT_EQ(text.find("secret cell text"), std::string::npos) << text;
}

// ------------------------------------------------------------------ waiting files and the preview

TEST(DataUpload, CsvFilesWaitAsEscapedJsonWithTheTabOnlyForOneFile) {
  AppServer s(json_pages);
  seed();
  Browser b = browser(s);
  const std::string before = dump();

  // Windows-1252: "Ren\xe9e" is Renée; the file is picked for customers by
  // the page, not by its name.
  J p = page(upload(b,
                    {{"people.txt", customers_csv("Ren\xe9"
                                                  "e")}},
                    {{"csv_table", "customers"}}));
  // Pins the exact stored form: the accented letter is written as an ASCII escape, line ends are
  // kept, and the chosen tab is recorded because a single file was sent.
  EXPECT_EQ(
      t::read_file(csv_file(s)),
      "[{\"name\": \"people.txt\", \"table\": \"customers\", \"text\": \"customer_id,name\\r\\nC1,Ren\\u00e9e\\r\\n"
      "C-REP,Sam Rep\\r\\nC-NONE,Nobody\\r\\nC-SAM,Sam's buyer\\r\\n\"}]");
  EXPECT_EQ(mode_of(csv_file(s)), 0600u);
  // The order lists every tab, though this upload touches just customers.
  EXPECT_EQ(p["tables_order"].size(), rt::ROUNDTRIP_TABLES.size());
  ASSERT_TRUE(p["preview"].contains("customers")) << p.dump();
  const J& cust = p["preview"]["customers"];
  EXPECT_EQ(cust["changed"], J::parse(R"([["C1", {"name": ["Ann Buyer", "Renée"]}]])"));
  EXPECT_EQ(cust["unchanged"], 3);
  EXPECT_EQ(cust["new"], J::array());
  EXPECT_TRUE(dump() == before) << "the preview writes nothing";
  const std::string first_claim = claim();
  // The claim is 22 characters from the URL-safe base64 alphabet, with no padding sign.
  EXPECT_EQ(first_claim.size(), 22u);
  EXPECT_EQ(first_claim.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  // A byte-order mark, the undefined byte 0x81, and a chosen tab that is no
  // tab: stored without one, the name deciding.
  page(upload(b,
              {{"customers.csv", "\xEF\xBB\xBF" + customers_csv("A\xE2\x80\x94"
                                                                "B")}},
              {{"csv_table", "nope"}}));
  auto j = json::parse(t::read_file(csv_file(s)));
  ASSERT_TRUE(j);
  EXPECT_TRUE((*j)[0]["table"].is_null());
  // The 22 characters are 16 of header, 2 of line end and 4 for "C1,A". As they begin with
  // customer_id, the byte-order mark was dropped before storing; left in, it would spoil the first
  // column's name.
  EXPECT_EQ((*j)[0]["text"].get<std::string>().substr(0, 22), "customer_id,name\r\nC1,A");
  EXPECT_NE(claim(), first_claim) << "a new claim at every upload";
  // Byte 0x81 is not valid UTF-8 by itself and Windows-1252 gives it no character, so it becomes
  // U+FFFD. Y is not a hex digit, so this literal needs no split, unlike the names above where an
  // e or a B follows the escape.
  page(upload(b, {{"customers.csv", customers_csv("X\x81Y")}}));
  EXPECT_NE(t::read_file(csv_file(s)).find("X\\ufffdY"), std::string::npos);

  // Two files never carry the chosen tab.
  page(upload(b, {{"orders.CSV", "order_id,order_date\r\nORD-1,2026-01-20\r\n"}, {"customers.txt", customers_csv("Q")}},
              {{"csv_table", "customers"}}));
  j = json::parse(t::read_file(csv_file(s)));
  // An assert, as the lines below index both entries. They are expected in upload order, with the
  // extension's case and the .txt ending making no difference.
  ASSERT_TRUE(j && j->size() == 2);
  EXPECT_EQ((*j)[0]["name"], "orders.CSV");
  EXPECT_TRUE((*j)[0]["table"].is_null());
  EXPECT_TRUE((*j)[1]["table"].is_null());
}

TEST(DataUpload, AWorkbookWaitsByteForByteAndItsApplySnapshotsFirst) {
  AppServer s(json_pages);
  seed();
  Browser b = browser(s);
  // Starts from the app's own download and changes one cell, so the preview must show that one
  // name and nothing else.
  const fs::path book = download(t::own_temp() / "book.xlsx");
  t::edit_cells(book, "customers",
                {t::CellEdit::of(cell_of(book, "customers", "customer_id", "C1", "name"), "Ann New")});
  // Read after the edit, since these are the bytes the waiting file is compared with. The upload
  // is named edited.bin to show that the content, not the extension, marks it as a workbook.
  const std::string bytes = t::read_file(book);
  J p = page(upload(b, {{"edited.bin", bytes}}));
  EXPECT_EQ(t::read_file(book_file(s)), bytes);
  EXPECT_EQ(mode_of(book_file(s)), 0600u);
  EXPECT_EQ(p["preview"]["customers"]["changed"], J::parse(R"([["C1", {"name": ["Ann Buyer", "Ann New"]}]])"));
  EXPECT_EQ(p["problems"], J::array());

  // Counted before the apply, so that the check further down proves exactly one snapshot was
  // added. The newest snapshot is at the front of the list.
  const size_t snapshots = backups::snapshot_paths().size();
  send(b, "/data/apply", {{"mode", "merge"}});
  EXPECT_EQ(flashes(b), J::array({flash("ok", "Merge applied. Customers — 1 updated")}));
  EXPECT_EQ(c1_name(), "Ann New");
  EXPECT_FALSE(fs::exists(book_file(s)));
  const std::vector<fs::path> after = backups::snapshot_paths();
  ASSERT_EQ(after.size(), snapshots + 1);
  EXPECT_EQ(backups::reason(after.front()), "before merge import");
  // The snapshot holds the data as it was before the apply.
  sqlite3* snap = nullptr;
  // Opened through SQLite itself, read-only, so the check doesn't go through the app's own
  // database and can't alter the snapshot.
  ASSERT_EQ(sqlite3_open_v2(after.front().c_str(), &snap, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(snap, "SELECT name FROM customers WHERE customer_id = 'C1'", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "Ann Buyer");
  // The text pointer from sqlite3_column_text lasts only until the statement is finalized, so the
  // comparison comes first. The statement must also be finalized before the close.
  sqlite3_finalize(st);
  sqlite3_close(snap);

  // A successful apply removes its file, so a second press of the button finds nothing and can't
  // apply the same changes twice.
  send(b, "/data/apply", {{"mode", "merge"}});
  EXPECT_EQ(flashes(b), J::array({flash("error", GONE)}));
}

TEST(DataUpload, MarkupInCellsAndFileNamesShowsAsText) {
  AppServer s(every_page);
  seed();
  Browser b = browser(s);
  auto r =
      upload(b, {{"customers.csv", customers_csv("<script>alert(1)</script>")}, {"<i>x</i>.csv", "a,b\r\n1,2\r\n"}});
  ASSERT_EQ(r->status, 200) << r->body;
  // Looks for the raw tag first and the escaped one next: the first check alone would also pass if
  // the name weren't shown at all.
  EXPECT_EQ(r->body.find("<script>alert(1)"), std::string::npos);
  EXPECT_NE(r->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(r->body.find("<i>x</i>"), std::string::npos);
  EXPECT_NE(r->body.find("name=\"mode\" value=\"replace\""), std::string::npos);
}

// ------------------------------------------------------------------ nothing to change

TEST(DataUpload, NothingToChangeSaysWhyAndLeavesNoFile) {
  AppServer s(json_pages);
  seed();
  Browser b = browser(s);
  // A set matching the data, with a file whose tab can't be told: the note
  // follows the message.
  upload(b, {{"customers.csv", customers_csv("Ann Buyer")}, {"misc.csv", "a\r\n1\r\n"}});
  const J got = flashes(b);
  ASSERT_EQ(got.size(), 1u) << got.dump();
  EXPECT_EQ(got[0][0], "warn");
  const std::string text = got[0][1];
  // One character more than the message is compared, so the space before the note is checked too.
  EXPECT_EQ(text.substr(0, std::string(MATCHES).size() + 1), std::string(MATCHES) + " ") << text;
  EXPECT_NE(text.find("misc.csv"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(csv_file(s)));

  // The app's own download untouched, after records changed since.
  const fs::path book = download(t::own_temp() / "book.xlsx");
  // The file still holds the old name. Uploading it must not offer to put that name back, but say
  // that the record changed since the download.
  run("UPDATE customers SET name = 'Changed' WHERE customer_id = 'C1'");
  upload(b, {{"book.xlsx", t::read_file(book)}});
  J one = flashes(b);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NE(one[0][1].get<std::string>().find("since it was downloaded (1 record: Customers C1), so"),
            std::string::npos)
      << one.dump();
  EXPECT_FALSE(fs::exists(book_file(s)));

  // Touches all four customers and three products, which makes the 7 records. C1 was already
  // changed above and still counts once.
  run("UPDATE customers SET name = name || '!'");
  run("UPDATE products SET product_name = product_name || '!' WHERE sku <> 'TESTING'");
  upload(b, {{"book.xlsx", t::read_file(book)}});
  J seven = flashes(b);
  ASSERT_EQ(seven.size(), 1u);
  const std::string long_text = seven[0][1];
  EXPECT_EQ(seven[0][0], "warn");
  const size_t open = long_text.find("(7 records: ");
  ASSERT_NE(open, std::string::npos) << long_text;
  // Ends at "), so this file" and not at the first closing bracket, because the label "Products
  // (SKUs)" has one of its own. The list names five records, products first, and an ellipsis
  // stands for the other two.
  const std::string inside = long_text.substr(open, long_text.find("), so this file", open) - open);
  EXPECT_EQ(inside,
            "(7 records: Products (SKUs) NFS-1, Products (SKUs) TEST-SVC, Products (SKUs) VIAL-A, Customers C-NONE, "
            "Customers C-REP, …");
}

// ------------------------------------------------------------------ the apply

TEST(DataApply, TheModeTheSnapshotReasonAndNothingLeftToChange) {
  AppServer s(json_pages);
  seed();
  Browser b = browser(s);
  struct Case {
    std::optional<std::string> mode;
    std::string word, reason;
  };
  int round = 0;
  // Just the exact lower-case word "replace" selects replace; a capital letter or a missing field
  // falls back to merge.
  for (const Case& c : std::vector<Case>{{"replace", "Replace", "before replace import"},
                                         {"Replace", "Merge", "before merge import"},
                                         {std::nullopt, "Merge", "before merge import"}}) {
    SCOPED_TRACE(c.word + " from " + c.mode.value_or("none"));
    // The number gives each round a new name, Ann 1 to Ann 3, so there is one change every time.
    // All stored customers are in the file, so replace reports the same single update as merge.
    page(upload(b, {{"customers.csv", customers_csv("Ann " + std::to_string(++round))}}));
    httplib::Params fields;
    if (c.mode) fields.emplace("mode", *c.mode);
    send(b, "/data/apply", fields);
    const J got = flashes(b);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], flash("ok", c.word + " applied. Customers — 1 updated")) << got.dump();
    EXPECT_EQ(backups::reason(backups::snapshot_paths().front()), c.reason);
    EXPECT_EQ(c1_name(), "Ann " + std::to_string(round));
  }

  // Changed by hand to match the file after the preview: no snapshot, and
  // the file is cleared.
  page(upload(b, {{"customers.csv", customers_csv("By Hand")}}));
  run("UPDATE customers SET name = 'By Hand' WHERE customer_id = 'C1'");
  // Taken after the preview and just before the apply, so an unchanged count shows that the apply
  // itself made no snapshot.
  const size_t snapshots = backups::snapshot_paths().size();
  send(b, "/data/apply");
  EXPECT_EQ(flashes(b), J::array({flash("warn", "Nothing to change.")}));
  EXPECT_EQ(backups::snapshot_paths().size(), snapshots);
  EXPECT_FALSE(fs::exists(csv_file(s)));
}

// Payments for orders that don't exist: every row refused.
std::string bad_payments(int n) {
  std::string csv = "order_id,date,amount,method\r\n";
  // The row number doubles as the amount, so n = 2 gives NOPE-1 for 1 and NOPE-2 for 2.
  for (int i = 1; i <= n; ++i) csv += "NOPE-" + std::to_string(i) + ",2026-02-01," + std::to_string(i) + ",Card\r\n";
  return csv;
}

TEST(DataApply, RowErrorsFlashEightAndCountTheRest) {
  AppServer s(json_pages);
  seed();
  Browser b = browser(s);
  // Eight is the most row messages flashed one by one, so 8 and 9 stand on either side of the
  // limit.
  for (int n : {8, 9}) {
    SCOPED_TRACE(n);
    const J p = page(upload(b, {{"payments.csv", bad_payments(n)}}));
    ASSERT_EQ(p["problems"].size(), static_cast<size_t>(n)) << p.dump();
    send(b, "/data/apply");
    const J got = flashes(b);
    // With 8 bad rows there is the result line plus 8 warnings, 9 in all. With 9 there is also the
    // line counting the one left over, which makes 10.
    ASSERT_EQ(got.size(), n == 8 ? 9u : 10u) << got.dump();
    EXPECT_EQ(got[0], flash("ok", "Merge applied. No row changes."));
    for (size_t i = 1; i <= 8; ++i) {
      EXPECT_EQ(got[i][0], "warn");
      // The warnings repeat the preview's problems word for word and in the same order; the result
      // line at index 0 explains the shift by one.
      EXPECT_EQ(got[i][1], p["problems"][i - 1]);
    }
    if (n == 9) EXPECT_EQ(got[9], flash("warn", "…and 1 more rows weren't added (the review page listed them)."));
  }
  // Both payments come from the seed data; none of the refused rows was added in either round.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payments").as_int(), 2);
}

TEST(DataApply, ASnapshotThatCantBeWrittenStopsBeforeAnyRow) {
  AppServer s(json_pages);
  seed();
  Browser b = browser(s);
  page(upload(b, {{"customers.csv", customers_csv("Never")}}));
  // A file where the backups folder should be: no snapshot can go there.
  const fs::path dir = backups::backup_dir();
  // The folder has to go first, as a file can't be written where a folder stands.
  fs::remove_all(dir);
  t::write_file(dir, "not a folder");
  auto r = send(b, "/data/apply");
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(c1_name(), "Ann Buyer");
  // The failed apply keeps the waiting file as well as the data.
  EXPECT_TRUE(fs::exists(csv_file(s)));
  fs::remove(dir);
}

// ------------------------------------------------------------------ the claim and the lock

TEST(DataClaim, TheLatestUploaderOwnsTheWaitingFile) {
  AppServer s(json_pages);
  seed();
  Browser first = browser(s), second = browser(s);
  page(upload(first, {{"customers.csv", customers_csv("From First")}}));
  page(upload(second, {{"customers.csv", customers_csv("From Second")}}));
  // The first browser must try before the second, whose own apply would clear the file and turn
  // this answer into the one for a missing file.
  send(first, "/data/apply");
  EXPECT_EQ(flashes(first), J::array({flash("error", NOT_YOURS)}));
  // Refusing the wrong browser must not cost the rightful one its upload.
  EXPECT_TRUE(fs::exists(csv_file(s)));
  send(second, "/data/apply");
  EXPECT_EQ(flashes(second)[0], flash("ok", "Merge applied. Customers — 1 updated"));
  EXPECT_EQ(c1_name(), "From Second");
}

// Repeats the race 20 times, since one round may happen to run in a harmless order. Whichever
// upload takes the slot, the file and the claim must belong to the same browser.
TEST(DataClaim, UploadsAtTheSameInstantNeverApplyAnotherBrowsersFile) {
  AppServer s(json_pages);
  seed();
  Browser a = browser(s), b = browser(s);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The names are new in every round, so no upload matches the stored data; one that did would
    // leave no file to apply.
    const std::string name_a = "A" + std::to_string(round), name_b = "B" + std::to_string(round);
    std::thread ta([&] { upload(a, {{"customers.csv", customers_csv(name_a)}}); });
    std::thread tb([&] { upload(b, {{"customers.csv", customers_csv(name_b)}}); });
    ta.join();
    tb.join();
    // Takes away any message left by the uploads, so the first one read after the apply is the
    // apply's own.
    flashes(a);
    flashes(b);
    J got_a, got_b;
    // Each thread uses its own browser and writes its own result, and both results are read after
    // the joins, so the test shares nothing between threads without order.
    std::thread aa([&] {
      send(a, "/data/apply");
      got_a = flashes(a);
    });
    std::thread ab([&] {
      send(b, "/data/apply");
      got_b = flashes(b);
    });
    aa.join();
    ab.join();
    const bool a_ok = !got_a.empty() && got_a[0][0] == "ok";
    const bool b_ok = !got_b.empty() && got_b[0][0] == "ok";
    // Exactly one apply must succeed: two would mean a file was used twice or swapped, none that
    // the claim matched nobody. The loser's message isn't checked, as it depends on which apply
    // came first.
    EXPECT_NE(a_ok, b_ok) << got_a.dump() << got_b.dump();
    // The stored name must be the winner's own, which shows that it didn't apply the other
    // browser's file.
    EXPECT_EQ(c1_name(), a_ok ? name_a : name_b);
  }
}

// ------------------------------------------------------------------ access

TEST(DataAccess, OnlyTheOwnerUploadsAndAppliesAndEveryPostNeedsTheFormCode) {
  AppServer s(json_pages);
  seed();
  const int64_t boss = make_user("boss", "owner");
  const int64_t mia = make_user("mia", "manager");
  Browser manager = browser(s, mia);
  EXPECT_EQ(manager.get("/data")->status, 403);
  EXPECT_EQ(upload(manager, {{"customers.csv", customers_csv("Manager")}})->status, 403);
  EXPECT_EQ(send(manager, "/data/apply")->status, 403);
  EXPECT_FALSE(fs::exists(csv_file(s)));
  // Their attempts are logged as refused, never as done.
  const std::vector<std::string> tried = log_rows();
  EXPECT_EQ(tried, (std::vector<std::string>{"Uploaded a workbook to import|-|denied",
                                             "Applied an edited workbook|-|denied"}));

  Browser owner = browser(s, boss);
  page(upload(owner, {{"customers.csv", customers_csv("Owner")}}));
  // Without the form code nothing changes.
  auto r = owner.post("/data/apply", {{"mode", "merge"}});
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(c1_name(), "Ann Buyer");
  EXPECT_TRUE(fs::exists(csv_file(s)));
  // The same waiting file is applied without a new upload, which shows that the post without the
  // code used up neither the file nor the claim.
  send(owner, "/data/apply");
  EXPECT_EQ(c1_name(), "Owner");
}

}  // namespace data_update_test
}  // namespace kr::integration
