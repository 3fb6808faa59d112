// The backup on launch and the daily upkeep.
#include "backups/upkeep.h"

#include <gtest/gtest.h>

#include "backups/backups.h"
#include "backups/backups_support.h"
#include "backups/offsite.h"
#include "core/clock.h"

namespace fs = std::filesystem;
namespace backups = kr::backups;
using kr::Value;
using kr::testing::names_in;
using kr::testing::write_file;

namespace {

class Upkeep : public ::testing::Test {
 protected:
  void SetUp() override {
    kr::db::set_schema_path(kr::paths::schema_path());
    conn = kr::upgrade::init_db();
  }
  void TearDown() override { conn->close(); }
  void meta(const std::string& k, const std::string& v) {
    conn->execute("INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)", {Value(k), Value(v)});
    conn->commit();
  }
  kr::testing::DataDir data;
  kr::testing::TempDir out;
  std::unique_ptr<kr::db::Connection> conn;
};

TEST_F(Upkeep, LaunchBackupOnlyWhenSwitchedOnAndTheFolderIsThere) {
  const std::string folder = (out / "usb").string();
  struct Case {
    std::string on, folder;
  } off[] = {{"", folder}, {"0", folder}, {"yes", folder}, {"1", ""}};
  fs::create_directory(out / "usb");
  for (const auto& c : off) {
    meta("backup_on_launch", c.on);
    meta("backup_folder", c.folder);
    auto r = backups::launch_backup(*conn);
    EXPECT_FALSE(r.saved || r.skipped) << c.on << "|" << c.folder;
  }
  EXPECT_EQ(names_in(out / "usb"), std::vector<std::string>{});

  meta("backup_on_launch", "1");
  meta("backup_folder", folder);
  auto saved = backups::launch_backup(*conn);
  ASSERT_TRUE(saved.saved);
  EXPECT_EQ(saved.saved->path.parent_path(), out / "usb");

  // Nothing at the folder's path (a drive not plugged in): skipped, and no
  // folder is made.
  meta("backup_folder", (out / "unplugged" / "Backups").string());
  auto skipped = backups::launch_backup(*conn);
  EXPECT_FALSE(skipped.saved);
  EXPECT_EQ(skipped.skipped, out / "unplugged" / "Backups");
  EXPECT_FALSE(fs::exists(out / "unplugged"));

  // A file where the folder should be goes to the save, with its message.
  write_file(out / "a-file", "x");
  meta("backup_folder", (out / "a-file").string());
  EXPECT_THROW(backups::launch_backup(*conn), backups::SaveFsError);
}

// Ages against the `now` given: a snapshot at 86,400 seconds, not at
// 86,399; a folder backup once the folder's newest is a day old; a missing
// folder passed over without an error.
TEST_F(Upkeep, DailyUpkeepJudgesBothAgesAgainstNow) {
  const kr::clock::Local now{{2026, 5, 4}, 12, 0, 0, 0};
  const auto now_time = kr::clock::from_local(now);
  auto kinds = [](const std::vector<std::pair<std::string, std::string>>& done) {
    std::string k;
    for (const auto& [kind, place] : done) k += kind + ";";
    return k;
  };

  // No snapshot at all: one at once; the folder backup is off.
  EXPECT_EQ(kinds(backups::daily_upkeep(*conn, now)), "snapshot;");
  auto newest = backups::snapshot_paths().front();
  EXPECT_EQ(backups::reason(newest), "daily");
  kr::testing::set_mtime(newest, now_time - std::chrono::seconds(86399));
  EXPECT_EQ(kinds(backups::daily_upkeep(*conn, now)), "");
  kr::testing::set_mtime(newest, now_time - std::chrono::seconds(86400));
  EXPECT_EQ(kinds(backups::daily_upkeep(*conn, now)), "snapshot;");
  // A newest snapshot dated after `now` (the clock was set back) is due.
  for (const auto& p : backups::snapshot_paths()) kr::testing::set_mtime(p, now_time + std::chrono::seconds(60));
  EXPECT_EQ(kinds(backups::daily_upkeep(*conn, now)), "snapshot;");
  for (const auto& p : backups::snapshot_paths()) kr::testing::set_mtime(p, now_time - std::chrono::seconds(100));

  // The folder backup, judged by the stamp of the folder's newest name.
  meta("backup_on_launch", "1");
  meta("backup_folder", (out / "usb").string());
  EXPECT_EQ(kinds(backups::daily_upkeep(*conn, now)), "");  // missing: no error, no folder
  EXPECT_FALSE(fs::exists(out / "usb"));
  fs::create_directory(out / "usb");
  auto done = backups::daily_upkeep(*conn, now);  // none of ours there yet
  ASSERT_EQ(kinds(done), "folder;");
  EXPECT_EQ(fs::path(done[0].second).parent_path(), out / "usb");
  for (const auto& n : names_in(out / "usb")) fs::remove(out / "usb" / n);
  write_file(out / "usb" / "Kestrum-backup-20260503-120001.zip", "a day less a second");
  EXPECT_EQ(kinds(backups::daily_upkeep(*conn, now)), "");
  write_file(out / "usb" / "Kestrum-backup-20260503-120001.zip", "");
  fs::rename(out / "usb" / "Kestrum-backup-20260503-120001.zip", out / "usb" / "Kestrum-backup-20260503-120000.zip");
  EXPECT_EQ(kinds(backups::daily_upkeep(*conn, now)), "folder;");
}

}  // namespace
