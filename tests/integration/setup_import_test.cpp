// The workbook import through the set-up page on the real server: shown
// only with the workbook tools, each outcome's message, the snapshot taken
// first, and the saved upload gone in every case.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "as_person.h"
#include "backups/backups.h"
#include "exchange/importer/run.h"
#include "pages/settings/setup.h"
#include "paths/paths.h"
#include "site/effects.h"
#include "site/tables.h"
#include "support/inventory_book.h"

namespace kr::integration {
namespace setup_import_test {

namespace fs = std::filesystem;

// Posts workbooks to the set-up page of a running server and checks what each outcome leaves
// behind: the messages, the redirect, the lots table, the snapshots and the pending upload. The
// database starts with the single lot OLD-1 and the workbook holds L1 and L2, so the list of lot
// ids tells whether an import took effect. Most tests send the workbook through post_book, then
// look at the disk with snapshots and leftovers. The importer's hooks and the page's import seam
// let a test force a failure, add a mismatch or hold an import open; both outlive a test, so
// TearDown clears them.
class SetupImport : public ::testing::Test {
 protected:
  void SetUp() override {
    run("INSERT INTO products (sku, product_name) VALUES ('OLD', 'Old')");
    run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('OLD-1', 'OLD', 5, 'Available')");
    book.row("Product Catalog", 4, {"ABC-1", "Alpha"});
    book.cells("Inventory (Lots)", 4, {{1, "L1"}, {2, "ABC-1"}, {18, "Available"}});
    // The SKU is in lower case here while the catalog row has ABC-1. The whole import still counts
    // 2 lots, so the difference in case doesn't keep L2 out.
    book.cells("Inventory (Lots)", 5, {{1, "L2"}, {2, "abc-1"}, {18, "On Order"}});
  }
  // The hooks and the seam live outside the fixture. A test that ends early at a failed ASSERT
  // would otherwise leave its lambda in force for the next one, in one case with references to
  // locals that are gone.
  void TearDown() override {
    importer::hooks() = {};
    pages::routes_settings::_import_seam() = nullptr;
  }

  // Posts the workbook; the answer's messages and where it sent the browser.
  std::pair<nlohmann::ordered_json, std::string> post_book(const kr::testing::InventoryBook& b) {
    const fs::path tmp = kr::testing::own_temp() / "upload.xlsx";
    b.write(tmp);
    // The name sent differs from the temporary file's, so finding Inventory.xlsx in meta later
    // proves that the browser's name was recorded.
    auto r = post_files(br, "/setup", {}, "workbook", {{"Inventory.xlsx", kr::testing::read_file(tmp)}});
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    return {flashed(s, br), r->get_header_value("Location")};
  }
  std::set<std::string> snapshots() {
    std::set<std::string> out;
    // A directory_iterator throws on a missing folder, so having no backup folder yet has to count
    // as having no snapshots.
    if (fs::exists(backups::backup_dir()))
      for (const auto& e : fs::directory_iterator(backups::backup_dir()))
        if (backups::is_snapshot_name(e.path().filename().string())) out.insert(e.path().filename().string());
    return out;
  }
  // Files the import left in the data folder.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    // Only the start of the name is compared, so a leftover with any ending is found. The folder
    // is read in no fixed order, which matters once two lists of several files are compared.
    for (const auto& e : fs::directory_iterator(paths::data_dir()))
      if (e.path().filename().string().rfind("pending_import", 0) == 0) out.push_back(e.path().string());
    return out;
  }

  kr::testing::InventoryBook book;
  // Members are built in the order they are declared, and br needs both s and owner, so it has to
  // stay last.
  AppServer s{every_page};
  int64_t owner = make_user("boss", "owner");
  Browser br = browser(s, owner);
};

TEST_F(SetupImport, OnlyWithTheWorkbookTools) {
  auto r0 = br.get("/setup");
  EXPECT_EQ(r0->status, 404) << r0->get_header_value("Location");
  // The server was started before the variable is set and still changes its answer from 404 to
  // 200, so the switch is not fixed at start.
  kr::testing::EnvVar on("KR_WORKBOOK_IMPORT", "1");
  run("INSERT INTO refunds (order_id, amount) VALUES ('ORD-1', 5)");
  auto page = br.get("/setup");
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("1 refund"), std::string::npos);
}

TEST_F(SetupImport, EachOutcomeSaysWhatHappened) {
  kr::testing::EnvVar on("KR_WORKBOOK_IMPORT", "1");

  // Not a workbook: refused with the importer's own words.
  auto r = post_files(br, "/setup", {}, "workbook", {{"notes.xlsx", "plain text"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302) << r->body << r->get_header_value("Location");
  EXPECT_EQ(flashed(s, br), nlohmann::ordered_json::array(
                                {flash("error", "That file couldn't be opened as an Excel workbook (.xlsx).")}));
  // The checks compare the complete list of messages, so the browser takes a new session's cookie;
  // one carried over would make the next list too long.
  br.set_cookie(browser(s, owner).cookie());  // the messages read

  // The lots loader fails: nothing changed.
  kr::testing::InventoryBook dup = book;
  // The added lot l1 differs from the fixture's L1 only in case. The row goes into a copy, because
  // the steps below need the workbook without it.
  dup.cells("Inventory (Lots)", 6, {{1, "l1"}, {2, "ABC-1"}});
  auto [failed, to_setup] = post_book(dup);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0][0], "error");
  // rfind with position 0 gives 0 only when the text starts with the phrase. What follows the
  // colon is the loader's own wording and is left open.
  EXPECT_EQ(failed[0][1].get<std::string>().rfind("The import stopped part-way and nothing was changed: ", 0), 0u)
      << failed;
  EXPECT_EQ(to_setup, "/setup");
  EXPECT_EQ(scalar("SELECT group_concat(lot_id) FROM lots"), Value("OLD-1"));
  br.set_cookie(browser(s, owner).cookie());  // the messages read

  // Checking fails after the commit: the records are in, and the snapshot taken first is named.
  const auto before = snapshots();
  // The text thrown here has to come back word for word inside the message compared below.
  importer::hooks().reconcile = [](importer::Importer&) { throw kr::Error("the P&L tab can't be read"); };
  auto [stopped, back] = post_book(book);
  importer::hooks() = {};
  ASSERT_EQ(stopped.size(), 1u);
  const std::string said = stopped[0][1];
  std::string snapshot;
  // The new snapshot is the name that wasn't there before this import. Taking the earlier set
  // first keeps one from a previous step from being picked.
  for (const auto& name : snapshots())
    if (!before.count(name)) snapshot = name;
  ASSERT_FALSE(snapshot.empty());
  EXPECT_EQ(said,
            "The workbook was imported, but checking it against the workbook stopped: the P&L tab can't be "
            "read. To go back to how things were, restore the snapshot " +
                snapshot + " (\u201cbefore workbook import\u201d) on the Backups page.");
  // group_concat joins rows as they reach it, so the inner query sorts them first. OLD-1 is gone,
  // which shows that the import replaces the lots instead of adding to them.
  EXPECT_EQ(scalar("SELECT group_concat(lot_id) FROM (SELECT lot_id FROM lots ORDER BY lot_id)"), Value("L1,L2"));
  br.set_cookie(browser(s, owner).cookie());  // the messages read

  // A whole import: the summary, and on to the reconciliation.
  auto [done, to] = post_book(book);
  // L1 and L2 are already in the database from the stopped check, and the same workbook still goes
  // in and counts 2 lots.
  EXPECT_EQ(done, nlohmann::ordered_json::array({flash(
                      "ok", "Imported 2 lots, 0 orders, 0 lines. 25 figures reconciled, 0 mismatches, 43 warnings.")}));
  // The 43: the two lots' own and, since the fixture holds no formulas, every
  // formula cell of its two lot rows and one catalog row found emptied.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM import_reconciliation WHERE scope = 'clobbered'"), Value(41));
  EXPECT_EQ(to, "/reconciliation");
  EXPECT_EQ(scalar("SELECT v FROM meta WHERE k = 'imported_from'"), Value("Inventory.xlsx"));
  // One check at the end covers the four uploads of this test, since a file left by an earlier one
  // would still be here.
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SetupImport, TheSizeLimitIsJudgedBeforeAnythingIsWritten) {
  kr::testing::EnvVar on("KR_WORKBOOK_IMPORT", "1");
  const auto before = snapshots();
  // The content is no workbook on purpose: being refused as unreadable, not as too large, shows
  // that the size test was passed.
  const std::string limit(static_cast<size_t>(site::DATA_MAX_BYTES), 'x');
  auto r = post_files(br, "/setup", {}, "workbook", {{"big.xlsx", limit}});
  ASSERT_TRUE(r);
  EXPECT_EQ(flashed(s, br), nlohmann::ordered_json::array(
                                {flash("error", "That file couldn't be opened as an Excel workbook (.xlsx).")}))
      << "exactly the limit passes the size test";
  br.set_cookie(browser(s, owner).cookie());
  r = post_files(br, "/setup", {}, "workbook", {{"big.xlsx", limit + "x"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(flashed(s, br), nlohmann::ordered_json::array({flash("error", "That file is larger than 25 MB.")}));
  EXPECT_EQ(snapshots(), before);
  EXPECT_TRUE(leftovers().empty());
  // The complete log is compared, so both refusals are recorded, once apiece.
  EXPECT_EQ(log_rows(), (std::vector<std::string>{"Imported a workbook|-|refused", "Imported a workbook|-|refused"}));
}

TEST_F(SetupImport, ATypedPathIsReadInPlaceAndOnlyFromThisComputer) {
  kr::testing::EnvVar on("KR_WORKBOOK_IMPORT", "1");
  const fs::path typed = kr::testing::own_temp() / "Old Inventory.xlsx";
  book.write(typed);
  // The spaces and quotation marks around the path have to be taken off before it can be opened,
  // as when a path is pasted from a file manager.
  const std::string field = "  \"" + typed.string() + "\" ";

  // From a phone the path is as good as none.
  const std::string body = "csrf_token=" + std::string(CODE) + "&path=" + httplib::detail::encode_query_param(field);
  // The request is written out by hand so that raw_exchange can send it with another loopback
  // address. Content-Length has to match the encoded body.
  const std::string head =
      "POST /setup HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: kr_session=" + br.cookie() +
      "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  const std::string answer = kr::testing::raw_exchange(s.port(), head, "127.0.0.2");
  const size_t at = answer.find("kr_session=");
  ASSERT_NE(at, std::string::npos) << answer;
  Browser phone = browser(s, owner);
  // The message travels with the session cookie of this answer, so the second browser takes it
  // over. The 11 skipped characters are the cookie's name and its equals sign.
  phone.set_cookie(answer.substr(at + 11, answer.find(';', at) - at - 11));
  EXPECT_EQ(flashed(s, phone),
            nlohmann::ordered_json::array({flash("error", "Choose your inventory workbook (.xlsx) to import.")}));
  EXPECT_EQ(scalar("SELECT group_concat(lot_id) FROM lots"), Value("OLD-1"));

  // At this computer it is imported and left where it is.
  auto r = send(br, "/setup", {{"path", field}});
  EXPECT_EQ(r->get_header_value("Location"), "/reconciliation");
  // An uploaded copy is removed after the import, but a typed path names the owner's own file,
  // which has to stay.
  EXPECT_TRUE(fs::exists(typed));
  EXPECT_EQ(scalar("SELECT v FROM meta WHERE k = 'imported_from'"), Value("Old Inventory.xlsx"));
  EXPECT_EQ(scalar("SELECT group_concat(lot_id) FROM (SELECT lot_id FROM lots ORDER BY lot_id)"), Value("L1,L2"));
}

TEST_F(SetupImport, MismatchesAreAFinishedImportAndTheLogSaysOk) {
  kr::testing::EnvVar on("KR_WORKBOOK_IMPORT", "1");
  // The hook reports 10 against 12 without throwing, so the import runs to its end. Only the
  // mismatch count moves, from 0 to 1; the 25 and the 43 stay as in a plain import.
  importer::hooks().reconcile = [](importer::Importer& imp) {
    imp.report("P&L", "Revenue", "total", Value(10.0), Value(12.0), "error");
  };
  auto [said, to] = post_book(book);
  EXPECT_EQ(said,
            nlohmann::ordered_json::array({flash(
                "warn", "Imported 2 lots, 0 orders, 0 lines. 25 figures reconciled, 1 mismatches, 43 warnings.")}));
  EXPECT_EQ(to, "/reconciliation");
  EXPECT_EQ(log_rows().back(), "Imported a workbook|-|ok");
  EXPECT_EQ(scalar("SELECT group_concat(lot_id) FROM (SELECT lot_id FROM lots ORDER BY lot_id)"), Value("L1,L2"));
}

TEST_F(SetupImport, OneImportAtATimeEachUploadInItsOwnFile) {
  kr::testing::EnvVar on("KR_WORKBOOK_IMPORT", "1");
  std::promise<void> entered, release;
  std::shared_future<void> go = release.get_future().share();
  std::vector<std::string> seen;
  // Tells the test that the import has begun, then blocks it until release. A promise can be set
  // only once, so a second import getting this far would throw.
  pages::routes_settings::_import_seam() = [&](const fs::path& p) {
    seen.push_back(p.filename().string());
    entered.set_value();
    go.wait();
  };
  const fs::path tmp = kr::testing::own_temp() / "first.xlsx";
  book.write(tmp);
  // The bytes are read before the thread starts, and from another file than the one post_book
  // writes, so the two uploads share nothing on disk.
  const std::string bytes = kr::testing::read_file(tmp);
  auto first = std::async(std::launch::async, [&] {
    Browser b = browser(s, owner);
    auto r = post_files(b, "/setup", {}, "workbook", {{"first.xlsx", bytes}});
    return std::make_pair(r ? r->get_header_value("Location") : std::string(), flashed(s, b));
  });
  // Without this wait the second upload could arrive before the first one holds the import.
  entered.get_future().wait();
  const auto running = leftovers();
  ASSERT_EQ(running.size(), 1u);
  auto [said, back] = post_book(book);
  EXPECT_EQ(said, nlohmann::ordered_json::array({flash("error", "An import is already running.")}));
  EXPECT_EQ(back, "/setup");
  EXPECT_EQ(leftovers(), running) << "the running import's file is untouched";
  release.set_value();
  const auto [to, done] = first.get();
  pages::routes_settings::_import_seam() = nullptr;
  EXPECT_EQ(to, "/reconciliation");
  // Read only after first.get(), when the server has finished with the vector. One entry means the
  // refused upload never reached the seam.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("pending_import-", 0), 0u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SetupImport, TheDailyCleanUpRemovesAnUploadLeftOverADay) {
  const fs::path dir = paths::data_dir();
  fs::create_directories(dir);
  const fs::path old_one = dir / "pending_import-abc.xlsx", fresh = dir / "pending_import-def.xlsx",
                 other = dir / "pending_import-abc.txt";
  for (const auto& p : {old_one, fresh, other}) kr::testing::write_file(p, "x");
  // 25 hours is just over a day. The .txt file is made as old as the first one, so only its ending
  // can save it, and the third file is saved by its age alone.
  for (const auto& p : {old_one, other})
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(25));
  EXPECT_EQ(site::clean_pending(dir), std::vector<std::string>{"pending_import-abc.xlsx"});
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace setup_import_test
}  // namespace kr::integration
