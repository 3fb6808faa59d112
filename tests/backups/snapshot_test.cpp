// A snapshot of the live database: a complete copy beside its note.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "backups/backups.h"
#include "db/db.h"
#include "paths/paths.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

using kr::Value;
namespace db = kr::db;
namespace fs = std::filesystem;
using kr::testing::read_file;

namespace {

class Backups : public ::testing::Test {
 protected:
  void SetUp() override { db::set_schema_path(kr::paths::schema_path()); }
  kr::testing::DataDir data;
};

TEST_F(Backups, SnapshotIsACompleteCopyWithItsNote) {
  EXPECT_EQ(kr::backups::snapshot("before nothing"), std::nullopt);
  EXPECT_FALSE(fs::exists(kr::backups::backup_dir()));
  auto conn = kr::upgrade::init_db();
  conn->execute("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
  conn->commit();
  auto a = kr::backups::snapshot("before the WooCommerce import");
  auto b = kr::backups::snapshot();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  std::string name = a->filename().string();
  EXPECT_TRUE(name.size() == 29 && name.rfind("backup-", 0) == 0 && name.substr(26) == ".db") << name;
  for (char ch : name.substr(7, 8) + name.substr(16, 6) + name.substr(23, 3)) EXPECT_TRUE(ch >= '0' && ch <= '9');
  std::string note = read_file(a->string() + ".txt");
  EXPECT_EQ(note.size(), 19 + 2 + std::string("before the WooCommerce import").size() + 1);
  EXPECT_EQ(note.substr(19), "  before the WooCommerce import\n");
  EXPECT_EQ(read_file(b->string() + ".txt").substr(19), "  manual\n");
  auto copy = db::Connection::open(*a);
  EXPECT_EQ(copy->execute("SELECT name FROM customers").scalar(), Value("Ann"));
  for (const auto& e : fs::directory_iterator(kr::backups::backup_dir()))
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos);
}

// A copy holds what was committed when it was taken: never a write still
// open elsewhere, nor waiting for one.
TEST_F(Backups, SnapshotHoldsOneCommittedState) {
  auto conn = kr::upgrade::init_db();
  conn->execute("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
  conn->commit();
  auto names = [](const fs::path& snap) {
    auto copy = db::Connection::open(snap);
    std::string out;
    for (const auto& r : copy->execute("SELECT name FROM customers ORDER BY name").fetchall()) out += r[0].str() + ";";
    EXPECT_EQ(copy->execute("PRAGMA integrity_check").scalar(), Value("ok"));
    return out;
  };

  // The write lock held with a change not yet committed (as a delete holds
  // it while it takes its snapshot): the copy has the committed rows only.
  db::_write_lock(*conn);
  conn->execute("INSERT INTO customers (customer_id, name) VALUES ('C-2', 'Bo')");
  auto during = kr::backups::snapshot("under the lock");
  conn->commit();
  ASSERT_TRUE(during);
  EXPECT_EQ(names(*during), "Ann;");

  // Another connection in the middle of a change (an exclusive lock): the
  // copy doesn't wait for it and holds what was committed before it.
  std::promise<void> locked, copied;
  std::thread writer([&] {
    auto w = db::connect(kr::paths::db_path());
    w->execute_plain("BEGIN EXCLUSIVE");
    w->execute("INSERT INTO customers (customer_id, name) VALUES ('C-3', 'Cy')");
    locked.set_value();
    copied.get_future().wait();
    w->commit();
  });
  locked.get_future().wait();
  auto after = kr::backups::snapshot("during another change");
  copied.set_value();
  writer.join();
  ASSERT_TRUE(after);
  EXPECT_EQ(names(*after), "Ann;Bo;");
  auto later = kr::backups::snapshot("after it");
  ASSERT_TRUE(later);
  EXPECT_EQ(names(*later), "Ann;Bo;Cy;");
}

// Under a write-ahead log the committed pages may still be in the log
// beside the file: the copy has them.
TEST_F(Backups, SnapshotOfAWriteAheadLogDatabase) {
  auto conn = kr::upgrade::init_db();
  EXPECT_EQ(conn->execute_plain("PRAGMA journal_mode = WAL").scalar(), Value("wal"));
  conn->execute_plain("PRAGMA wal_autocheckpoint = 0");
  conn->execute("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
  conn->commit();
  ASSERT_GT(fs::file_size(kr::paths::db_path().string() + "-wal"), 0u);
  auto snap = kr::backups::snapshot("from the log");
  ASSERT_TRUE(snap);
  auto copy = db::Connection::open(*snap);
  EXPECT_EQ(copy->execute("SELECT name FROM customers").scalar(), Value("Ann"));
}

}  // namespace
