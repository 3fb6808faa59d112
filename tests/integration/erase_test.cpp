// Erasing the business: what goes, what stays, where the documents go, and
// the undo through its snapshot.
#include "restore/erase.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "access/access.h"
#include "backups/backups.h"
#include "backups/backups_support.h"
#include "backups/services.h"
#include "db/db.h"
#include "fixture/fixture.h"
#include "paths/paths.h"
#include "restore/restore.h"
#include "support/testing.h"

namespace erase_test {

namespace fs = std::filesystem;
namespace restore = kr::restore;
namespace backups = kr::backups;
namespace db = kr::db;
using kr::Value;
using kr::testing::read_file;
using kr::testing::write_file;

namespace {

// Fails the way rename(2) does, returning -1 with errno set. The EACCES matters because its system
// text, "Permission denied", is what the stuck-documents test looks for in the error detail.
int refuse_renames(const char*, const char*) {
  errno = EACCES;
  return -1;
}

// Each test starts from a filled business with at least one row or file of each kind the checks
// below ask about, so that an empty result afterwards means something was removed.
class Erase : public kr::testing::WithDatabase {
 protected:
  void SetUp() override {
    WithDatabase::SetUp();
    conn = db::connect();
    kr::fixture::make_business(*conn, {30, 7, "2026-05-20"});
    conn->execute(
        "INSERT OR REPLACE INTO meta (k, v) VALUES ('company_name', 'Vials & Co'), "
        "('woo_settings', '{}'), ('books_closed_through', '2026-01-31')");
    conn->execute("INSERT INTO tax_rates (state, rate) VALUES ('NY', 8.875)");
    conn->execute("INSERT INTO sales_people (name) VALUES ('Sam')");
    // This user points at a sales person, whose row an erase deletes even when users are kept.
    // That makes the one account whose link has to be cleared.
    conn->execute("INSERT INTO users (username, role, sales_person_id) VALUES ('sam', 'sales', ?)",
                  {Value(conn->execute("SELECT max(id) FROM sales_people").scalar())});
    conn->execute("INSERT INTO activity_log (at, action) VALUES ('2026-05-20 10:00:00', 'Signed in')");
    conn->commit();
    write_file(kr::paths::coa_dir() / "LOT-1" / "coa.pdf", "coa");
    write_file(kr::paths::receipt_dir() / "2026-05" / ".r.pdf", "receipt");
    write_file(kr::paths::branding_dir() / "logo.png", "logo");
    write_file(kr::paths::data_dir() / "pending_import.xlsx", "xlsx");
  }
  // The rename hook is set through a free function, outside the fixture, so it is put back here;
  // otherwise the refusal would carry over into later tests. The connection is null if SetUp
  // failed before opening it.
  void TearDown() override {
    restore::seams::set_rename(nullptr);
    if (conn) conn->close();
  }
  // A table name can't be bound as a parameter, so it is quoted into the statement instead.
  int64_t count(const std::string& table) {
    return conn->execute("SELECT count(*) FROM " + db::quote_ident(table)).scalar().as_int();
  }
  // Tables holding rows, apart from those an erase leaves.
  std::set<std::string> tables_with_rows(const std::set<std::string>& left) {
    std::set<std::string> out;
    // The names come from the database itself, so a table added to the schema later is checked
    // without editing this test. SQLite's own tables, such as sqlite_sequence, are skipped.
    for (auto& r : conn->execute("SELECT name FROM sqlite_master WHERE type = 'table'").fetchall()) {
      const std::string t = r[0].text_or_empty();
      if (t.rfind("sqlite_", 0) == 0 || left.count(t)) continue;
      if (count(t) > 0) out.insert(t);
    }
    return out;
  }
  std::unique_ptr<db::Connection> conn;
};

TEST_F(Erase, KeepingSettingsLeavesThemAndSetsTheDocumentsAside) {
  const int64_t users = count("users"), orders = count("orders");
  // Without any orders, the comparison after the restore would prove nothing.
  ASSERT_GT(orders, 0);
  const std::string epoch = kr::access::session_epoch(*conn);
  const int64_t logged = count("activity_log");
  // The first flag keeps the settings, the second makes the erase permanent. A non-permanent erase
  // returns the name of the snapshot it took.
  auto name = restore::erase_all(*conn, true, false);
  ASSERT_TRUE(name);
  const fs::path snap = backups::backup_dir() / *name;
  EXPECT_EQ(backups::reason(snap), "before erasing all data");

  // The paid-testing product is offered again, with its kept figures.
  EXPECT_EQ(tables_with_rows({"meta", "users", "tax_rates", "activity_log"}),
            (std::set<std::string>{"kept_sku", "products"}));
  // group_concat joins every row, so equality with the bare word also proves there is just one
  // product; a second would read like "TESTING,X".
  EXPECT_EQ(conn->execute("SELECT group_concat(sku) FROM products").scalar(), Value("TESTING"));
  EXPECT_EQ(conn->execute("SELECT group_concat(sku) FROM kept_sku").scalar(), Value("TESTING"));
  EXPECT_EQ(count("users"), users);
  EXPECT_EQ(count("tax_rates"), 1);
  EXPECT_EQ(count("activity_log"), logged);
  // The account survives without its sales person: switched off, and with a NULL link rather than
  // an id that no longer exists.
  EXPECT_EQ(conn->execute("SELECT active, sales_person_id FROM users WHERE username = 'sam'").fetchone()->values(),
            (std::vector<Value>{Value(int64_t{0}), Value()}));
  // Beside the kept settings: what the erase itself writes afterwards, the
  // new sign-in generation and the paid-testing product's marker.
  std::set<std::string> allowed(restore::SETTINGS_KEYS.begin(), restore::SETTINGS_KEYS.end());
  allowed.insert({kr::access::EPOCH_KEY, "testing_sku_added"});
  // Unexpected keys are gathered first, so that a failure prints all of them at once.
  std::set<std::string> stray;
  for (auto& r : conn->execute("SELECT k FROM meta").fetchall())
    if (!allowed.count(r[0].text_or_empty())) stray.insert(r[0].text_or_empty());
  EXPECT_EQ(stray, std::set<std::string>{});
  EXPECT_EQ(conn->execute("SELECT v FROM meta WHERE k = 'company_name'").scalar(), Value("Vials & Co"));
  EXPECT_NE(kr::access::session_epoch(*conn), epoch);

  EXPECT_EQ(read_file(kr::paths::branding_dir() / "logo.png"), "logo");
  EXPECT_EQ(read_file(backups::sidecar(snap) / "COAs" / "LOT-1" / "coa.pdf"), "coa");
  EXPECT_EQ(read_file(backups::sidecar(snap) / "Receipts" / "2026-05" / ".r.pdf"), "receipt");
  EXPECT_FALSE(fs::exists(backups::sidecar(snap) / "Packing photos"));
  EXPECT_FALSE(fs::exists(kr::paths::data_dir() / "pending_import.xlsx"));

  // The snapshot undoes it, documents included.
  conn->close();
  restore::restore(*name);
  conn = db::connect();
  EXPECT_EQ(count("orders"), orders);
  EXPECT_EQ(read_file(kr::paths::coa_dir() / "LOT-1" / "coa.pdf"), "coa");
  EXPECT_EQ(read_file(kr::paths::receipt_dir() / "2026-05" / ".r.pdf"), "receipt");
}

TEST_F(Erase, WithoutSettingsUsersMetaAndTheLogoGoToo) {
  const int64_t logged = count("activity_log");
  auto name = restore::erase_all(*conn, false, false);
  ASSERT_TRUE(name);
  // Users and tax rates are no longer excused here, so a single row left in either fails the test.
  EXPECT_EQ(tables_with_rows({"meta", "activity_log"}), (std::set<std::string>{"kept_sku", "products"}));
  EXPECT_EQ(count("activity_log"), logged);
  EXPECT_FALSE(conn->execute("SELECT 1 FROM meta WHERE k = 'company_name'").fetchone());
  EXPECT_FALSE(fs::exists(kr::paths::branding_dir() / "logo.png"));
  EXPECT_EQ(read_file(backups::sidecar(backups::backup_dir() / *name) / "branding" / "logo.png"), "logo");
}

TEST_F(Erase, APermanentEraseKeepsNothingAndCompactsTheFile) {
  // Gives the backup folder something to lose, so the emptiness check below can't pass merely
  // because nothing was ever there.
  backups::snapshot("manual");
  write_file(out.path() / "folder-backup.zip", "kept");  // a backup folder elsewhere
  // By default SQLite keeps the pages of deleted rows in the file for reuse, so this count falls
  // only if the file is compacted as well.
  const int64_t pages = conn->execute("PRAGMA page_count").scalar().as_int();
  EXPECT_EQ(restore::erase_all(*conn, true, true), std::nullopt);
  EXPECT_TRUE(fs::is_empty(backups::backup_dir()));
  EXPECT_EQ(count("activity_log"), 0);
  EXPECT_FALSE(fs::exists(kr::paths::coa_dir() / "LOT-1"));
  // fs::is_empty throws on a missing path, so the folder itself must outlive its contents.
  EXPECT_TRUE(fs::is_empty(kr::paths::receipt_dir()));
  EXPECT_LT(conn->execute("PRAGMA page_count").scalar().as_int(), pages);
  EXPECT_TRUE(fs::exists(out.path() / "folder-backup.zip"));
  // The first new row gets id 1, so numbering starts over after a permanent erase.
  conn->execute("INSERT INTO expenses (date, category) VALUES ('2026-05-21', 'Office')");
  EXPECT_EQ(conn->execute("SELECT id FROM expenses").scalar(), Value(int64_t{1}));
  conn->commit();
}

// A store that can't be emptied: the records are gone all the same, and the
// error names the snapshot that undoes the erase.
TEST_F(Erase, StuckDocumentsLeaveTheRecordsErased) {
  restore::seams::set_rename(refuse_renames);
  try {
    restore::erase_all(*conn, true, false);
    ADD_FAILURE();
  } catch (const backups::EraseIncomplete& e) {
    // Asserted before the name is dereferenced on the next line.
    ASSERT_TRUE(e.snapshot);
    EXPECT_EQ(backups::reason(backups::backup_dir() / *e.snapshot), "before erasing all data");
    EXPECT_NE(e.detail.find("Permission denied"), std::string::npos) << e.detail;
  }
  EXPECT_EQ(count("orders"), 0);
  // The refused move leaves the document where it was.
  EXPECT_EQ(read_file(kr::paths::coa_dir() / "LOT-1" / "coa.pdf"), "coa");
}

// A delete that fails leaves every record in place, and foreign keys on.
TEST_F(Erase, AFailedDeleteChangesNoRecord) {
  conn->execute("CREATE TABLE zz_kept (x)");
  // The trigger fires once per deleted row, so without this row the delete would succeed and
  // nothing would fail.
  conn->execute("INSERT INTO zz_kept VALUES (1)");
  conn->execute("CREATE TRIGGER zz_no_delete BEFORE DELETE ON zz_kept BEGIN SELECT RAISE(ABORT, 'kept'); END");
  conn->commit();
  const int64_t orders = count("orders");
  EXPECT_THROW(restore::erase_all(*conn, true, false), db::DbError);
  EXPECT_EQ(count("orders"), orders);
  EXPECT_EQ(conn->execute("PRAGMA foreign_keys").scalar(), Value(int64_t{1}));
  EXPECT_EQ(read_file(kr::paths::coa_dir() / "LOT-1" / "coa.pdf"), "coa");
}

}  // namespace

}  // namespace erase_test
