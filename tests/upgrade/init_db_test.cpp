// Creating a database and bringing files of earlier shapes up to date.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "backups/backups.h"
#include "backups/services.h"
#include "core/log.h"
#include "db/db.h"
#include "paths/paths.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

using kr::Value;
namespace db = kr::db;
namespace fs = std::filesystem;
namespace paths = kr::paths;
using kr::testing::read_file;
using kr::testing::write_file;

namespace {

// The path starts from a folder fixed at build time, so the scripts are found whatever the working
// folder is.
std::string fixture_sql(const std::string& name) {
  return read_file(fs::path(KR_SOURCE_RESOURCES) / ".." / "tests" / "upgrade" / "fixtures" / name);
}

// Builds a file of an earlier shape from its script.
void build_file(const fs::path& path, const std::string& sql) {
  fs::create_directories(path.parent_path());
  // Opened directly and not through init_db, which would bring the file up to date and spoil the
  // old shape.
  auto conn = db::Connection::open(path);
  conn->executescript(sql);
  conn->commit();
}

// Records the reasons of the safety snapshots taken while it lives.
struct SnapshotRecorder {
  std::vector<std::string> reasons;
  SnapshotRecorder() {
    // The hook holds a pointer to this object, so the destructor must clear it; a later snapshot
    // would otherwise write into a vector that is gone.
    kr::upgrade::set_snapshot_hook([this](const std::string& r) { reasons.push_back(r); });
  }
  ~SnapshotRecorder() { kr::upgrade::set_snapshot_hook(nullptr); }
};

// The program's log in the data folder while it lives.
struct LogFile {
  fs::path path;
  // The path is initialised before the body passes it to the log. It depends on the current data
  // folder, so the object has to be made after the fixture's.
  LogFile() : path(paths::data_dir() / "kestrum.log") { kr::log::setup(path, false); }
  ~LogFile() { kr::log::shutdown(); }
  std::string text() const { return fs::exists(path) ? read_file(path) : ""; }
};

Value one(db::Connection& c, const std::string& sql, const db::Params& p = {}) { return c.execute(sql, p).scalar(); }

std::vector<std::string> column(db::Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& r : c.execute(sql).fetchall()) out.push_back(r[0].str());
  return out;
}

// Markers in the meta table, one for each one-time data step. A step whose marker is present is
// skipped, and deleting the marker makes it run again at the next start.
const std::set<std::string> kOnceKeys = {
    "woo_stores_seeded",
    "coa_reports_seeded",
    "lot_purity_synced",
    "drafts_backed_out",
    "blank_ship_states_cleared",
    "retail_at_sale_filled",
    "held_lot_overrides_cleared",
    "excel_serial_dates_repaired",
    "rep_code_discount_filled",
    "rep_code_discount_filled_own",
    "excel_serial_movements_rebuilt",
};

// The texts are compared in full with the snapshot notes and with the log lines, so a reworded
// reason has to be changed here too.
const std::set<std::string> kUpgradeReasons = {
    "before upgrading to per-payment records",    "before the WooCommerce tables learned which store",
    "before the tax-form expense categories",     "before the Sales sign-in role",
    "before store order notes were kept as text",
};

class UpgradeTest : public ::testing::Test {
 protected:
  // The schema path is shared by the whole process, so each test sets it anew before opening
  // anything.
  void SetUp() override { db::set_schema_path(paths::schema_path()); }
  kr::testing::DataDir data;
};

TEST_F(UpgradeTest, EmptyFolderGetsExactlyItsMarkersAndSeedsAndASecondStartChangesNothing) {
  SnapshotRecorder snaps;
  auto conn = kr::upgrade::init_db();
  std::set<std::string> keys;
  for (const auto& k : column(*conn, "SELECT k FROM meta")) keys.insert(k);
  // A new file has nothing to repair, yet it must carry all the step markers, or the steps would
  // run on its later records. Comparing whole sets also catches a marker that is not listed here.
  std::set<std::string> want = kOnceKeys;
  want.insert("testing_sku_added");
  want.insert("ruo_mode");
  want.insert("kept_figures_tag");
  EXPECT_EQ(keys, want);
  EXPECT_EQ(db::get_meta(*conn, "ruo_mode"), Value("website"));
  EXPECT_EQ(column(*conn, "SELECT sku FROM products"), std::vector<std::string>{"TESTING"});
  EXPECT_EQ(kr::upgrade::testing_sku(*conn), "TESTING");
  for (const char* t : {"woo_stores", "coa_reports", "activity_log", "movements", "payments"})
    EXPECT_EQ(one(*conn, std::string("SELECT count(*) FROM ") + t), Value(0)) << t;
  EXPECT_TRUE(snaps.reasons.empty());
  // With no earlier data there is nothing to copy, so the backup folder isn't even created.
  EXPECT_FALSE(fs::exists(kr::backups::backup_dir()));
  EXPECT_EQ(one(*conn, "SELECT count(*) FROM main.sqlite_master WHERE name = 'ux_orders_invoice'"), Value(1));

  // Takes the markers, the stored text of each table and index, and the products. A table rebuilt
  // into a different form at the second start would differ in its stored text even with the same
  // rows.
  auto dump = [](db::Connection& c) {
    std::vector<std::vector<Value>> rows;
    for (const auto& r : c.execute("SELECT k, v FROM meta ORDER BY k").fetchall()) rows.push_back(r.values());
    for (const auto& r : c.execute("SELECT type, name, sql FROM main.sqlite_master ORDER BY name").fetchall())
      rows.push_back(r.values());
    for (const auto& r : c.execute("SELECT * FROM products").fetchall()) rows.push_back(r.values());
    return rows;
  };
  auto before = dump(*conn);
  conn->close();
  auto again = kr::upgrade::init_db();
  EXPECT_EQ(dump(*again), before);
  // init_db hands the connection over with no open books and no transaction, so the caller's first
  // write starts its own.
  EXPECT_EQ(again->books_open, 0);
  EXPECT_FALSE(again->in_transaction());
}

TEST_F(UpgradeTest, OldShapeAsTheLiveDatabase) {
  // Placed at the live path, because a copy elsewhere is upgraded without snapshots.
  build_file(paths::db_path(), fixture_sql("old_shape.sql"));
  auto conn = kr::upgrade::init_db();
  db::Connection& c = *conn;

  // A snapshot with its note before each one-way change, the first one
  // taken before anything changed.
  std::set<std::string> reasons;
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(kr::backups::backup_dir())) {
    std::string name = e.path().filename().string();
    // "backup-" is 7 characters and ".db" is 3, which leaves 19 in between. The test passes over
    // the ".txt" notes, which are read through their copies.
    if (name.size() == 29 && name.rfind("backup-", 0) == 0 && e.path().extension() == ".db") {
      copies.push_back(e.path());
      std::string note = read_file(e.path().string() + ".txt");
      ASSERT_EQ(note.back(), '\n');
      // The reason follows two blanks and ends before the newline. For "12345  abcd" and a
      // newline, 12 characters with the blanks at 5, this takes 12 - 5 - 3 = 4 characters from
      // position 7: "abcd".
      reasons.insert(note.substr(note.find("  ") + 2, note.size() - note.find("  ") - 3));
    }
  }
  EXPECT_EQ(reasons, kUpgradeReasons);
  std::sort(copies.begin(), copies.end());
  {
    // The copy whose name sorts first still has the amount_paid column, so it was made before the
    // payments step removed it. The block closes it before the live file is examined.
    auto first = db::Connection::open(copies.front());
    auto cols = db::table_columns(*first, "orders");
    EXPECT_NE(std::find(cols.begin(), cols.end(), "amount_paid"), cols.end());
  }

  // Amounts paid became payments; orders with payments keep only theirs.
  auto cols = db::table_columns(c, "orders");
  EXPECT_EQ(std::find(cols.begin(), cols.end(), "amount_paid"), cols.end());
  auto pays = c.execute("SELECT order_id, date, amount, method, notes FROM payments ORDER BY order_id, id").fetchall();
  // Stops the test here on a wrong count, as the rows below are read by index.
  ASSERT_EQ(pays.size(), 4u);
  EXPECT_EQ(pays[0].values(), (std::vector<Value>{Value("ORD-1"), Value("2026-03-02"), Value(120.5), Value("Zelle"),
                                                  Value("Carried over from the amount paid recorded on the order")}));
  EXPECT_EQ(pays[1]["amount"], Value(50.0));
  EXPECT_EQ(pays[2]["amount"], Value(30.0));
  EXPECT_EQ(pays[3]["order_id"], Value("ORD-5"));
  EXPECT_EQ(pays[3]["amount"], Value(-15.0));

  // The store tables are store 1's; a column only the old table had is gone.
  EXPECT_EQ(column(c, "SELECT store_id || ':' || woo_id FROM woo_orders ORDER BY woo_id"),
            (std::vector<std::string>{"1:501", "1:502"}));
  EXPECT_EQ(one(c, "SELECT store_id || ':' || customer_id FROM woo_customer_map"), Value("1:C-001"));
  EXPECT_EQ(one(c, "SELECT store_id || ':' || sku FROM woo_sku_map WHERE woo_key = 'bpc'"), Value("1:BPC-5"));
  // The underscore is a wildcard in LIKE, so it is escaped; unescaped, the pattern would match
  // nearly all names. No set-aside or half-built table may remain.
  EXPECT_EQ(one(c, "SELECT count(*) FROM main.sqlite_master WHERE name LIKE '\\_%' ESCAPE '\\'"), Value(0));
  // A renamed table takes its indexes with it under their old names, so the index must end up on
  // the new table and not vanish with the old one.
  EXPECT_EQ(one(c, "SELECT tbl_name FROM main.sqlite_master WHERE name = 'ix_woo_orders_order'"), Value("woo_orders"));
  EXPECT_EQ(column(c,
                   "SELECT tbl_name FROM main.sqlite_master WHERE name IN ('ix_own_sale_lines_lot', "
                   "'ix_returned_items_lot', 'ix_order_lines_lot_order', 'ix_orders_not_counted') ORDER BY 1"),
            (std::vector<std::string>{"order_lines", "orders", "own_sale_lines", "returned_items"}));
  EXPECT_EQ(one(c, "SELECT name FROM woo_stores WHERE id = 1"), Value("shop.example.com"));

  // Expenses rebuilt: ids, rows and the AUTOINCREMENT counter kept; the
  // merged category moved; the check admits the new categories only.
  EXPECT_EQ(column(c, "SELECT id || ' ' || category FROM expenses ORDER BY id"),
            (std::vector<std::string>{"1 Supplies", "4 Web/Software"}));
  // The highest id left is 4, but ids up to 9 were once given out. Copying the rows alone would
  // leave the counter at 4 and hand out 5 again; the insert below must get 10.
  EXPECT_EQ(one(c, "SELECT seq FROM sqlite_sequence WHERE name = 'expenses'"), Value(9));
  EXPECT_EQ(c.execute("INSERT INTO expenses (category, amount) VALUES ('Insurance', 5)").lastrowid(), 10);
  EXPECT_THROW(c.execute("INSERT INTO expenses (category, amount) VALUES ('Fun', 5)"), db::IntegrityError);
  // The counter row written under the temporary table name must not stay behind after the rename.
  EXPECT_EQ(one(c, "SELECT count(*) FROM sqlite_sequence WHERE name = '_expenses_new'"), Value(0));

  // Users rebuilt: the sales role fits and remembered devices keep their users.
  EXPECT_NO_THROW(c.execute("INSERT INTO users (username, role) VALUES ('rep', 'sales')"));
  // The join comes up short if the rebuild removed or renumbered users, or took their devices
  // along when the old table was dropped.
  EXPECT_EQ(column(c, "SELECT u.username FROM mfa_devices d JOIN users u ON u.id = d.user_id ORDER BY d.token_hash"),
            (std::vector<std::string>{"owner", "viewer"}));
  // Import findings came back and 'info' fits.
  EXPECT_EQ(one(c, "SELECT detail FROM import_reconciliation WHERE id = 7"), Value("Totals differ"));
  EXPECT_NO_THROW(c.execute("INSERT INTO import_reconciliation (severity) VALUES ('info')"));
  // Takes back the trial inserts above, so that they neither reach the counts below nor the next
  // start.
  c.rollback();

  // No stored views or triggers are left but the kept figures' marks and
  // sums, and the stored trigger never fired.
  EXPECT_EQ(one(c,
                "SELECT count(*) FROM main.sqlite_master WHERE type = 'view' OR (type = 'trigger' AND name NOT "
                "LIKE 'kept\\_mark\\_%' ESCAPE '\\' AND name NOT LIKE 'kept\\_sums\\_%' ESCAPE '\\')"),
            Value(0));
  EXPECT_EQ(one(c, "SELECT count(*) FROM customers"), Value(2));

  // Dates saved as day numbers put right and logged; the movement log made again.
  EXPECT_EQ(one(c, "SELECT ship_date FROM orders WHERE order_id = 'ORD-1'"), Value("2026-10-05"));
  // Day 46300 counted from 1899-12-30 is 2026-10-05. One lot held it as 46300 and the other as
  // 46300.0, as the log entries below show.
  EXPECT_EQ(column(c, "SELECT date_received FROM lots ORDER BY lot_id"),
            (std::vector<std::string>{"2026-10-05", "2026-10-05"}));
  auto log = c.execute("SELECT username, action, target, outcome, user_id FROM activity_log").fetchall();
  // All the repairs fit into a single log row, with no user id because no signed-in user made
  // them.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["username"], Value("(upgrade)"));
  EXPECT_EQ(log[0]["action"], Value("Dates saved as Excel day numbers put right"));
  EXPECT_EQ(log[0]["outcome"], Value("ok"));
  EXPECT_TRUE(log[0]["user_id"].is_null());
  std::string target = log[0]["target"].str();
  EXPECT_NE(target.find("lots L-1 date_received: 46300 is 2026-10-05"), std::string::npos) << target;
  EXPECT_NE(target.find("lots L-2 date_received: 46300.0 is 2026-10-05"), std::string::npos) << target;
  EXPECT_NE(target.find("orders ORD-1 ship_date: 46300 is 2026-10-05"), std::string::npos) << target;
  // Both forms are tested, since SQLite doesn't treat the text '45900' and the number 45900 as
  // equal unless the column's type converts one.
  EXPECT_EQ(one(c, "SELECT count(*) FROM movements WHERE date = '45900' OR date = 45900"), Value(0));
  EXPECT_EQ(one(c, "SELECT count(*) FROM movements WHERE lot_id = 'L-1' AND date = '2026-10-05'"), Value(1));

  // One-time data steps and the later columns.
  auto report = c.execute("SELECT tests, batch, notes FROM coa_reports WHERE lot_id = 'L-1'").fetchall();
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["tests"], Value("mass, purity"));
  EXPECT_EQ(report[0]["batch"], Value("B-77"));
  EXPECT_EQ(report[0]["notes"], Value("The COA results this lot had before reports were kept one by one."));
  EXPECT_EQ(one(c, "SELECT purity_pct FROM lots WHERE lot_id = 'L-1'"), Value(99.2));
  EXPECT_EQ(one(c, "SELECT retail_at_sale FROM order_lines WHERE order_id = 'ORD-1'"), Value(40.0));
  EXPECT_EQ(one(c, "SELECT dead_since FROM lots WHERE lot_id = 'L-1'"), Value("2026-01-31"));
  EXPECT_TRUE(one(c, "SELECT dead_since FROM lots WHERE lot_id = 'L-2'").is_null());
  EXPECT_EQ(one(c, "SELECT count(*) FROM main.sqlite_master WHERE name = 'ux_orders_invoice'"), Value(1));
  for (const auto& k : kOnceKeys) EXPECT_FALSE(db::get_meta(c, k).is_none()) << k;
  // The "website" setting is given to new files; an upgraded file is left without it.
  EXPECT_TRUE(db::get_meta(c, "ruo_mode").is_none());
  EXPECT_EQ(one(c, "SELECT count(*) FROM woo_orders WHERE attention IS NULL"), Value(2)) << "an old 0 reads as none";
  conn->close();

  // The next start finds nothing to do and takes no snapshot.
  auto again = kr::upgrade::init_db();
  size_t files = std::distance(fs::directory_iterator(kr::backups::backup_dir()), fs::directory_iterator());
  // Five copies with a note each make 10 files; one more snapshot would make it 12.
  EXPECT_EQ(files, 10u);
  // Carrying the paid amounts over a second time would raise this count.
  EXPECT_EQ(one(*again, "SELECT count(*) FROM payments"), Value(4));
}

TEST_F(UpgradeTest, TheSameFileElsewhereIsUpgradedWithoutSnapshots) {
  SnapshotRecorder snaps;
  kr::testing::TempDir other;
  fs::path check = other / "staged-1.db.check";
  build_file(check, fixture_sql("old_shape.sql"));
  auto conn = kr::upgrade::init_db(check);
  // The file is not the live database, so it gets the same changes but no safety copies.
  EXPECT_TRUE(snaps.reasons.empty());
  auto cols = db::table_columns(*conn, "orders");
  EXPECT_EQ(std::find(cols.begin(), cols.end(), "amount_paid"), cols.end());
  EXPECT_EQ(one(*conn, "SELECT count(*) FROM woo_orders WHERE store_id = 1"), Value(2));
  conn->close();

  // The live file, reached through a link to the data folder, is live.
  fs::remove_all(paths::data_dir());
  // The link needs the folder's name to be free, hence the removal first. The rename below then
  // goes through the link and ends in the same real folder.
  fs::create_directory_symlink(other.path(), paths::data_dir());
  fs::rename(check, paths::db_path());
  // The two paths differ in text but lead to one file, so comparing path strings would not be
  // enough.
  EXPECT_TRUE(kr::backups::is_live_database(other / "kestrum.db"));
  EXPECT_FALSE(kr::backups::is_live_database(other / "elsewhere.db"));
}

TEST_F(UpgradeTest, ASnapshotThatCannotBeMadeIsLoggedAndTheUpgradeGoesOn) {
  LogFile log;
  build_file(paths::db_path(), fixture_sql("old_shape.sql"));
  // A plain file under the backup folder's name makes each snapshot fail, while the database
  // itself can still be written.
  write_file(kr::backups::backup_dir(), "a file where the folder should be");
  auto conn = kr::upgrade::init_db();
  EXPECT_EQ(one(*conn, "SELECT count(*) FROM payments"), Value(4));
  std::string text = log.text();
  // All five reasons appear, so one failed copy doesn't stop the later steps from trying theirs.
  for (const auto& r : kUpgradeReasons)
    EXPECT_NE(text.find("The safety copy " + r + " couldn't be made; the change went ahead without it"),
              std::string::npos)
        << r;
}

TEST_F(UpgradeTest, AFailingOneTimeStepKeepsEarlierMarkersAndRunsAgainAtTheNextStart) {
  {
    // A complete new file is made first and then stripped of its later markers, which puts it in
    // the state of a file that stopped partway.
    auto conn = kr::upgrade::init_db();
    // Steps from "drafts_backed_out" on have not run on this file yet.
    for (const char* k : {"drafts_backed_out", "blank_ship_states_cleared", "retail_at_sale_filled",
                          "held_lot_overrides_cleared", "excel_serial_dates_repaired", "rep_code_discount_filled",
                          "rep_code_discount_filled_own", "excel_serial_movements_rebuilt"})
      conn->execute("DELETE FROM meta WHERE k = ?", {Value(k)});
    conn->execute("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
    // The draft flag and the blank ship state give the first two reopened steps something to
    // change.
    conn->execute("INSERT INTO orders (order_id, customer_id, draft, ship_state) VALUES ('O-1', 'C-1', 1, '   ')");
    // A table whose check refuses the repaired day: the date repair fails.
    conn->execute_plain(
        "CREATE TABLE notes_log (id INTEGER PRIMARY KEY, note_date TEXT CHECK (length(note_date) < 9))");
    // '46300' has 5 characters and passes the check; its repaired form '2026-10-05' has 10 and is
    // refused.
    conn->execute("INSERT INTO notes_log (note_date) VALUES ('46300')");
    conn->commit();
  }
  EXPECT_THROW(kr::upgrade::init_db(), db::IntegrityError);
  {
    // Opened with connect, because init_db would run the failing step again.
    auto conn = db::connect();
    // The steps ahead of the failing one keep their markers, so each is saved before the next
    // begins.
    for (const char* k :
         {"drafts_backed_out", "blank_ship_states_cleared", "retail_at_sale_filled", "held_lot_overrides_cleared"})
      EXPECT_FALSE(db::get_meta(*conn, k).is_none()) << k;
    for (const char* k : {"excel_serial_dates_repaired", "rep_code_discount_filled", "excel_serial_movements_rebuilt"})
      EXPECT_TRUE(db::get_meta(*conn, k).is_none()) << k;
    EXPECT_EQ(one(*conn, "SELECT draft FROM orders"), Value(0));
    EXPECT_TRUE(one(*conn, "SELECT ship_state FROM orders").is_null());
    // The log rows belong to the repair and are rolled back with it, so no repair is reported that
    // didn't last.
    EXPECT_EQ(one(*conn, "SELECT count(*) FROM activity_log"), Value(0));
    // Put right by hand; the order's own day number waits for the step.
    conn->execute("DELETE FROM notes_log");
    conn->execute("UPDATE orders SET ship_date = '46300'");
    conn->commit();
  }
  auto conn = kr::upgrade::init_db();
  // Shows that the step really ran again, and that its marker wasn't merely filled in.
  EXPECT_EQ(one(*conn, "SELECT ship_date FROM orders"), Value("2026-10-05"));
  for (const auto& k : kOnceKeys) EXPECT_FALSE(db::get_meta(*conn, k).is_none()) << k;
}

}  // namespace
