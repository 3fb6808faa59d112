// Putting a snapshot back: the refusals, the write-back into the live file,
// the documents swapped across file restores, and the stops part-way.
#include "restore/restore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "access/access.h"
#include "backups/backups.h"
#include "backups/backups_support.h"
#include "backups/services.h"
#include "core/log.h"
#include "db/db.h"
#include "paths/paths.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

namespace fs = std::filesystem;
namespace restore = kr::restore;
namespace backups = kr::backups;
namespace db = kr::db;
using kr::Value;
using kr::testing::read_file;
using kr::testing::set_mtime;
using kr::testing::write_file;

namespace {

using Clock = std::chrono::system_clock;

void throw_right_after_copy() { throw std::runtime_error("the disk went away"); }
void relock_fails() { throw db::OperationalError("database is locked", 5); }

class Restore : public kr::testing::WithDatabase {
 protected:
  void TearDown() override {
    restore::seams::set_after_copy(nullptr);
    restore::seams::set_relock(nullptr);
    kr::log::shutdown();
  }
  std::unique_ptr<db::Connection> conn() { return db::connect(); }
  void add_customer(const std::string& id, const std::string& name) {
    auto c = conn();
    c->execute("INSERT INTO customers (customer_id, name) VALUES (?, ?)", {Value(id), Value(name)});
    c->commit();
  }
  std::vector<std::string> customers() {
    std::vector<std::string> out;
    for (auto& row : conn()->execute("SELECT name FROM customers ORDER BY name").fetchall())
      out.push_back(row[0].text_or_empty());
    return out;
  }
  std::string epoch() {
    auto c = conn();
    return kr::access::session_epoch(*c);
  }
  // A real snapshot taken now with `reason`, dated `minutes_ago`.
  fs::path take(const std::string& reason, int minutes_ago) {
    auto p = backups::snapshot(reason);
    set_mtime(*p, Clock::now() - std::chrono::minutes(minutes_ago));
    return *p;
  }
  int snapshots() { return static_cast<int>(backups::snapshot_paths().size()); }
  const fs::path coas = kr::paths::coa_dir();
};

TEST_F(Restore, RefusalsChangeNothing) {
  const fs::path empty = backups::backup_dir() / "backup-20260101-120000-000.db";
  fs::create_directories(empty.parent_path());
  write_file(empty, "");
  struct Case {
    std::optional<std::string> name;
    std::string text;
  } cases[] = {
      {"backup-1.db", "Not a snapshot name."},
      {std::nullopt, "Not a snapshot name."},
      {"backup-20260101-120000-000.db", "That snapshot is empty (it was never finished), so nothing was restored."}};
  for (const auto& c : cases) {
    try {
      restore::restore(c.name);
      ADD_FAILURE() << c.name.value_or("(none)");
    } catch (const restore::Refused& e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
  try {
    restore::restore("backup-20260101-120000-001.db");
    ADD_FAILURE();
  } catch (const restore::NotFound& e) {
    EXPECT_EQ(e.name, "backup-20260101-120000-001.db");
  }
  EXPECT_EQ(snapshots(), 1);  // no safety snapshot was taken
}

TEST_F(Restore, PutsTheRecordsBackAndEndsEverySignIn) {
  add_customer("C-1", "Ann");
  const fs::path chosen = take("manual", 5);
  add_customer("C-2", "Bob");
  const std::string before = epoch();
  backups::LAST_RESTORE = false;

  // A reader on its own connection keeps its handle and sees the restore.
  auto reader = conn();
  EXPECT_EQ(reader->execute("SELECT count(*) FROM customers").scalar(), Value(int64_t{2}));
  reader->commit();

  auto done = restore::restore(chosen.filename().string());
  EXPECT_EQ(done.snapshot, chosen);
  ASSERT_TRUE(done.safety);
  EXPECT_EQ(backups::reason(backups::backup_dir() / *done.safety), "pre-restore");
  EXPECT_EQ(customers(), std::vector<std::string>{"Ann"});
  EXPECT_EQ(reader->execute("SELECT count(*) FROM customers").scalar(), Value(int64_t{1}));
  EXPECT_NE(epoch(), before);
  EXPECT_TRUE(backups::LAST_RESTORE);
  EXPECT_TRUE(fs::exists(chosen));
}

// A snapshot in the rollback-journal form (an older one, or one made while
// the live file had that form) written where the live file has gone: the
// copy brings that form along, and a live file left in it would make every
// save wait for every page being drawn again.
TEST_F(Restore, TheLiveFileEndsInTheWriteAheadLog) {
  const fs::path chosen = take("manual", 5);
  auto mode = [](const fs::path& p, const char* set) {
    auto plain = db::Connection::open(p);
    auto v = plain->execute_plain(std::string("PRAGMA journal_mode") + set).scalar();
    plain->close();
    return v;
  };
  EXPECT_EQ(mode(chosen, " = DELETE"), Value("delete"));
  const std::string live = kr::paths::db_path().string();
  for (const auto& p : {live, live + "-wal", live + "-shm"}) fs::remove(p);
  // Nothing after the write-back may open the file the program's way.
  restore::seams::set_relock(+[] {});
  auto done = restore::restore(chosen.filename().string());
  EXPECT_FALSE(done.safety) << "no live file, no safety snapshot";
  EXPECT_EQ(mode(live, ""), Value("wal"));
}

TEST_F(Restore, WriteLiveNeverCreatesItsSource) {
  bool copied = true;
  const fs::path missing = out.path() / "missing.db";
  EXPECT_THROW(restore::write_live(missing, copied), db::DbError);
  EXPECT_FALSE(copied);
  EXPECT_FALSE(fs::exists(missing));
}

// Each file restore swaps the whole business, documents included: an
// ordinary snapshot older than an odd number of them is refused, and
// restoring the file-restore snapshot swaps the documents back.
TEST_F(Restore, FileRestoresSwapDocumentsAndGuardOlderSnapshots) {
  add_customer("C-1", "Ann");
  write_file(coas / "LOT-A" / "a.pdf", "first business");
  const fs::path ordinary = take("manual", 30);
  // As a restore from a backup file leaves it: the first business set aside.
  const fs::path swap = take(backups::FILE_RESTORE, 20);
  restore::empty_folder(coas, backups::sidecar(swap) / "COAs");
  write_file(coas / "LOT-B" / "b.pdf", "second business");
  add_customer("C-2", "Bob");

  try {
    restore::restore(ordinary.filename().string());
    ADD_FAILURE();
  } catch (const restore::Refused& e) {
    EXPECT_EQ(std::string(e.what()),
              "A backup file was restored after this snapshot. To go back to before that, first restore the snapshot "
              "marked 'before restoring a backup file' (" +
                  swap.filename().string() +
                  "): it brings back that business's files too. Then this one can be restored.");
  }

  auto undone = restore::restore(swap.filename().string());
  ASSERT_TRUE(undone.safety);
  const fs::path undo = backups::backup_dir() / *undone.safety;
  EXPECT_EQ(backups::reason(undo), "before restoring a backup file (undo)");
  EXPECT_EQ(read_file(coas / "LOT-A" / "a.pdf"), "first business");
  EXPECT_FALSE(fs::exists(coas / "LOT-B"));
  EXPECT_EQ(read_file(backups::sidecar(undo) / "COAs" / "LOT-B" / "b.pdf"), "second business");
  EXPECT_FALSE(fs::exists(backups::sidecar(swap)));

  // Two file restores since: the documents in place are the ordinary
  // snapshot's business again.
  set_mtime(undo, Clock::now() - std::chrono::minutes(10));
  auto back = restore::restore(ordinary.filename().string());
  EXPECT_EQ(backups::reason(backups::backup_dir() / *back.safety), "pre-restore");
  EXPECT_EQ(customers(), std::vector<std::string>{"Ann"});
}

TEST_F(Restore, AnEraseSnapshotBringsItsDocumentsBackOnce) {
  write_file(coas / "LOT-1" / "coa.pdf", "pdf");
  const fs::path erased = take("before erasing all data", 5);
  restore::empty_folder(coas, backups::sidecar(erased) / "COAs");
  restore::restore(erased.filename().string());
  EXPECT_EQ(read_file(coas / "LOT-1" / "coa.pdf"), "pdf");
  EXPECT_FALSE(fs::exists(backups::sidecar(erased)));
  fs::remove_all(coas / "LOT-1");
  restore::restore(erased.filename().string());
  EXPECT_FALSE(fs::exists(coas / "LOT-1"));
}

// Past the copy the records are the chosen snapshot's whatever fails: the
// safety snapshot, an undo one included, is kept and named as the way back.
TEST_F(Restore, AFailureAfterTheCopyKeepsTheSafetySnapshot) {
  add_customer("C-1", "Ann");
  const fs::path swap = take(backups::FILE_RESTORE, 5);
  add_customer("C-2", "Bob");
  restore::seams::set_after_copy(throw_right_after_copy);
  try {
    restore::restore(swap.filename().string());
    ADD_FAILURE();
  } catch (const backups::RestoreIncomplete& e) {
    std::vector<fs::path> all = backups::snapshot_paths();
    ASSERT_EQ(all.size(), 2u);
    const std::string undo = all.front().filename().string();
    EXPECT_EQ(backups::reason(all.front()), "before restoring a backup file (undo)");
    EXPECT_EQ(std::string(e.what()), "The records were restored from " + swap.filename().string() +
                                         ", but the restore stopped part-way (the disk went away). Restore " + undo +
                                         " to go back.");
  }
  EXPECT_EQ(customers(), std::vector<std::string>{"Ann"});
}

// A write-back that fails before its copy is done leaves the live file as
// it was; an undo that never happened leaves no snapshot behind, while a
// "pre-restore" one stays. The failure is real: the file may not grow
// past the live database's size.
TEST_F(Restore, AFailedCopyRemovesOnlyAnUndoSnapshot) {
  {
    auto c = conn();
    c->execute("CREATE TABLE filler (b BLOB)");
    c->execute("INSERT INTO filler VALUES (zeroblob(4000000))");
    c->commit();
  }
  const fs::path big_swap = take(backups::FILE_RESTORE, 10);
  const fs::path big_plain = take("manual", 9);
  {
    auto c = conn();
    c->execute("DROP TABLE filler");
    c->commit();
    c->execute_plain("VACUUM");
  }
  const auto limit = static_cast<off_t>(fs::file_size(kr::paths::db_path()) + 1000000);
  for (const auto& [chosen, kept] : {std::pair{big_swap, 2}, std::pair{big_plain, 3}}) {
    const std::string name = chosen.filename().string();
    int rc = kr::testing::with_file_size_limit(limit, [&] {
      try {
        restore::restore(name);
      } catch (const backups::RestoreIncomplete&) {
        return 2;
      } catch (const db::DbError&) {
        return 0;
      }
      return 1;
    });
    EXPECT_EQ(rc, 0) << name;
    EXPECT_EQ(snapshots(), kept) << name;
  }
  auto c = conn();
  EXPECT_EQ(c->execute("SELECT count(*) FROM sqlite_master WHERE name = 'filler'").scalar(), Value(int64_t{0}));
}

// Stored secrets are locked again at every start, so a relock that fails
// leaves the restore done, with a warning.
TEST_F(Restore, AFailedRelockIsOnlyAWarning) {
  kr::log::setup(out.path() / "kestrum.log", false);
  add_customer("C-1", "Ann");
  const fs::path chosen = take("manual", 5);
  add_customer("C-2", "Bob");
  restore::seams::set_relock(relock_fails);
  auto done = restore::restore(chosen.filename().string());
  EXPECT_EQ(customers(), std::vector<std::string>{"Ann"});
  EXPECT_TRUE(done.safety);
  kr::log::shutdown();
  EXPECT_NE(read_file(out.path() / "kestrum.log")
                .find("restore: secrets not locked again: OperationalError('database is locked')"),
            std::string::npos);
}

}  // namespace
