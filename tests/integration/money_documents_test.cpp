// Purchase receipts, expenses with their receipts, and payment proofs with
// payment removal, through the real server: what lands in the document
// store, what the rows hold, what is sent back and what each step says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "as_person.h"
#include "backups/backups.h"
#include "calc/reports/books.h"
#include "core/crypto.h"
#include "core/re.h"
#include "core/text.h"
#include "files/access.h"
#include "files/files.h"
#include "pages/money/routes.h"
#include "receipts/receipts.h"

namespace kr::integration {
namespace money_documents_test {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// The three PDFs differ in one letter and are the same length, 27 bytes, so a check that tells
// them apart must look at the content and not at the size.
const std::string PDF_A = "%PDF-1.4\n% receipt A\n%%EOF\n";
const std::string PDF_B = "%PDF-1.4\n% receipt B\n%%EOF\n";
const std::string PDF_C = "%PDF-1.4\n% receipt C\n%%EOF\n";
// The length is passed because the bytes hold zeros: built from the bare literal, the string would
// end before the first one, after 8 bytes instead of 33.
const std::string PNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);

// A request that got no answer yields a readable text here, so a comparison fails with a message
// instead of reading through an empty result.
std::string location(const httplib::Result& r) { return r ? r->get_header_value("Location") : "(no answer)"; }
// The table name is joined into the SQL as it stands, so pass only a name written in the test
// itself.
int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table).as_int(); }
// Comparing flashes() with this one-element array also proves that no second message was shown.
ordered_json only(const std::string& category, const std::string& message) {
  return ordered_json::array({flash(category, message)});
}

// Every file under `root` as its path inside it, sorted; ".part" files too.
std::vector<std::string> stored_files(const fs::path& root) {
  // A store nothing was written to may have no folder yet. That counts as no files, where the
  // directory iterator would throw.
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  // is_regular_file() follows links, so the is_symlink() test is what adds a link whose target is
  // gone or is a folder.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() || e.is_symlink()) out.push_back(fs::relative(e.path(), root).generic_string());
  // Directory iteration has no fixed order, so the list is sorted before a test compares it.
  std::sort(out.begin(), out.end());
  return out;
}
// The receipts' own files: the month folders only.
std::vector<std::string> receipt_files() {
  // The receipt root can hold other folders, such as "Custom COAs" or "Payment proofs". The
  // pattern drops them and keeps the sorted order of stored_files().
  std::vector<std::string> out;
  for (auto& f : stored_files(files::roots()->receipt))
    if (re::search("^(\\d{4}-\\d\\d|undated)/", f)) out.push_back(f);
  return out;
}
// The start of a stored file's name: the first 12 hex digits of the content's SHA-256, as in
// "2026-03/<12 digits>-scan.PDF".
std::string sha12(const std::string& bytes) { return crypto::sha256_hex(bytes).substr(0, 12); }
// Makes the missing folders and replaces a file already there. The stream is a temporary, so the
// bytes are flushed and the file closed before the function returns.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Lot ABC-7 has a maker and a received date while L-2 has neither, and expense 1 has a date while
// expense 2 has none. The prefill checks rely on both kinds, so keep the NULLs.
void business() {
  run("INSERT INTO products (sku, product_name) VALUES ('BPC10', 'BPC-157 10mg')");
  run("INSERT INTO lots (lot_id, sku, vials_received, status, cdmo, date_received) VALUES "
      "('ABC-7', 'BPC10', 10, 'Available', 'Zoze Labs', '2026-02-11'), ('L-2', 'BPC10', 5, 'Available', NULL, NULL)");
  run("INSERT INTO expenses (id, date, category, payee_vendor, amount) VALUES "
      "(1, '2026-03-02', 'Testing/Lab', 'Lab One', 250), (2, NULL, 'Office', 'Desk Co', 80)");
}

// Posts the files as the form's "document" field. The fields are taken by value, so the default
// doc_type is added to a copy; a test that names its own doc_type keeps it.
httplib::Result upload(Browser& b, const Files& files, httplib::Params fields = {}) {
  if (fields.find("doc_type") == fields.end()) fields.emplace("doc_type", "Invoice");
  return post_files(b, "/receipts/upload", fields, "document", files);
}

// ------------------------------------------------------------ filing receipts

TEST(Receipts, FilingSortsByMonthKeepsOneCopyOfEachContentAndReportsEveryFile) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  // The lot is typed in lower case on purpose: the row below must hold "ABC-7", the spelling in
  // the lots table.
  auto r = upload(b, {{"scan.PDF", PDF_A}, {"photo.png", PNG}},
                  {{"receipt_date", "2026-03-14"},
                   {"vendor", "Zoze Divo"},
                   {"lot_id", "abc-7"},
                   {"amount", "12.50"},
                   {"next", "/receipts?lot=ABC-7"}});
  EXPECT_EQ(location(r), "/receipts?lot=ABC-7");
  EXPECT_EQ(flashes(b), only("ok", "Filed scan.PDF, photo.png."));
  // The expected names stand in sorted order, which within one month folder is the order of the
  // hashes. Changing the bytes of PNG or PDF_A can swap these two lines.
  EXPECT_EQ(receipt_files(), (std::vector<std::string>{"2026-03/" + sha12(PNG) + "-photo.png",
                                                       "2026-03/" + sha12(PDF_A) + "-scan.PDF"}));
  auto c = db::connect();
  auto row = c->execute("SELECT * FROM receipts WHERE filename = 'scan.PDF'").fetchone();
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["lot_id"].str(), "ABC-7") << "the lot's own spelling";
  EXPECT_EQ((*row)["amount"].as_real(), 12.5);
  EXPECT_EQ((*row)["doc_type"].str(), "Invoice");
  EXPECT_EQ((*row)["stored_name"].str(), "2026-03/" + sha12(PDF_A) + "-scan.PDF");
  EXPECT_EQ((*row)["mime"].str(), "application/pdf");
  EXPECT_EQ((*row)["size_bytes"].as_int(), static_cast<int64_t>(PDF_A.size()));
  EXPECT_EQ((*row)["sha256"].str(), crypto::sha256_hex(PDF_A));
  // The upload time differs on each run, so only its form is checked: date, "T" and time to the
  // second, with no zone.
  EXPECT_TRUE(re::fullmatch("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d", (*row)["uploaded_at"].str()));

  // Undated; the same bytes under another name, twice the same new file in
  // one post, and a kind the store refuses among them.
  upload(b, {{"copy.pdf", PDF_A}, {"new.pdf", PDF_B}, {"new.pdf", PDF_B}, {"tool.exe", "MZ"}, {"c.pdf", PDF_C}},
         {{"receipt_date", ""}});
  // Five files give four messages: one "Filed" line naming both new files, then one error each for
  // copy.pdf, the second new.pdf and tool.exe. A refused file doesn't hold back the others.
  auto f = flashes(b);
  // This must stop the test when it fails, since the lines below index up to f[3].
  ASSERT_EQ(f.size(), 4u) << f.dump();
  EXPECT_EQ(f[0], flash("ok", "Filed new.pdf, c.pdf."));
  EXPECT_EQ(f[1], flash("error", "copy.pdf: already on file as scan.PDF (Zoze Divo, 2026-03-14)."));
  EXPECT_EQ(f[2], flash("error", "new.pdf: already on file as new.pdf."));
  EXPECT_EQ(f[3][0], "error");
  EXPECT_TRUE(text::starts_with(f[3][1].get<std::string>(), "tool.exe: .exe files are not accepted.")) << f[3];
  EXPECT_EQ(receipt_files(),
            (std::vector<std::string>{"2026-03/" + sha12(PNG) + "-photo.png", "2026-03/" + sha12(PDF_A) + "-scan.PDF",
                                      "undated/" + sha12(PDF_C) + "-c.pdf", "undated/" + sha12(PDF_B) + "-new.pdf"}))
      << "no stray copy of copy.pdf";
  // Two rows from the first post and two from this one: the duplicates and the refused kind leave
  // no row.
  EXPECT_EQ(count("receipts"), 4);

  // The suffix: the vendor alone, the date alone.
  run("UPDATE receipts SET vendor = 'Acme', receipt_date = NULL WHERE filename = 'new.pdf'");
  // With these updates the note after "already on file as" has been seen in its four forms: vendor
  // and date, neither, vendor alone and date alone. The brackets go when both are missing.
  run("UPDATE receipts SET vendor = NULL, receipt_date = '2026-01-05' WHERE filename = 'c.pdf'");
  upload(b, {{"n2.pdf", PDF_B}, {"c2.pdf", PDF_C}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "n2.pdf: already on file as new.pdf (Acme)."),
                                             flash("error", "c2.pdf: already on file as c.pdf (2026-01-05).")}));
}

// The uploads here are refused at different points: at the lookup of the lot and expense, at the
// typed write of the row, and for want of a file. The store and the table are checked once after
// the first three posts, so a leftover from any of them would show.
TEST(Receipts, NothingIsStoredForAnUnknownLinkOrADateTheRowWouldRefuse) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  // Both links are wrong, and both are reported in one answer. "7b" must not be read as expense 7.
  upload(b, {{"a.pdf", PDF_A}}, {{"lot_id", "nope"}, {"expense_id", "7b"}});
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("error", "There is no lot nope."), flash("error", "There is no expense #7b.")}));
  // This number is far past the 19 digits of the largest int64_t. It must be answered as an
  // unknown expense, with the digits as typed, and not as a server error.
  upload(b, {{"a.pdf", PDF_A}}, {{"expense_id", "99999999999999999999999"}});
  EXPECT_EQ(flashes(b), only("error", "There is no expense #99999999999999999999999."));
  // A date the typed write refuses: the same message, and nothing on disk.
  auto c = db::connect();
  // The expected text is taken from db::typed itself, so the check follows the wording of the date
  // rule instead of repeating it. February 30 has the right shape but is no day of the calendar.
  std::string refused;
  try {
    db::typed(*c, "receipts", Map{{"receipt_date", Value("2026-02-30")}});
  } catch (const db::BadValue& e) {
    refused = e.what();
  }
  // Without this, a typed write that accepted the date would leave `refused` blank and the
  // comparison below would no longer show what went wrong.
  ASSERT_FALSE(refused.empty());
  auto r = upload(b, {{"a.pdf", PDF_A}}, {{"receipt_date", "2026-02-30"}, {"next", "/receipts"}});
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(flashes(b), only("error", "Not saved: " + refused));
  EXPECT_EQ(receipt_files(), std::vector<std::string>{});
  EXPECT_EQ(count("receipts"), 0);
  // No file chosen.
  upload(b, {{"", ""}});
  EXPECT_EQ(flashes(b), only("error", "No file was selected."));
  // The address exists but takes only a POST, so a GET is answered 405 and not 404.
  EXPECT_EQ(b.get("/receipts/upload")->status, 405);
}

// A request that files receipts and then fails takes its new files away,
// but never a file that stood before it.
TEST(Receipts, FilesOfARequestThatFailsAfterStoringThemAreRemoved) {
  // The extra route files receipts through the same helper with the request's own connection, then
  // fails in one of two ways chosen by "how". The files must be stored before the failure, or
  // there would be nothing to take away.
  AppServer s([](web::App& app) {
    every_page(app);
    app.route("/test/file-then-fail", "test_file_then_fail", {"POST"}, [](web::Request& req) -> web::Response {
      receipts::_file_receipts(req.conn(), pages::money::_posted_files(req, "document"),
                               Map{{"receipt_date", Value(req.form().value("receipt_date"))}});
      if (req.form().value("how") == "refuse") {
        // The answer is an ordinary redirect, so its status doesn't show a failure. The flag is
        // what marks the request as refused.
        req.refused = true;
        web::flash(req, "Refused on purpose.", "error");
        return web::Response::redirect("/");
      }
      throw std::runtime_error("failed on purpose");
    });
  });
  Browser b = browser(s);
  // This receipt is filed by a request that succeeds, with the same month, name and bytes as the
  // first file of the failing posts, so both lead to the same stored path.
  upload(b, {{"kept.pdf", PDF_A}}, {{"receipt_date", "2026-03-01"}});
  flashes(b);
  ASSERT_EQ(receipt_files().size(), 1u);
  // The same three files are posted in both rounds. One file and one row after each round show
  // that neither the exception nor the refusal left anything behind.
  for (const char* how : {"throw", "refuse"}) {
    auto r = post_files(b, "/test/file-then-fail", {{"receipt_date", "2026-03-01"}, {"how", how}}, "document",
                        {{"kept.pdf", PDF_A}, {"fresh.pdf", PDF_B}, {"other.png", PNG}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, std::string(how) == "throw" ? 500 : 302) << how;
    // kept.pdf was named in the failing post too. A cleanup that removed every file of the post,
    // and not just the newly stored ones, would fail here.
    EXPECT_EQ(receipt_files(), std::vector<std::string>{"2026-03/" + sha12(PDF_A) + "-kept.pdf"}) << how;
    EXPECT_EQ(count("receipts"), 1);
  }
}

// ------------------------------------------------------------ serving and keeping

TEST(Receipts, AFileIsSentWithItsStoredTypeAndItsHeadersAndAGoneFileIsSaidSo) {
  AppServer s(every_page);
  Browser b = browser(s);
  // The bytes of photo.tif hold a zero, so their length, 8, is given. The three kinds are chosen
  // for their types: a PDF, an office document and a picture that is sent as a download.
  upload(b, {{"SCAN.PDF", PDF_A}, {"notes.docx", "PK\x03\x04 not really"}, {"photo.tif", std::string("II*\0rest", 8)}},
         {{"receipt_date", "2026-03-14"}});
  flashes(b);
  ASSERT_EQ(count("receipts"), 3);
  // The ids are looked up by file name, so the test doesn't depend on the order in which one
  // post's files were stored.
  auto id = [](const char* name) { return scalar("SELECT id FROM receipts WHERE filename = ?", {Value(name)}).str(); };
  // `disposition` and `type` are compared as beginnings, so "application/vnd.openxml" stands for
  // the longer type of a .docx file.
  struct Case {
    std::string path, disposition, type;
  };
  // The PDF is shown in the browser at its plain address and downloaded at /download. The other
  // two are downloads even at the plain address.
  for (const Case& k : std::vector<Case>{{"/receipts/" + id("SCAN.PDF"), "inline", "application/pdf"},
                                         {"/receipts/" + id("SCAN.PDF") + "/download", "attachment", "application/pdf"},
                                         {"/receipts/" + id("notes.docx"), "attachment", "application/vnd.openxml"},
                                         {"/receipts/" + id("photo.tif"), "attachment", "image/tiff"}}) {
    auto r = b.get(k.path);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << k.path;
    // rfind() with position 0 can match only at the start, so a result of 0 means "begins with".
    // The added ";" makes sure that the whole word was matched and that a parameter follows.
    EXPECT_EQ(r->get_header_value("Content-Disposition").rfind(k.disposition + ";", 0), 0u)
        << k.path << " " << r->get_header_value("Content-Disposition");
    EXPECT_EQ(r->get_header_value("Content-Type").rfind(k.type, 0), 0u) << k.path;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "default-src 'none'; img-src 'self'; object-src 'self'");
  }
  const std::string view = "/receipts/" + id("SCAN.PDF");
  auto first = b.get(view);
  // Sending the ETag back asks whether the copy already held is still good, and an unchanged file
  // is answered 304 without its body.
  auto again = b.get(view, {{"If-None-Match", first->get_header_value("ETag")}});
  EXPECT_EQ(again->status, 304);
  // Both ends of a byte range are included, so 0-4 is five bytes.
  auto part = b.get(view, {{"Range", "bytes=0-4"}});
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "%PDF-");

  // Taken out by hand: the message and the list, not an error page.
  fs::remove(files::roots()->receipt /
             scalar("SELECT stored_name FROM receipts WHERE id = ?", {Value(id("SCAN.PDF"))}).str());
  auto gone = b.get(view);
  // A missing file leads back to the list with a message, while a path that leaves the store is
  // answered 404 below. The two cases must stay apart.
  EXPECT_EQ(location(gone), "/receipts");
  EXPECT_EQ(flashes(b), only("error",
                             "SCAN.PDF is on the list, but the file is missing from the Receipts folder. "
                             "Upload it again."));
  // A stored name leading out of the store, by ".." or by a planted link.
  const fs::path outside = s.data().path() / "secret.pdf";
  // The file really exists, so the 404s below come from refusing the path and not from a missing
  // file.
  write_file(outside, PDF_B);
  // The link's own name looks like any receipt in the March folder, with no "..", so checking the
  // text of the stored name isn't enough: the link has to be resolved.
  fs::create_symlink(outside, files::roots()->receipt / "2026-03" / "planted.pdf");
  for (const char* name : {"../secret.pdf", "2026-03/planted.pdf", "/etc/passwd"}) {
    // The one photo.tif row is pointed at each bad name in turn, and both of its addresses, view
    // and download, must refuse it.
    run("UPDATE receipts SET stored_name = ? WHERE filename = 'photo.tif'", {Value(name)});
    EXPECT_EQ(b.get("/receipts/" + id("photo.tif"))->status, 404) << name;
    EXPECT_EQ(b.get("/receipts/" + id("photo.tif") + "/download")->status, 404) << name;
  }
  EXPECT_EQ(b.get("/receipts/999")->status, 404);
  // An id too large for an integer is answered like an unknown one.
  EXPECT_EQ(b.get("/receipts/99999999999999999999999")->status, 404);
}

// a.pdf goes through the outcomes of a check one after the other: unchanged, overwritten, gone,
// and named by a path that can't be read. b.pdf is left alone meanwhile and serves the edit and
// delete steps, so the order of the steps matters.
TEST(Receipts, VerifyTellsEachOutcomeEditClearsWhatIsLeftOutAndDeleteKeepsASharedFile) {
  AppServer s(every_page);
  Browser b = browser(s);
  upload(b, {{"a.pdf", PDF_A}, {"b.pdf", PDF_B}}, {{"receipt_date", "2026-03-14"}, {"notes", "keep me"}});
  flashes(b);
  auto id = [](const char* name) { return scalar("SELECT id FROM receipts WHERE filename = ?", {Value(name)}).str(); };
  // Reads the stored name at the time of the call, so after the row is updated it gives the new
  // name.
  auto stored = [](const char* name) {
    return scalar("SELECT stored_name FROM receipts WHERE filename = ?", {Value(name)}).str();
  };
  const fs::path root = files::roots()->receipt;
  send(b, "/receipts/" + id("a.pdf") + "/verify");
  EXPECT_EQ(flashes(b), only("ok", "a.pdf is the same file that was uploaded."));
  // PDF_C is as long as PDF_A, so only a comparison of the content can notice the change.
  write_file(root / stored("a.pdf"), PDF_C);
  send(b, "/receipts/" + id("a.pdf") + "/verify");
  EXPECT_EQ(flashes(b), only("error",
                             "a.pdf has changed since it was uploaded (it isn't the same file any more). "
                             "Upload the original again."));
  fs::remove(root / stored("a.pdf"));
  send(b, "/receipts/" + id("a.pdf") + "/verify");
  // The end of the message comes from the same helper the backups code offers, called with the
  // folder and the stored name, so its wording isn't repeated here.
  EXPECT_EQ(flashes(b), only("error",
                             "a.pdf is listed, but the file is gone from the Receipts folder. Upload it "
                             "again. " +
                                 backups::find_file_help("Receipts", stored("a.pdf"))));
  run("UPDATE receipts SET stored_name = '../../x.pdf' WHERE filename = 'a.pdf'");
  // The path leads out of the store, which gives a message of its own and not the "file is gone"
  // one.
  auto r = send(b, "/receipts/" + id("a.pdf") + "/verify", {{"next", "https://elsewhere.test/"}});
  EXPECT_EQ(location(r), "/receipts") << "a next outside the application is not followed";
  EXPECT_EQ(flashes(b), only("error", "a.pdf could not be read."));

  // The edit writes all eight fields; the file stays in March.
  const std::string b_stored = stored("b.pdf");
  // The new date is in April, but the stored name must keep its March folder: an edit changes the
  // row and doesn't move the file. The vendor is sent with blanks around it, which are trimmed.
  r = send(b, "/receipts/" + id("b.pdf") + "/edit",
           {{"receipt_date", "2026-04-02"}, {"vendor", " New Vendor "}, {"next", "/receipts?year=2026"}});
  EXPECT_EQ(location(r), "/receipts?year=2026");
  EXPECT_EQ(flashes(b), only("ok", "Saved b.pdf."));
  auto c = db::connect();
  auto row = c->execute("SELECT * FROM receipts WHERE filename = 'b.pdf'").fetchone();
  EXPECT_EQ((*row)["receipt_date"].str(), "2026-04-02");
  EXPECT_EQ((*row)["vendor"].str(), "New Vendor");
  EXPECT_TRUE((*row)["notes"].is_none()) << "left out of the post, so cleared";
  // The post leaves doc_type out as well, yet the row still reads "Invoice", the value upload()
  // sent, where the notes were cleared.
  EXPECT_EQ((*row)["doc_type"].str(), "Invoice");
  EXPECT_EQ((*row)["stored_name"].str(), b_stored);
  EXPECT_TRUE(fs::exists(root / b_stored));
  send(b, "/receipts/" + id("b.pdf") + "/edit", {{"lot_id", "none-such"}});
  EXPECT_EQ(flashes(b), only("error", "There is no lot none-such."));

  // Two receipts naming one file: the first delete keeps it.
  run("INSERT INTO receipts (doc_type, filename, stored_name, sha256) SELECT doc_type, 'twin.pdf', stored_name, "
      "sha256 FROM receipts WHERE filename = 'b.pdf'");
  // The twin was put straight into the table because uploading the same bytes would be turned away
  // as already on file. Deleting it must first look for other rows with the same stored name.
  send(b, "/receipts/" + id("twin.pdf") + "/delete");
  EXPECT_EQ(flashes(b), only("ok", "Removed twin.pdf."));
  EXPECT_TRUE(fs::exists(root / b_stored));
  send(b, "/receipts/" + id("b.pdf") + "/delete");
  EXPECT_FALSE(fs::exists(root / b_stored));
  // The folder is empty by now: the file of a.pdf was removed by hand above and that of b.pdf went
  // with its last row.
  EXPECT_FALSE(fs::exists(root / "2026-03")) << "the emptied month folder goes with it";
  EXPECT_EQ(send(b, "/receipts/999/delete")->status, 404);
}

// ------------------------------------------------------------ the library list

TEST(ReceiptsList, FiltersFillTheUploadFormAndSizeTheStoreWithoutOtherRecords) {
  // The page answers with the named values as JSON, so the checks read the data the handler
  // prepared and not the drawn HTML.
  AppServer s([](web::App& app) {
    every_page(app);
    draw_as_json(app, {"rows", "prefill", "total", "file_count", "store_bytes", "years"});
  });
  business();
  Browser b = browser(s);
  // Each row serves a filter: 1 and 4 share a date for the tie, 2 has none, 3 has no links, 4 has
  // both, and "100%" and "c_1" hold the wildcard characters. No files are stored for them.
  run("INSERT INTO receipts (id, doc_type, receipt_date, vendor, amount, lot_id, expense_id, filename, stored_name) "
      "VALUES (1, 'Invoice', '2026-03-01', 'Zoze 100%', 10, 'ABC-7', NULL, 'a.pdf', 'x/a'), "
      "(2, 'Receipt', NULL, 'Lab One', 5, NULL, 1, 'b.pdf', 'x/b'), "
      "(3, 'Quote', '2025-12-30', 'Acme', NULL, NULL, NULL, 'c_1.pdf', 'x/c'), "
      "(4, 'Invoice', '2026-03-01', 'Acme', 2.5, 'L-2', 2, 'd.pdf', 'x/d')");
  // Returns the ids in the page's own order, so each comparison checks the sorting as well as the
  // filter.
  auto ids = [&](const std::string& query) {
    auto j = json::parse(b.get("/receipts" + query)->body);
    std::vector<int> out;
    for (const auto& r : (*j)["rows"]) out.push_back(r["id"].get<int>());
    return out;
  };
  using V = std::vector<int>;
  EXPECT_EQ(ids(""), (V{4, 1, 3, 2})) << "newest first, ties to the newer id, undated last";
  // "%25" is the encoded "%". The search covers the vendor, as here, and also the file name, as
  // the next search shows.
  EXPECT_EQ(ids("?q=100%25"), (V{1}));
  EXPECT_EQ(ids("?q=c%5F1"), (V{3})) << "an underscore keeps its wildcard meaning";
  EXPECT_EQ(ids("?q=%25"), (V{4, 1, 3, 2}));
  // A year of digits that matches nothing still filters and gives an empty list, while "2026x" on
  // the next line isn't a number and leaves the list whole.
  EXPECT_EQ(ids("?year=26"), V{});
  EXPECT_EQ(ids("?year=2026x&type=receipt&link=all&expense=abc"), (V{4, 1, 3, 2})) << "ignored";
  EXPECT_EQ(ids("?year=2025"), (V{3}));
  EXPECT_EQ(ids("?type=Receipt"), (V{2}));
  EXPECT_EQ(ids("?expense=1"), (V{2}));
  // A number too large for an id is dropped like "abc" above, and not treated as an expense
  // without receipts.
  EXPECT_EQ(ids("?expense=99999999999999999999999"), (V{4, 1, 3, 2}));
  EXPECT_EQ(ids("?link=lot"), (V{4, 1}));
  // Receipt 4 has a lot and an expense, so it is in both lists; "none" asks for rows with neither.
  EXPECT_EQ(ids("?link=expense"), (V{4, 2}));
  EXPECT_EQ(ids("?link=none"), (V{3}));
  EXPECT_EQ(ids("?lot=abc-7"), (V{1})) << "lot ids compare without regard to case";
  auto page = json::parse(b.get("/receipts?link=lot")->body);
  // The total follows the filter: 10 for receipt 1 and 2.5 for receipt 4.
  EXPECT_EQ((*page)["total"], 12.5);
  // The years don't follow the filter: 2025 is offered although both listed receipts are from
  // 2026. The undated receipt adds no year.
  EXPECT_EQ((*page)["years"], ordered_json::array({"2026", "2025"}));

  const std::string today = clock::today();
  auto prefill = [&](const std::string& query) { return (*json::parse(b.get("/receipts" + query)->body))["prefill"]; };
  EXPECT_EQ(prefill(""), (ordered_json{{"doc_type", "Invoice"}, {"receipt_date", today}}));
  // The date and the vendor come from the lot's date_received and cdmo. Lot L-2 has neither, so
  // the date falls back to today.
  EXPECT_EQ(
      prefill("?lot=ABC-7"),
      (ordered_json{
          {"doc_type", "Invoice"}, {"receipt_date", "2026-02-11"}, {"lot_id", "ABC-7"}, {"vendor", "Zoze Labs"}}));
  EXPECT_EQ(prefill("?lot=L-2")["receipt_date"], today);
  EXPECT_EQ(prefill("?lot=nope"), prefill(""));
  // "2x" must not be read as expense 2; the form is filled as if no expense were named.
  EXPECT_EQ(prefill("?expense=2x"), prefill(""));
  // With both links given, the expense decides the date, vendor, amount and document type, and the
  // lot adds only its id. From the lot alone the date would be 2026-02-11 and the vendor Zoze
  // Labs.
  EXPECT_EQ(prefill("?lot=ABC-7&expense=1"), (ordered_json{{"doc_type", "Receipt"},
                                                           {"receipt_date", "2026-03-02"},
                                                           {"lot_id", "ABC-7"},
                                                           {"vendor", "Lab One"},
                                                           {"expense_id", 1},
                                                           {"amount", 250.0}}));
  EXPECT_EQ(prefill("?expense=2")["receipt_date"], today);

  const fs::path root = files::roots()->receipt;
  // Three files count, custom COAs among them: 5 + 3 + 7 = 15 bytes. The half-written ".part" file
  // and the three other records below, ten bytes each, must be left out of both numbers.
  write_file(root / "2026-03" / "a.pdf", "12345");
  write_file(root / "undated" / "b.pdf", "123");
  write_file(root / "Custom COAs" / "C1" / "c.pdf", "1234567");
  write_file(root / "2026-03" / "half.pdf.abc.part", "1234567890");
  for (const char* other :
       {"Payment proofs/ORD-1/p.png", "Tax certificates/C1/t.pdf", "Research-use agreements/C1/r.pdf"})
    write_file(root / other, "0123456789");
  page = json::parse(b.get("/receipts")->body);
  EXPECT_EQ((*page)["file_count"], 3);
  EXPECT_EQ((*page)["store_bytes"], 15);
  // The real page draws with its filters.
  AppServer real(every_page);
  Browser rb = browser(real);
  auto drawn = rb.get("/receipts?q=x&year=2026&lot=ABC-7");
  // The start of the body is printed on a failure, which shows an error from the template without
  // the whole page.
  ASSERT_EQ(drawn->status, 200) << drawn->body.substr(0, 500);
}

// ------------------------------------------------------------ expenses

TEST(Expenses, ChecksComeInOrderTheAmountIsReadAsTypedAndFilesBecomeItsReceipts) {
  AppServer s(every_page);
  Browser b = browser(s);
  // Both fields are wrong, but only the category is reported, so it is checked first. Categories
  // are matched by case: "meals" is refused and "Meals" accepted.
  send(b, "/expenses", {{"category", "meals"}, {"amount", "abc"}, {"once", "e0"}});
  EXPECT_EQ(flashes(b), only("error", "Nothing saved: pick a category."));
  for (const char* amount : {"-5", "", "lots"}) {
    // The three tries share one `once` value and each still gets the message about the amount, so
    // a refused form isn't taken for one already recorded.
    send(b, "/expenses", {{"category", "Meals"}, {"amount", amount}, {"once", "e1"}});
    EXPECT_EQ(flashes(b), only("error", "Nothing saved: enter the amount as a number, e.g. 1200 or 12.50.")) << amount;
  }
  EXPECT_EQ(count("expenses"), 0);
  auto r =
      send(b, "/expenses", {{"category", "Meals"}, {"amount", "$1,234.50"}, {"date", "2026-03-05"}, {"once", "e2"}});
  EXPECT_EQ(location(r), "/expenses");
  EXPECT_EQ(flashes(b), only("ok", "Expense recorded."));
  EXPECT_EQ(scalar("SELECT amount FROM expenses").as_real(), 1234.5);
  // Zero is a valid amount; only what is below it or isn't a number is refused.
  send(b, "/expenses", {{"category", "Office"}, {"amount", "0"}, {"once", "e3"}});
  EXPECT_EQ(flashes(b), only("ok", "Expense recorded."));

  // Two files, one already on file; then the same form sent again.
  upload(b, {{"old.pdf", PDF_A}}, {{"vendor", "Earlier"}});
  flashes(b);
  // Kept in a constant because the form is sent twice with the same `once` value, which is what
  // marks the second post as a repeat.
  const httplib::Params form{
      {"category", "Supplies"}, {"amount", "40"}, {"date", "2026-03-09"}, {"payee_vendor", "Box Co"}, {"once", "e4"}};
  // The new file becomes a receipt, the one on file is reported, and the unused file field is
  // passed over without a message. The expense is recorded even though one of its files was not
  // filed.
  post_files(b, "/expenses", form, "receipt", {{"box.pdf", PDF_B}, {"dup.pdf", PDF_A}, {"", ""}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Expense recorded with 1 receipt."),
                                             flash("error", "dup.pdf: already on file as old.pdf (Earlier).")}));
  // The repeat carries a file the first post didn't have. The counts below show that it adds
  // neither an expense nor a receipt, so more.png isn't filed either.
  post_files(b, "/expenses", form, "receipt", {{"box.pdf", PDF_B}, {"more.png", PNG}});
  flashes(b);
  EXPECT_EQ(count("expenses"), 3) << "the form sent twice records one expense";
  const Value eid = scalar("SELECT id FROM expenses WHERE category = 'Supplies'");
  auto c = db::connect();
  // box.pdf was posted with no details of its own: its vendor, amount and month folder come from
  // the expense.
  auto row = c->execute("SELECT * FROM receipts WHERE filename = 'box.pdf'").fetchone();
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["expense_id"], eid);
  EXPECT_EQ((*row)["doc_type"].str(), "Receipt");
  EXPECT_EQ((*row)["vendor"].str(), "Box Co");
  EXPECT_EQ((*row)["amount"].as_real(), 40.0);
  EXPECT_EQ((*row)["stored_name"].str(), "2026-03/" + sha12(PDF_B) + "-box.pdf");
  EXPECT_EQ(count("receipts"), 2);

  // Removal unlinks and counts; the files stay.
  run("UPDATE receipts SET expense_id = ? WHERE filename = 'old.pdf'", {eid});
  send(b, "/expenses/" + eid.str() + "/delete");
  EXPECT_EQ(flashes(b), only("ok", "Expense removed. Its 2 receipts stayed in the Receipts library, unlinked."));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM receipts WHERE expense_id IS NULL").as_int(), 2);
  EXPECT_EQ(receipt_files().size(), 2u);
  run("INSERT INTO receipts (filename, stored_name, expense_id) VALUES ('one.pdf', 'x/one', "
      "(SELECT id FROM expenses WHERE category = 'Meals'))");
  send(b, "/expenses/" + scalar("SELECT id FROM expenses WHERE category = 'Meals'").str() + "/delete");
  EXPECT_EQ(flashes(b), only("ok", "Expense removed. Its 1 receipt stayed in the Receipts library, unlinked."));
  // Only the Office expense is left by now, so the query needs no condition.
  send(b, "/expenses/" + scalar("SELECT id FROM expenses").str() + "/delete");
  EXPECT_EQ(flashes(b), only("ok", "Expense removed."));
  EXPECT_EQ(send(b, "/expenses/" + eid.str() + "/delete")->status, 404);
}

// The list is read from a server that draws JSON. The second half starts another server with the
// real pages, since the closed-books checks need only messages, rows and files.
TEST(Expenses, TheListPutsUndatedLastTotalsByCategoryAndRefusesTheClosedBooks) {
  AppServer s([](web::App& app) {
    every_page(app);
    draw_as_json(app, {"rows", "by_cat", "receipts_by_expense", "total"});
  });
  Browser b = browser(s);
  run("INSERT INTO expenses (id, date, category, amount) VALUES (1, '2026-01-02', 'Meals', 10), "
      "(2, NULL, 'Office', 5), (3, '2026-02-01', 'Meals', 30), (4, '2025-12-01', 'Travel', 25)");
  // The receipts are inserted with the higher id and later name first, so the expected order below
  // can't come from the order of insertion.
  run("INSERT INTO receipts (id, expense_id, filename, stored_name) VALUES (7, 3, 'b.pdf', 'x/b'), "
      "(5, 3, 'a.pdf', 'x/a')");
  auto page = json::parse(b.get("/expenses")->body);
  std::vector<int> ids;
  for (const auto& r : (*page)["rows"]) ids.push_back(r["id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{3, 1, 4, 2}));
  // Meals is 10 + 30 = 40. The categories go from the largest total to the smallest, and the
  // undated expense counts in its category and in the 70 overall.
  EXPECT_EQ((*page)["by_cat"], (ordered_json::array({{{"category", "Meals"}, {"total", 40.0}},
                                                     {{"category", "Travel"}, {"total", 25.0}},
                                                     {{"category", "Office"}, {"total", 5.0}}})));
  // The keys are expense ids as text, and expenses without receipts have no entry.
  EXPECT_EQ((*page)["receipts_by_expense"], (ordered_json{{"3",
                                                           {{{"id", 5}, {"expense_id", 3}, {"filename", "a.pdf"}},
                                                            {{"id", 7}, {"expense_id", 3}, {"filename", "b.pdf"}}}}}));
  EXPECT_EQ((*page)["total"], 70.0);

  AppServer real(every_page);
  Browser rb = browser(real);
  // The second server has its own data: id 1 is used again, and the count at the end expects just
  // this one row.
  run("INSERT INTO expenses (id, date, category, amount) VALUES (1, '2026-01-02', 'Meals', 10)");
  {
    // nullopt means the books were closed without a problem. The commit is needed for the server's
    // requests, which use other connections, to see it.
    auto c = db::connect();
    ASSERT_EQ(calc::close_books(*c, "2026-01-31"), std::nullopt);
    c->commit();
  }
  ASSERT_EQ(rb.get("/expenses")->status, 200);
  // January 15 lies inside the closed period. The post carries a file to show that refusing the
  // expense also leaves nothing in the store.
  post_files(rb, "/expenses", {{"category", "Meals"}, {"amount", "9"}, {"date", "2026-01-15"}, {"once", "c1"}},
             "receipt", {{"r.pdf", PDF_C}});
  auto f = flashes(rb);
  ASSERT_EQ(f.size(), 1u) << f.dump();
  EXPECT_EQ(f[0][0], "error");
  EXPECT_TRUE(text::starts_with(f[0][1].get<std::string>(), "The books are closed through")) << f;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses WHERE amount = 9").as_int(), 0);
  EXPECT_EQ(receipt_files(), std::vector<std::string>{});
  // A removal inside the closed period is refused like a new entry, and the row stays.
  send(rb, "/expenses/1/delete");
  EXPECT_TRUE(text::starts_with(flashes(rb)[0][1].get<std::string>(), "The books are closed through"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses WHERE id = 1").as_int(), 1);
}

// ------------------------------------------------------------ proofs and payment removal

// Ann's order ORD-1 of $150 with one payment of 150 (id 1) and Bo's ORD-2.
void paid_order() {
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 150)");
  run("INSERT INTO customers (customer_id, name) VALUES ('C1', 'Ann'), ('C2', 'Bo')");
  run("INSERT INTO orders (order_id, status, order_date, customer_id) VALUES ('ORD-1', 'Pending', '2026-05-01', "
      "'C1'), ('ORD-2', 'Pending', '2026-05-01', 'C2')");
  run("INSERT INTO order_lines (order_id, seq, sku, quantity) VALUES ('ORD-1', 1, 'X', 1)");
  run("INSERT INTO payments (id, order_id, date, amount, method) VALUES (1, 'ORD-1', '2026-11-18', 150, 'Zelle'), "
      "(2, 'ORD-2', NULL, 50, 'Cash')");
}

// The steps build on each other: proofs are added, opened, pointed out of the store and back,
// shared by two payments and at last deleted until the order's folder is gone.
TEST(PaymentProofs, AttachOpenAndDeleteProofsWithTheirNamesAndHeaders) {
  AppServer s(every_page);
  paid_order();
  Browser b = browser(s);
  auto r = post_files(b, "/payments/1/proofs", {{"next", "https://elsewhere.test/"}}, "proof",
                      {{"shot.png", PNG}, {"receipt.pdf", PDF_A}, {"photo.heic", "x"}});
  // The `next` outside the application is dropped in favour of the order's page. An address inside
  // it, like "/payments" further down, is followed.
  EXPECT_EQ(location(r), "/orders/ORD-1#payments");
  auto f = flashes(b);
  ASSERT_EQ(f.size(), 2u) << f.dump();
  EXPECT_TRUE(text::starts_with(f[0][1].get<std::string>(), "Proof not added: photo.heic")) << f;
  EXPECT_EQ(f[1], flash("ok", "Added 2 proof files to the $150.00 payment."));
  // Sorted here because the hash begins each name, so the order isn't plain from the source.
  std::vector<std::string> want{"ORD-1/" + sha12(PDF_A) + "-receipt.pdf", "ORD-1/" + sha12(PNG) + "-shot.png"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(stored_files(files::roots()->proof), want);
  r = post_files(b, "/payments/1/proofs", {{"next", "/payments"}}, "proof", {{"", ""}});
  EXPECT_EQ(location(r), "/payments");
  EXPECT_EQ(flashes(b), only("error", "No file was selected."));
  post_files(b, "/payments/1/proofs", {}, "proof", {{"shot.png", PNG}, {"c.pdf", PDF_C}});
  // shot.png is already a proof of this payment, so only c.pdf counts as added. Only the last
  // message is compared.
  EXPECT_EQ(flashes(b).back(), flash("ok", "Added 1 proof file to the $150.00 payment."));

  const std::string png_id = scalar("SELECT id FROM payment_proofs WHERE filename = 'shot.png'").str();
  auto shown = b.get("/payments/1/proofs/" + png_id);
  ASSERT_EQ(shown->status, 200);
  EXPECT_EQ(shown->body, PNG);
  EXPECT_EQ(shown->get_header_value("Content-Type"), "image/png");
  // The name offered is made of the order, the proof's id and the file's ending; the uploaded name
  // "shot.png" isn't used.
  EXPECT_EQ(shown->get_header_value("Content-Disposition")
                .rfind("inline; filename=\"ORD-1-payment-proof-" + png_id + ".png\"", 0),
            0u)
      << shown->get_header_value("Content-Disposition");
  EXPECT_EQ(shown->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(shown->get_header_value("Content-Security-Policy"),
            "default-src 'none'; img-src 'self'; object-src 'self'");
  // Only the value "1" asks for a download; "true" and "yes" still show the file in the page.
  for (const char* download : {"true", "yes", "1"}) {
    auto d = b.get("/payments/1/proofs/" + png_id + "?download=" + download);
    EXPECT_EQ(
        d->get_header_value("Content-Disposition").rfind(std::string(download) == "1" ? "attachment" : "inline", 0), 0u)
        << download;
  }
  EXPECT_EQ(b.get("/payments/1/proofs/" + png_id, {{"Range", "bytes=0-3"}})->status, 206);
  // The proof is looked up by both ids in the address, so a proof of payment 1 can't be reached
  // through payment 2.
  EXPECT_EQ(b.get("/payments/2/proofs/" + png_id)->status, 404) << "through another payment's address";
  EXPECT_EQ(b.get("/payments/1/proofs/999")->status, 404);
  run("UPDATE payment_proofs SET stored_name = '../../outside.png' WHERE id = ?", {Value(png_id)});
  EXPECT_EQ(b.get("/payments/1/proofs/" + png_id)->status, 404);
  // The real name is put back, since the steps below delete this proof and check what happens to
  // its file.
  run("UPDATE payment_proofs SET stored_name = ? WHERE id = ?",
      {Value("ORD-1/" + sha12(PNG) + "-shot.png"), Value(png_id)});

  // The order page offers the controls.
  const std::string order_page = b.get("/orders/ORD-1")->body;
  // The closing quote belongs to the search: it ends the address, so a longer one, such as the
  // delete address, can't pass for it.
  for (const std::string& part : {"/payments/1/proofs/" + png_id + "\"", "/payments/1/proofs/" + png_id + "/delete",
                                  std::string("/payments/1/proofs\""), std::string("/payments/1/delete")})
    EXPECT_NE(order_page.find(part), std::string::npos) << part;

  // The same picture on a second payment of the order: one stored file,
  // kept until the last proof naming it goes.
  run("INSERT INTO payments (id, order_id, date, amount) VALUES (3, 'ORD-1', '2026-11-19', 0)");
  // The stored path is made of the order, the content and the name, so the same picture on another
  // payment of ORD-1 leads to the path that already exists.
  post_files(b, "/payments/3/proofs", {}, "proof", {{"shot.png", PNG}});
  flashes(b);
  const std::string png_stored = "ORD-1/" + sha12(PNG) + "-shot.png";
  const std::string other = scalar("SELECT id FROM payment_proofs WHERE payment_id = 3").str();
  ASSERT_EQ(scalar("SELECT stored_name FROM payment_proofs WHERE payment_id = 3").str(), png_stored);
  r = send(b, "/payments/1/proofs/" + png_id + "/delete", {{"next", "/payments"}});
  EXPECT_EQ(location(r), "/orders/ORD-1#payments") << "next is not used";
  EXPECT_EQ(flashes(b), only("ok", "Payment proof deleted."));
  EXPECT_TRUE(fs::exists(files::roots()->proof / png_stored)) << "payment 3's proof still names it";
  // Payment 2 doesn't own this proof, so the delete is answered 404 as well. The next line removes
  // it through its own payment.
  EXPECT_EQ(send(b, "/payments/2/proofs/" + other + "/delete")->status, 404);
  send(b, "/payments/3/proofs/" + other + "/delete");
  EXPECT_FALSE(fs::exists(files::roots()->proof / png_stored));
  // The order's folder stays while the other proofs are in it; with the
  // last one gone, it goes too.
  for (const auto& row : db::connect()->execute("SELECT id, payment_id FROM payment_proofs").fetchall())
    send(b, "/payments/" + row["payment_id"].str() + "/proofs/" + row["id"].str() + "/delete");
  EXPECT_FALSE(fs::exists(files::roots()->proof / "ORD-1"));
}

// Payment 1 is refused first for a refund and then for the closed books, and is removed once
// neither stands in the way. Each stage changes the data the next one needs.
TEST(PaymentRemoval, RemovesProofsAndCreditRefusesARefundedPaymentAndTheClosedBooks) {
  AppServer s(every_page);
  paid_order();
  Browser b = browser(s);
  post_files(b, "/payments/1/proofs", {}, "proof", {{"shot.png", PNG}});
  flashes(b);
  const fs::path proof_file = files::roots()->proof / "ORD-1" / (sha12(PNG) + "-shot.png");
  ASSERT_TRUE(fs::exists(proof_file));
  EXPECT_EQ(b.get("/payments/1/delete")->status, 405);

  // A refund that gave back part of the payment keeps it, at the tolerance.
  run("INSERT INTO refunds (id, order_id, date, amount, kind) VALUES (9, 'ORD-1', '2026-11-20', 30, 'money')");
  auto r = send(b, "/payments/1/delete");
  EXPECT_EQ(location(r), "/orders/ORD-1#refunds");
  EXPECT_EQ(flashes(b), only("error",
                             "Some of this payment was already given back (a refund on the order). Remove "
                             "that refund first, then the payment."));
  EXPECT_EQ(count("payments"), 2);
  // The line between a real refund and a rounding remainder lies between 0.004 and 0.006. The
  // second round only sets the amount: 0.004 must come last, because the refund stays at that
  // value for the removals below.
  for (const auto& [refund, refused] : std::vector<std::pair<double, bool>>{{0.006, true}, {0.004, false}}) {
    run("UPDATE refunds SET amount = ? WHERE id = 9", {Value(refund)});
    if (refused) {
      send(b, "/payments/1/delete", {{"next", "/payments"}});
      EXPECT_EQ(flashes(b).size(), 1u);
      EXPECT_EQ(count("payments"), 2) << refund;
    }
  }
  // Inside the closed books: rolled back, the proof and its file kept.
  {
    // The closing date covers the payment of November 18.
    auto c = db::connect();
    ASSERT_EQ(calc::close_books(*c, "2026-11-30"), std::nullopt);
    c->commit();
  }
  send(b, "/payments/1/delete");
  // That the answer now names the books and not the refund shows that 0.004 no longer blocks the
  // removal.
  EXPECT_TRUE(text::starts_with(flashes(b)[0][1].get<std::string>(), "The books are closed through"));
  EXPECT_EQ(count("payments"), 2);
  EXPECT_EQ(count("payment_proofs"), 1);
  // The file must outlive a refused removal, so it may go only once the database change has held.
  EXPECT_TRUE(fs::exists(proof_file));
  {
    auto c = db::connect();
    // The books have to be open again here, or the removal below would be refused as before.
    ASSERT_EQ(calc::close_books(*c, ""), std::nullopt);
    c->commit();
  }

  r = send(b, "/payments/1/delete", {{"next", "/payments"}});
  EXPECT_EQ(location(r), "/payments");
  EXPECT_EQ(flashes(b), only("ok", "Removed the Nov\u00a018,\u00a02026 payment of $150.00."));
  EXPECT_EQ(count("payment_proofs"), 0);
  EXPECT_FALSE(fs::exists(proof_file));

  // A store-credit payment gives the credit back with it.
  run("INSERT INTO store_credit (customer_id, amount, order_id, payment_id, note) VALUES ('C2', -50, 'ORD-2', 2, "
      "'Spent')");
  // The credit row is tied to the payment by payment_id and has to go with it. Left behind, its
  // -50 would still count as spent by the customer.
  r = send(b, "/payments/2/delete");
  EXPECT_EQ(location(r), "/orders/ORD-2");
  EXPECT_EQ(flashes(b), only("ok", "Removed the undated payment of $50.00."));
  EXPECT_EQ(count("store_credit"), 0);
  EXPECT_EQ(send(b, "/payments/2/delete")->status, 404);
}

// ------------------------------------------------------------ who may do what

TEST(MoneyDocumentsAccess, EachEndpointAsksForItsCapabilities) {
  // The receipt and the proof are rows without files, because the cases ask only whether a request
  // is let through and not whether it succeeds.
  AppServer s(every_page);
  paid_order();
  run("INSERT INTO receipts (id, filename, stored_name) VALUES (1, 'a.pdf', 'x/a.pdf')");
  run("INSERT INTO expenses (id, date, category, amount) VALUES (5, '2026-01-02', 'Meals', 10)");
  run("INSERT INTO payment_proofs (id, payment_id, order_id, filename, stored_name) VALUES (4, 1, 'ORD-1', 'p.png', "
      "'ORD-1/p.png')");
  make_user("olive", "owner");  // sign-in applies once the business has an owner
  const int64_t orders = make_user("orders", "order_entry");
  const int64_t viewer = make_user("viewer", "read_only");
  const int64_t manager = make_user("boss", "manager");
  struct Case {
    int64_t who;
    const char* method;
    std::string path;
    bool allowed;
  };
  // None of the allowed cases removes a row, so the cases don't depend on their order.
  const std::vector<Case> cases{
      {viewer, "GET", "/receipts", false},
      {manager, "GET", "/receipts", true},
      {viewer, "GET", "/expenses", false},
      {manager, "GET", "/expenses", true},
      {orders, "POST", "/expenses/5/delete", false},
      {viewer, "GET", "/receipts/1/edit", false},
      {viewer, "GET", "/payments/1/proofs/4", true},
      {orders, "POST", "/payments/1/proofs", true},
      {viewer, "POST", "/payments/1/proofs", false},
      {orders, "POST", "/payments/1/delete", false},
      {orders, "POST", "/payments/1/proofs/4/delete", false},
      {manager, "POST", "/receipts/1/verify", true},
  };
  for (const Case& k : cases) {
    // Each case gets a browser of its own, signed in as that user, so no session carries over.
    Browser b = browser(s, k.who);
    auto r = std::string(k.method) == "GET" ? b.get(k.path) : send(b, k.path);
    ASSERT_TRUE(r) << k.path;
    // Anything other than 403 counts as let in, including a 404 or a redirect over the missing
    // files.
    EXPECT_EQ(r->status == 403, !k.allowed) << k.method << " " << k.path << " as " << k.who << ": " << r->status;
  }
}

// ------------------------------------------------------------ custom COAs from the developer tool

const std::string DEV = std::string(KR_BINARY_DIR) + "/kestrum-dev";

// Inside single quotes the shell takes everything literally except a quote, so each one closes the
// text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string sh_quote(const std::string& s) { return "'" + text::replace(s, "'", "'\\''") + "'"; }

TEST(CustomCoaTool, VerbsPrintRecordsAsJsonAndRefusalsAsTheirMessage) {
  // The server is here for its data folder and database. The tool runs as a separate process on
  // the same folder, so each verb sees what the earlier ones and the SQL in between have saved.
  AppServer s(every_page);
  run("INSERT INTO customers (customer_id, name) VALUES ('C1', 'Acme Divo LLC'), ('C2', 'Bo')");
  run("INSERT INTO orders (order_id, order_date, customer_id, status) VALUES ('ORD-0042', '2026-05-01', 'C1', "
      "'Pending'), ('ORD-0043', NULL, 'C1', 'Pending')");
  run("INSERT INTO order_lines (id, order_id, seq, sku, quantity, custom_coa, coa_client, coa_batch) VALUES "
      "(11, 'ORD-0042', 1, 'X', 1, 1, 'Acme Research', 'B-2401'), (12, 'ORD-0043', 1, 'X', 1, 1, 'Other', NULL)");
  const std::string data = sh_quote(s.data().data().string());
  // kr::testing::run starts a program and returns its status and output. It is written out in full
  // because the plain run() here executes SQL.
  auto dev = [&](const std::string& args) { return kr::testing::run(DEV + " custom_coa " + args); };

  auto r = dev("resolve " + data + " --order ' ORD-9 '");
  EXPECT_EQ(r.status, 1);
  // The blanks around the order id are kept in the message, hence the two spaces before it and the
  // one before the full stop.
  EXPECT_EQ(r.out, "There's no order  ORD-9 .\n");
  r = dev("resolve " + data + " --order ORD-0042");
  EXPECT_EQ(r.out, "[11, \"ORD-0042\", \"C1\"]\n");
  r = dev("waiting " + data + " --days 28 --today 2026-05-28");
  EXPECT_EQ(r.out, "[]\n") << "27 days";
  // The order is from May 1, so May 29 is the 28th day after it and the first on which it is
  // listed.
  r = dev("waiting " + data + " --days 28 --today 2026-05-29");
  auto late = json::parse(r.out);
  ASSERT_TRUE(late && late->size() == 1) << r.out;
  EXPECT_EQ((*late)[0]["line_id"], 11);
  r = dev("set-handled " + data + " on 12");
  EXPECT_EQ((*json::parse(r.out))[0]["coa_handled_by"], "marked by hand");
  EXPECT_EQ(dev("status " + data + " ORD-0043").out, "{\"12\": \"handled\"}\n");

  const fs::path pdf = s.data().path() / "Acme Research COA 2401.pdf";
  write_file(pdf, PDF_A);
  r = dev("suggest " + data + " " + sh_quote(pdf.filename().string()) + " --path " + sh_quote(pdf.string()));
  auto hits = json::parse(r.out);
  ASSERT_TRUE(hits && hits->size() == 1) << r.out;
  EXPECT_EQ((*hits)[0][0], 16);
  r = dev("add " + data + " " + sh_quote(pdf.string()) + " --order ORD-0042 --who Dee");
  ASSERT_EQ(r.status, 0) << r.out;
  // The tool prints the new file's id with a line end, which is stripped so that the id can be
  // used in the next commands.
  const std::string fid = text::strip(r.out);
  EXPECT_EQ(dev("status " + data + " ORD-0042").out, "{\"11\": \"on file\"}\n");
  r = dev("mark-sent " + data + " " + fid + " --to a@example.com --to b@example.com");
  EXPECT_EQ((*json::parse(r.out))[0]["sent_to"], "a@example.com, b@example.com");
  EXPECT_EQ(dev("status " + data + " ORD-0042").out, "{\"11\": \"sent\"}\n");
  r = dev("attachments " + data + " " + fid);
  EXPECT_EQ(r.out, "[[\"Custom COA - Acme Research COA 2401.pdf\", \"application/pdf\", " +
                       std::to_string(PDF_A.size()) + "]]\n");
  // The order moves to another customer: Ann's file no longer marks the line.
  run("UPDATE orders SET customer_id = 'C2' WHERE order_id = 'ORD-0042'");
  // The file belongs to customer C1 and the order is now C2's, so the line falls back from "sent"
  // to "waiting" although the file is still stored.
  EXPECT_EQ(dev("status " + data + " ORD-0042").out, "{\"11\": \"waiting\"}\n");
  EXPECT_EQ(dev("for-order " + data + " ORD-0042").out, "[]\n");
  r = dev("delete " + data + " " + fid);
  // The deleted file's stored name is printed, and it still begins with the customer it was added
  // for.
  EXPECT_TRUE(text::starts_with(r.out, "\"C1/")) << r.out;
  EXPECT_TRUE(stored_files(files::roots()->custom_coa).empty());
  // Deleting it a second time prints null and is not an error message.
  EXPECT_EQ(dev("delete " + data + " " + fid).out, "null\n");
}

TEST(CustomCoaOnTheOrderPage, ALineMarkedByHandShowsHandled) {
  AppServer s(every_page);
  run("INSERT INTO customers (customer_id, name) VALUES ('C1', 'Ann')");
  run("INSERT INTO products (sku, product_name) VALUES ('X', 'Product X')");
  run("INSERT INTO orders (order_id, order_date, customer_id, status) VALUES ('ORD-1', '2026-05-01', 'C1', 'Pending')");
  // The line is written as already handled, with the same "marked by hand" that the tool's
  // set-handled verb records, so only the drawing of the page is under test.
  run("INSERT INTO order_lines (id, order_id, seq, sku, quantity, custom_coa, coa_handled_at, coa_handled_by) VALUES "
      "(11, 'ORD-1', 1, 'X', 1, 1, '2026-05-02T10:00:00', 'marked by hand')");
  Browser b = browser(s);
  auto page = b.get("/orders/ORD-1");
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("COA handled"), std::string::npos);
}

}  // namespace money_documents_test
}  // namespace kr::integration
