// The Backups page's values and the work behind its forms.
#include "backups/page.h"

#include <cstdlib>

#include "backup_lock/backup_lock.h"
#include "backups/backups.h"
#include "backups/prune.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"

namespace kr::backups {

namespace {

std::string when_text(const clock::Local& l) { return clock::iso(l.day, l.hour, l.minute, l.second, ' '); }

// When the state carries no path or time, the map has only folder, missing and count, so a reader
// of it must expect the other keys to be absent.
Value offsite_value(const std::optional<OffsiteState>& state) {
  if (!state) return Value();
  Map m{{"folder", Value(state->folder.string())}, {"missing", Value(state->missing)}, {"count", Value(state->count)}};
  if (state->path && state->when) {
    m.set("path", Value(state->path->string()));
    m.set("when", Value(when_text(*state->when)));
    m.set("size", Value(state->size));
    m.set("size_text", Value(human(static_cast<double>(state->size))));
    const int64_t seconds = clock::civil_seconds_between(*state->when, clock::to_local(clock::now()));
    // Whole days, rounded down: 604799 seconds is 6 days and not stale, 604800 is 7 and stale. A
    // backup dated in the future counts as 0 days old, so a clock set back shows no negative age.
    const int64_t days = seconds < 0 ? 0 : seconds / 86400;
    m.set("age_days", Value(days));
    m.set("stale", Value(days >= OFFSITE_STALE_DAYS));
  }
  return Value(std::move(m));
}

}  // namespace

std::string folder_in_effect(db::Connection& conn, bool server_mode) {
  const std::string stored = db::get_meta(conn, "backup_folder").text_or_empty();
  if (!stored.empty()) return stored;
  if (!server_mode) return {};
  const char* env = std::getenv("KR_BACKUP_DIR");
  return env ? std::string(env) : std::string();
}

// The folder in effect is worked out once and used for the locked files, backup_folder and
// latest_offsite, so the three describe the same folder.
Map page_values(db::Connection& conn, bool server_mode, bool at_this_pc) {
  Map out;
  List snaps;
  for (const auto& s : list_snapshots())
    snaps.push_back(Value(Map{{"name", Value(s.name)},
                              {"when", Value(when_text(s.when))},
                              {"size", Value(s.size)},
                              {"size_text", Value(human(static_cast<double>(s.size)))},
                              {"reason", Value(s.reason)},
                              {"has_files", Value(s.has_files)}}));
  out.set("snapshots", Value(std::move(snaps)));
  const std::optional<backup_lock::Lock> lock = backup_lock::load(conn);
  const bool locked = backup_lock::present(lock);
  out.set("lock", locked ? Value::from_json(*lock) : Value());
  out.set("lock_min", Value(backup_lock::MIN_LENGTH));
  out.set("lock_hint", db::get_meta(conn, "backup_lock_hint"));
  const std::string folder = folder_in_effect(conn, server_mode);
  List files;
  for (const auto& f : locked_in(folder)) {
    // locked_in lists newest first, so stopping here keeps the ten newest. listed_locked_file
    // searches the whole list, so an older file can still be found by name.
    if (files.size() == 10) break;
    files.push_back(Value(Map{{"name", Value(f.name)},
                              {"when", Value(when_text(f.when))},
                              {"size", Value(f.size)},
                              {"size_text", Value(human(static_cast<double>(f.size)))}}));
  }
  out.set("locked_files", Value(std::move(files)));
  out.set("backup_dir", Value(backup_dir().string()));
  out.set("local_mode", Value(true));
  out.set("backup_folder", Value(folder));
  out.set("at_this_pc", Value(at_this_pc || server_mode));
  out.set("backup_on_launch", Value(db::get_meta(conn, "backup_on_launch").text_or_empty() == "1"));
  out.set("keep_offsite", Value(KEEP_OFFSITE));
  out.set("latest_offsite", folder.empty() ? Value() : offsite_value(latest_offsite(folder)));
  out.set("download_name", Value(download_name(locked)));
  return out;
}

// The stamp goes to the minute, so two downloads within one minute get the same name. The name
// fits the pattern of ours, so a download put into the backup folder is counted and pruned with
// the rest.
std::string download_name(bool locked) {
  return "Kestrum-backup-" + stamp() + (locked ? std::string(backup_lock::EXT) : std::string(".zip"));
}

SaveResult save_and_remember(db::Connection& conn, const std::string& folder, bool on_launch) {
  const std::optional<backup_lock::Lock> lock = backup_lock::load(conn);
  SaveResult saved = save_archive_to(folder, KEEP_OFFSITE, lock);
  // The text is stored as given, not as the path it led to, so a leading "~" is expanded afresh at
  // each use.
  db::set_meta(conn, "backup_folder", Value(folder));
  db::set_meta(conn, "backup_on_launch", on_launch ? Value("1") : Value());
  conn.commit();
  return saved;
}

std::string saved_message(const SaveResult& saved, bool on_launch, bool server_mode) {
  std::string msg = "Backed up to " + saved.path.string() + " (" + human(static_cast<double>(saved.size)) + ").";
  if (on_launch)
    msg += server_mode ? " It will also back up here once a day."
                       : " It will also back up here each time you open the app.";
  return msg;
}

PasswordOutcome turn_password_off(db::Connection& conn) {
  backup_lock::save(conn, std::nullopt);
  // Without this, page_values would go on handing out the hint of a password no longer in use.
  db::set_meta(conn, "backup_lock_hint", Value());
  conn.commit();
  return {false,
          "Backup password turned off. New backups are plain .zip files again; backups already locked still need "
          "their password."};
}

PasswordOutcome set_password(db::Connection& conn, const std::string& password, const std::string& confirm,
                             const std::string& hint) {
  if (text::length(password) < backup_lock::MIN_LENGTH)
    return {true, "Use at least " + std::to_string(backup_lock::MIN_LENGTH) + " characters for the backup password."};
  if (password != confirm) return {true, "The two passwords don't match. Nothing was changed."};
  // Must be read before the save below, after which a lock is present in either case.
  const bool had = backup_lock::present(backup_lock::load(conn));
  backup_lock::Lock lock = backup_lock::new_lock(password);
  lock["set_on"] = clock::today();
  backup_lock::save(conn, lock);
  // Trimming before cutting keeps outer spaces from using up the limit: three spaces and 120
  // characters keep all 120, where cutting first would lose the last three.
  db::set_meta(conn, "backup_lock_hint", Value(text::cut(text::strip(hint), HINT_MAX)));
  conn.commit();
  if (had)
    return {false,
            "Backup password changed. New backups use it; older ones still open with the password they were made "
            "with."};
  return {false,
          "Backups are now locked with your password. Write it down and keep it away from this computer: without it "
          "a locked backup can't be opened."};
}

// The name is compared with the listing and never used to build a path on its own, so
// "../x.krbackup" or a differently cased name gives nullopt.
std::optional<fs::path> listed_locked_file(const std::string& folder, const std::string& name) {
  if (name.empty()) return std::nullopt;
  for (const auto& f : locked_in(folder))
    if (f.name == name) {
      auto dir = folder_path(folder);
      if (!dir) return std::nullopt;
      return fs::absolute(*dir) / f.name;
    }
  return std::nullopt;
}

std::unique_ptr<Spool> unlock_to_spool(const backup_lock::Reader& src, const std::string& password) {
  auto out = std::make_unique<Spool>(UNLOCK_IN_MEMORY, fs::temp_directory_path());
  try {
    backup_lock::unlock_stream(
        src, [&](const char* data, size_t n) { out->write(data, n); }, password);
  } catch (...) {
    out->close();
    throw;
  }
  // Writing leaves the position at the end, where read would return 0 at once.
  out->seek(0);
  return out;
}

std::string unlocked_name(const std::string& base) {
  std::string stem = base;
  const std::string ext(backup_lock::EXT);
  // The size test keeps the subtraction from wrapping below zero. The match is case-sensitive, so
  // "a.KRBACKUP" goes to the other branch, which also makes "a.zip" of it.
  if (stem.size() >= ext.size() && stem.compare(stem.size() - ext.size(), ext.size(), ext) == 0) {
    stem.resize(stem.size() - ext.size());
  } else {
    // Python's splitext: a leading dot is part of the name, not an extension.
    const size_t dot = stem.rfind('.');
    // The second test asks for a character other than a dot before the last dot: "a.b.c" becomes
    // "a.b.zip", while ".env" becomes ".env.zip".
    if (dot != std::string::npos && stem.find_first_not_of('.') < dot) stem.resize(dot);
  }
  return stem + ".zip";
}

}  // namespace kr::backups
