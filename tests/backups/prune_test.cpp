// The keep rules of the backups folder, its list, and the check made before
// a snapshot is restored.
#include "backups/prune.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "backups/backups.h"
#include "backups/backups_support.h"
#include "backups/services.h"
#include "core/clock.h"

namespace fs = std::filesystem;
namespace backups = kr::backups;
using kr::testing::seed_snapshot;
using std::chrono::hours;
using std::chrono::minutes;

namespace {

class Prune : public ::testing::Test {
 protected:
  void SetUp() override { kr::db::set_schema_path(kr::paths::schema_path()); }
  kr::testing::DataDir data;
  const kr::clock::TimePoint now = kr::testing::local_noon(2026, 6, 15);
  kr::clock::Pin pin{now};
};

hours days(int n) { return hours(24 * n); }

// Twenty ordinary snapshots of today: the twelve newest stay, the others go
// with their notes.
TEST_F(Prune, KeepsTheTwelveNewestOfADay) {
  std::vector<fs::path> made;
  for (int i = 0; i < 20; ++i) made.push_back(seed_snapshot(i, now - minutes(i)));
  backups::prune();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(fs::exists(made[i]), i < 12) << i;
    EXPECT_EQ(fs::exists(made[i].string() + ".txt"), i < 12) << i;
  }
}

// One folder seeded with every kind of snapshot the rules tell apart; after
// one prune exactly the kept ones remain, each note with its snapshot.
TEST_F(Prune, LeavesExactlyWhatTheKeepRulesKeep) {
  struct Seed {
    std::string label;
    kr::clock::TimePoint when;
    std::string reason = "manual";
    bool files = false;
    bool kept;
  };
  std::vector<Seed> seeds;
  for (int i = 0; i < 12; ++i)
    seeds.push_back({"today " + std::to_string(i), now - minutes(10 + i), "manual", false, true});
  // One a day for forty days: those within the thirty-day window stay.
  for (int d = 1; d <= 40; ++d)
    seeds.push_back({"day " + std::to_string(d), now - days(d) - hours(2), "daily", false, d < 30 && d != 5});
  // A busy day (the fifth, beside its daily one): only its newest is kept
  // by the one-a-day rule.
  seeds.push_back({"busy newest", now - days(5) + hours(1), "manual", false, true});
  seeds.push_back({"busy older", now - days(5) + minutes(30), "manual", false, false});
  // Protected reasons, inside and outside the window.
  seeds.push_back({"erase at 10 days", now - days(10) - hours(3), "before erasing all data", false, true});
  seeds.push_back({"file restore at 10 days", now - days(10) - hours(4), backups::FILE_RESTORE, false, true});
  seeds.push_back(
      {"undo at 10 days", now - days(10) - hours(5), std::string(backups::FILE_RESTORE) + " (undo)", false, true});
  seeds.push_back({"erase at 31 days", now - days(31) - hours(3), "before erasing all data", false, false});
  // With set-aside files: a file restore goes after the window with its
  // folder; any other reason stays at any age; neither counts in the twelve.
  seeds.push_back({"files restore at 31 days", now - days(31), backups::FILE_RESTORE, true, false});
  seeds.push_back({"files restore at 20 days", now - days(20) - hours(5), backups::FILE_RESTORE, true, true});
  seeds.push_back({"files erase at 100 days", now - days(100), "before erasing all data", true, true});
  seeds.push_back({"files newest", now - minutes(1), "pre-restore", true, true});
  // The protected path, outside every rule.
  seeds.push_back({"protected", now - days(60), "manual", false, true});

  std::map<std::string, fs::path> paths;
  for (size_t i = 0; i < seeds.size(); ++i)
    paths[seeds[i].label] = seed_snapshot(static_cast<int>(i), seeds[i].when, seeds[i].reason, seeds[i].files);
  // protect is compared as an absolute, normalised path.
  backups::prune(backups::KEEP, paths["protected"].parent_path() / "." / paths["protected"].filename());
  for (const auto& s : seeds) {
    const fs::path& p = paths[s.label];
    EXPECT_EQ(fs::exists(p), s.kept) << s.label;
    EXPECT_EQ(fs::exists(p.string() + ".txt"), s.kept) << s.label;
    if (s.files) {
      EXPECT_EQ(fs::exists(backups::sidecar(p)), s.kept) << s.label;
    }
  }
}

// A protected snapshot with set-aside files survives the prune it is
// protected from, and goes at the next one.
TEST_F(Prune, ProtectHoldsForOneRun) {
  const fs::path old = seed_snapshot(1, now - days(45), backups::FILE_RESTORE, true);
  backups::prune(backups::KEEP, old);
  EXPECT_TRUE(fs::exists(backups::sidecar(old) / "COAs" / "LOT-1" / "a.pdf"));
  backups::prune();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(backups::sidecar(old)));
}

// Two prunes at once, and snapshots taken while another prune removes
// files under them: no snapshot fails, and ".part" leftovers are never
// counted or removed.
TEST_F(Prune, OverlappingPrunesNeverFailASnapshot) {
  auto conn = kr::upgrade::init_db();
  conn->close();
  for (int i = 0; i < 40; ++i) seed_snapshot(i, now - days(1) - minutes(i));
  kr::testing::write_file(backups::backup_dir() / "backup-20200101-000000-000.db.part", "crash");
  std::atomic<bool> stop{false};
  std::thread pruner([&] {
    while (!stop) backups::prune(1);
  });
  for (int i = 0; i < 15; ++i) EXPECT_NO_THROW({ EXPECT_TRUE(backups::snapshot("busy")); });
  stop = true;
  pruner.join();
  EXPECT_TRUE(fs::exists(backups::backup_dir() / "backup-20200101-000000-000.db.part"));
}

TEST_F(Prune, ListsSnapshotsNewestFirst) {
  EXPECT_TRUE(backups::list_snapshots().empty());
  seed_snapshot(1, now - hours(2), std::nullopt);
  seed_snapshot(2, now - hours(1), "before lot costs", true);
  kr::testing::write_file(backups::backup_dir() / "staged-x.zip", "z");
  auto list = backups::list_snapshots();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "backup-20200101-000002-000.db");
  EXPECT_EQ(list[0].reason, "before lot costs");
  EXPECT_TRUE(list[0].has_files);
  EXPECT_EQ(list[0].when.hour, 11);
  EXPECT_EQ(list[1].reason, "");
  EXPECT_FALSE(list[1].has_files);
  EXPECT_EQ(list[1].size, std::string("snapshot 1").size());
}

// Every finding of the check, and the file it checks left as it was.
TEST_F(Prune, CheckSnapshotGivesEachMessage) {
  kr::testing::TempDir dir;
  kr::testing::write_file(dir / "empty.db", "");
  kr::testing::write_file(dir / "text.db", "this is not a database at all, only some words in a file");
  {
    auto c = kr::db::Connection::open(dir / "foreign.db");
    c->execute_plain("CREATE TABLE notes (x)");
  }
  {
    auto c = kr::db::Connection::open(dir / "good.db");
    c->execute_plain("CREATE TABLE orders (id INTEGER PRIMARY KEY, note TEXT)");
    c->execute_plain("CREATE INDEX orders_note ON orders (note)");
    for (int i = 0; i < 2000; ++i)
      c->execute_plain("INSERT INTO orders (note) VALUES (?)", {kr::Value("note " + std::to_string(i))});
    c->execute_plain("DELETE FROM orders WHERE id > 1500");  // leaves free pages
  }
  fs::copy_file(dir / "good.db", dir / "damaged.db");
  {
    // The header's count of free pages no longer agrees with the list: the
    // file still opens and reads, and the check finds it damaged.
    std::string bytes = kr::testing::read_file(dir / "damaged.db");
    bytes.replace(36, 4, std::string("\0\0\0\1", 4));
    kr::testing::write_file(dir / "damaged.db", bytes);
  }
  struct Case {
    std::string file;
    std::optional<std::string> message;
  } cases[] = {
      {"empty.db", "That snapshot is empty (it was never finished), so nothing was restored."},
      {"text.db", "That snapshot can't be read (damaged or not a database), so nothing was restored."},
      {"missing.db", "That snapshot can't be read (damaged or not a database), so nothing was restored."},
      {"foreign.db", "That file isn't a Kestrum database, so nothing was restored."},
      {"damaged.db", "That snapshot is damaged, so nothing was restored."},
      {"good.db", std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / c.file;
    const bool there = fs::exists(p);
    const std::string before = there ? kr::testing::read_file(p) : "";
    EXPECT_EQ(backups::check_snapshot(p), c.message) << c.file;
    EXPECT_EQ(fs::exists(p), there) << c.file;
    if (there) {
      EXPECT_EQ(kr::testing::read_file(p), before) << c.file;
    }
    EXPECT_FALSE(fs::exists(p.string() + "-journal")) << c.file;
  }
}

// Staged uploads: all of them, or only the old ones; other files stay.
TEST_F(Prune, ClearStagedRemovesOnlyStagedUploads) {
  EXPECT_EQ(backups::clear_staged(), 0);
  fs::create_directories(backups::backup_dir());
  const auto dir = backups::backup_dir();
  kr::testing::write_file(dir / "staged-old.zip", "a");
  kr::testing::write_file(dir / "staged-new.zip", "b");
  kr::testing::write_file(dir / "keep-staged-.zip", "c");
  kr::testing::set_mtime(dir / "staged-old.zip", now - hours(3));
  kr::testing::set_mtime(dir / "staged-new.zip", now - minutes(1));
  EXPECT_EQ(backups::clear_staged(3600), 1);
  EXPECT_EQ(kr::testing::names_in(dir), (std::vector<std::string>{"keep-staged-.zip", "staged-new.zip"}));
  EXPECT_EQ(backups::clear_staged(), 1);
  EXPECT_EQ(kr::testing::names_in(dir), (std::vector<std::string>{"keep-staged-.zip"}));
}

}  // namespace
