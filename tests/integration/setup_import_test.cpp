// The workbook import through the set-up page on the real server: shown
// only with the workbook tools, each outcome's message, the snapshot taken
// first, and the saved upload gone in every case.
#include <gtest/gtest.h>

#include <set>

#include "as_person.h"
#include "backups/backups.h"
#include "exchange/importer/run.h"
#include "paths/paths.h"
#include "support/inventory_book.h"

namespace kr::integration {
namespace setup_import_test {

namespace fs = std::filesystem;

class SetupImport : public ::testing::Test {
 protected:
  void SetUp() override {
    run("INSERT INTO products (sku, product_name) VALUES ('OLD', 'Old')");
    run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('OLD-1', 'OLD', 5, 'Available')");
    book.row("Product Catalog", 4, {"ABC-1", "Alpha"});
    book.cells("Inventory (Lots)", 4, {{1, "L1"}, {2, "ABC-1"}, {18, "Available"}});
    book.cells("Inventory (Lots)", 5, {{1, "L2"}, {2, "abc-1"}, {18, "On Order"}});
  }
  void TearDown() override { importer::hooks() = {}; }

  // Posts the workbook; the answer's messages and where it sent the browser.
  std::pair<nlohmann::ordered_json, std::string> post_book(const kr::testing::InventoryBook& b) {
    const fs::path tmp = kr::testing::own_temp() / "upload.xlsx";
    b.write(tmp);
    auto r = post_files(br, "/setup", {}, "workbook", {{"Inventory.xlsx", kr::testing::read_file(tmp)}});
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    return {flashed(s, br), r->get_header_value("Location")};
  }
  std::set<std::string> snapshots() {
    std::set<std::string> out;
    if (fs::exists(backups::backup_dir()))
      for (const auto& e : fs::directory_iterator(backups::backup_dir()))
        if (backups::is_snapshot_name(e.path().filename().string())) out.insert(e.path().filename().string());
    return out;
  }
  // Files the import left in the data folder.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(paths::data_dir()))
      if (e.path().filename().string().rfind("workbook-import-", 0) == 0) out.push_back(e.path().string());
    return out;
  }

  kr::testing::InventoryBook book;
  AppServer s{every_page};
  int64_t owner = make_user("boss", "owner");
  Browser br = browser(s, owner);
};

TEST_F(SetupImport, OnlyWithTheWorkbookTools) {
  auto r0 = br.get("/setup");
  EXPECT_EQ(r0->status, 404) << r0->get_header_value("Location");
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
  br.set_cookie(browser(s, owner).cookie());  // the messages read

  // The lots loader fails: nothing changed.
  kr::testing::InventoryBook dup = book;
  dup.cells("Inventory (Lots)", 6, {{1, "l1"}, {2, "ABC-1"}});
  auto [failed, to_setup] = post_book(dup);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0][0], "error");
  EXPECT_EQ(failed[0][1].get<std::string>().rfind("The import stopped part-way and nothing was changed: ", 0), 0u)
      << failed;
  EXPECT_EQ(to_setup, "/setup");
  EXPECT_EQ(scalar("SELECT group_concat(lot_id) FROM lots"), Value("OLD-1"));
  br.set_cookie(browser(s, owner).cookie());  // the messages read

  // Checking fails after the commit: the records are in, and the snapshot taken first is named.
  const auto before = snapshots();
  importer::hooks().reconcile = [](importer::Importer&) { throw kr::Error("the P&L tab can't be read"); };
  auto [stopped, back] = post_book(book);
  importer::hooks() = {};
  ASSERT_EQ(stopped.size(), 1u);
  const std::string said = stopped[0][1];
  std::string snapshot;
  for (const auto& name : snapshots())
    if (!before.count(name)) snapshot = name;
  ASSERT_FALSE(snapshot.empty());
  EXPECT_EQ(said,
            "The workbook was imported, but checking it against the workbook stopped: the P&L tab can't be "
            "read. To go back to how things were, restore the snapshot " +
                snapshot + " (\u201cbefore workbook import\u201d) on the Backups page.");
  EXPECT_EQ(scalar("SELECT group_concat(lot_id) FROM (SELECT lot_id FROM lots ORDER BY lot_id)"), Value("L1,L2"));
  br.set_cookie(browser(s, owner).cookie());  // the messages read

  // A whole import: the summary, and on to the reconciliation.
  auto [done, to] = post_book(book);
  EXPECT_EQ(done, nlohmann::ordered_json::array({flash(
                      "ok", "Imported 2 lots, 0 orders, 0 lines. 25 figures reconciled, 0 mismatches, 43 warnings.")}));
  // The 43: the two lots' own and, since the fixture holds no formulas, every
  // formula cell of its two lot rows and one catalog row found emptied.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM import_reconciliation WHERE scope = 'clobbered'"), Value(41));
  EXPECT_EQ(to, "/reconciliation");
  EXPECT_EQ(scalar("SELECT v FROM meta WHERE k = 'imported_from'"), Value("Inventory.xlsx"));
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace setup_import_test
}  // namespace kr::integration
