#include "backups/upkeep.h"

#include "backup_lock/backup_lock.h"
#include "backups/backups.h"
#include "core/log.h"
#include "core/text.h"
#include "db/db.h"

namespace kr::backups {

namespace {

constexpr int64_t DAY = 86400;

bool folder_backups_on(db::Connection& conn, std::string& folder) {
  if (db::get_meta(conn, "backup_on_launch").text_or_empty() != "1") return false;
  folder = db::get_meta(conn, "backup_folder").text_or_empty();
  return !text::strip(folder).empty();
}

}  // namespace

LaunchResult launch_backup(db::Connection& conn) {
  LaunchResult r;
  std::string folder;
  if (!folder_backups_on(conn, folder)) return r;
  // A drive that isn't plugged in is skipped, not made on the disk below
  // its mount point: only the Backups page's own save creates a folder.
  if (auto where = folder_path(folder); where && where->is_absolute()) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(*where, ec))) {
      r.skipped = *where;
      return r;
    }
  }
  // Locked whenever a backup password is set: only its public half is
  // needed, so nobody has to be there.
  r.saved = save_archive_to(folder, KEEP_OFFSITE, backup_lock::load(conn));
  return r;
}

std::vector<std::pair<std::string, std::string>> daily_upkeep(db::Connection& conn, std::optional<clock::Local> now) {
  std::vector<std::pair<std::string, std::string>> done;
  const clock::Local at = now ? *now : clock::to_local(clock::now());
  const clock::TimePoint at_time = clock::from_local(at);
  auto snaps = snapshot_files();
  bool due = snaps.empty();
  if (!due) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(at_time - snaps.front().mtime).count();
    if (age < 0) log::info("the newest snapshot is dated in the future (was the clock set back?): taking one now");
    due = age < 0 || age >= DAY;
  }
  if (due) {
    auto made = snapshot("daily");
    done.emplace_back("snapshot", made ? made->string() : "");
  }
  std::string folder;
  if (!folder_backups_on(conn, folder)) return done;
  auto state = latest_offsite(folder);
  if (!state || state->missing) return done;
  if (!state->when || clock::civil_seconds_between(*state->when, at) >= DAY)
    done.emplace_back("folder", save_archive_to(folder, KEEP_OFFSITE, backup_lock::load(conn)).path.string());
  return done;
}

}  // namespace kr::backups
