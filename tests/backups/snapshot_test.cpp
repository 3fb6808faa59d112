// A snapshot of the live database: a complete copy beside its note.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "backups/backups.h"
#include "backups/backups_support.h"
#include "backups/prune.h"
#include "backups/services.h"
#include "core/clock.h"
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

// A copy that fails part-way (the disk fills) leaves no ".part", journal,
// note or snapshot, and the error reaches the caller.
TEST_F(Backups, ACopyThatFailsPartWayLeavesNothing) {
  auto conn = kr::upgrade::init_db();
  conn->execute("CREATE TABLE filler (x BLOB)");
  for (int i = 0; i < 64; ++i) conn->execute("INSERT INTO filler VALUES (randomblob(16384))");
  conn->commit();
  conn->close();
  fs::create_directories(kr::backups::backup_dir());
  const int rc = kr::testing::with_file_size_limit(128 * 1024, [] {
    try {
      kr::backups::snapshot("doomed");
    } catch (const std::exception&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(rc, 0) << "the snapshot should have failed with an error";
  EXPECT_EQ(kr::testing::names_in(kr::backups::backup_dir()), std::vector<std::string>{});
}

// Snapshots taken at once on many threads, with the clock standing still,
// each get a name of their own and a complete copy (none replaced another).
TEST_F(Backups, SnapshotsAtOnceWithTheClockPinnedAreAllDistinct) {
  auto conn = kr::upgrade::init_db();
  conn->close();
  kr::clock::Pin pin(kr::testing::local_noon(2026, 5, 4));
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<fs::path> made;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2; ++i) {
        auto p = kr::backups::snapshot("at once");
        std::lock_guard<std::mutex> lock(mu);
        made.push_back(*p);
      }
    });
  for (auto& t : threads) t.join();
  std::set<fs::path> distinct(made.begin(), made.end());
  EXPECT_EQ(distinct.size(), 12u);
  EXPECT_EQ(kr::backups::snapshot_paths().size(), 12u);
  for (const auto& p : distinct) {
    auto copy = db::Connection::open(p);
    EXPECT_EQ(copy->execute("PRAGMA quick_check").scalar(), Value("ok")) << p;
  }
  // The names start at the pinned moment and count on by the millisecond.
  EXPECT_TRUE(distinct.count(kr::backups::backup_dir() / "backup-20260504-120000-000.db"));
  EXPECT_TRUE(distinct.count(kr::backups::backup_dir() / "backup-20260504-120000-011.db"));
}

// A ".part" left by a crash under the name the clock gives is stepped over.
TEST_F(Backups, AStalePartFileTakesTheNextStamp) {
  auto conn = kr::upgrade::init_db();
  conn->close();
  kr::clock::Pin pin(kr::testing::local_noon(2026, 5, 4));
  fs::create_directories(kr::backups::backup_dir());
  kr::testing::write_file(kr::backups::backup_dir() / "backup-20260504-120000-000.db.part", "crash");
  auto p = kr::backups::snapshot();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->filename(), "backup-20260504-120000-001.db");
  EXPECT_EQ(read_file(kr::backups::backup_dir() / "backup-20260504-120000-000.db.part"), "crash");
  EXPECT_EQ(kr::backups::snapshot_paths(), std::vector<fs::path>{*p});
}

// While another connection commits throughout, every snapshot is a whole
// database holding a count between those read before and after it.
TEST_F(Backups, SnapshotsWhileAWriterCommits) {
  auto conn = kr::upgrade::init_db();
  conn->execute("CREATE TABLE ticks (n INTEGER)");
  conn->commit();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    auto w = db::Connection::open(kr::paths::db_path());
    for (int i = 0; !stop; ++i) {
      w->execute("INSERT INTO ticks VALUES (?)", {Value(i)});
      w->commit();
    }
  });
  auto count = [&] { return conn->execute("SELECT count(*) FROM ticks").scalar().as_int(); };
  for (int i = 0; i < 5; ++i) {
    const auto before = count();
    auto p = kr::backups::snapshot("busy");
    const auto after = count();
    ASSERT_TRUE(p);
    auto copy = db::Connection::open(*p);
    EXPECT_EQ(copy->execute("PRAGMA quick_check").scalar(), Value("ok"));
    const auto got = copy->execute("SELECT count(*) FROM ticks").scalar().as_int();
    EXPECT_GE(got, before);
    EXPECT_LE(got, after);
  }
  stop = true;
  writer.join();
}

// The start-up snapshot: none within the hour of the newest snapshot (by
// its time, whatever its name says), one at the hour, and one when the
// newest is dated in the future. Staged uploads and database copies left
// by a backup that never finished go first.
TEST_F(Backups, StartupSnapshotFollowsTheHourRule) {
  EXPECT_EQ(kr::backups::snapshot_on_startup(), std::nullopt);
  EXPECT_FALSE(fs::exists(kr::backups::backup_dir()));  // no database yet: nothing made
  auto conn = kr::upgrade::init_db();
  conn->close();
  const auto now = kr::testing::local_noon(2026, 5, 4);
  kr::clock::Pin pin(now);
  struct Case {
    std::chrono::seconds age;
    bool takes;
  } cases[] = {
      {std::chrono::seconds(3599), false}, {std::chrono::seconds(3600), true}, {std::chrono::seconds(-60), true}};
  for (const auto& c : cases) {
    for (const auto& p : kr::backups::snapshot_paths()) kr::backups::remove_quietly({p, p.string() + ".txt"});
    // The newest by time carries the oldest name.
    kr::testing::seed_snapshot(1, now - c.age);
    kr::testing::seed_snapshot(999999, now - std::chrono::hours(48));
    kr::testing::write_file(kr::backups::backup_dir() / "staged-upload.zip", "zip");
    kr::testing::write_file(kr::backups::backup_dir() / "_archive_0123abcd.db", "a copy left by a crash");
    auto made = kr::backups::snapshot_on_startup();
    EXPECT_EQ(made.has_value(), c.takes) << c.age.count();
    if (made) {
      EXPECT_EQ(kr::backups::reason(*made), "startup");
    }
    EXPECT_FALSE(fs::exists(kr::backups::backup_dir() / "staged-upload.zip"));
    EXPECT_FALSE(fs::exists(kr::backups::backup_dir() / "_archive_0123abcd.db"));
  }
}

// The reason read back from a note.
TEST_F(Backups, ReasonReadBackFromTheNote) {
  fs::create_directories(kr::backups::backup_dir());
  const fs::path snap = kr::backups::backup_dir() / "backup-20260101-000000-000.db";
  kr::testing::write_file(snap, "x");
  struct Case {
    std::optional<std::string> note;
    std::string reason;
  } cases[] = {
      {"2026-01-01T00:00:00  before renumbering order 1  to 2\n", "before renumbering order 1  to 2"},
      {"  startup  \n", "startup"},
      {"edited\n", "edited"},
      {std::string("2026-01-01T00:00:00  bad \xff byte\n"), "bad \xEF\xBF\xBD byte"},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    fs::remove(snap.string() + ".txt");
    if (c.note) kr::testing::write_file(snap.string() + ".txt", *c.note);
    EXPECT_EQ(kr::backups::reason(snap), c.reason);
  }
}

}  // namespace
