// The backups taken with nobody asking: a folder backup at each start when
// the owner asked for one, and each day's snapshot and folder backup while
// the program stays open.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backups/offsite.h"
#include "core/clock.h"

namespace kr::db {
class Connection;
}

namespace kr::backups {

// With meta backup_on_launch "1" and a backup folder set, saves a full
// backup there. A folder path where nothing stands is skipped (nothing is
// created): the result then has `skipped` set to that path. Failures of the
// save reach the caller.
struct LaunchResult {
  std::optional<SaveResult> saved;
  std::optional<fs::path> skipped;
};
LaunchResult launch_backup(db::Connection& conn);

// A "daily" snapshot when the newest snapshot is 86,400 seconds old (or
// none, or dated in the future), then, with the folder backup switched on,
// a folder backup when the folder's newest of ours is that old (or there is
// none). A missing folder is passed over without an error. `now` is a
// local date-time (default: the clock). Returns (kind, place) pairs:
// ("snapshot", path or "") then ("folder", path).
std::vector<std::pair<std::string, std::string>> daily_upkeep(db::Connection& conn,
                                                              std::optional<clock::Local> now = std::nullopt);

}  // namespace kr::backups
