/*
 * Thins out the snapshots by keep rules, lists them, and checks one before it is restored. prune
 * and list_snapshots take the files from snapshot_files, newest first, and date each by its
 * modification time, not by its name. check_snapshot works on its own and turns an exception into
 * the text for an unreadable file.
 */
#include "backups/prune.h"

#include <set>
#include <tuple>

#include "backups/services.h"
#include "core/text.h"
#include "db/outside.h"

namespace kr::backups {

namespace {

using LocalKey = std::tuple<int, int, int, int, int, int, int>;

// Largest unit first, so comparing two keys compares the times.
LocalKey key(const clock::Local& l) {
  return {l.day.year, l.day.month, l.day.day, l.hour, l.minute, l.second, l.millis};
}

bool same_path(const fs::path& a, const std::optional<fs::path>& b) {
  if (!b) return false;
  std::error_code ec;
  return fs::absolute(a, ec).lexically_normal() == fs::absolute(*b, ec).lexically_normal();
}

bool has_sidecar(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(sidecar(p), ec);
}

fs::path note_of(const fs::path& p) {
  fs::path n = p;
  n += ".txt";
  return n;
}

}  // namespace

void prune(int keep, const std::optional<fs::path>& protect) {
  std::vector<SnapshotFile> ordinary;
  for (auto& f : snapshot_files())
    if (!has_sidecar(f.path)) ordinary.push_back(std::move(f));
  clock::Local cutoff_l = clock::to_local(clock::now());
  cutoff_l.day = clock::add_days(cutoff_l.day, -KEEP_DAYS);
  const LocalKey cutoff = key(cutoff_l);

  std::set<fs::path> kept;
  // The signed comparison makes a negative `keep` act as 0.
  for (size_t i = 0; i < ordinary.size() && static_cast<int>(i) < keep; ++i) kept.insert(ordinary[i].path);
  std::set<clock::Day> days;
  for (const auto& f : ordinary) {
    const clock::Local when = clock::to_local(f.mtime);
    if (key(when) < cutoff) continue;
    // The insert succeeds only for the first file seen of a day, and newest first makes that the
    // day's last: of 09:00, 13:00 and 18:00, the one from 18:00 is kept.
    if (days.insert(when.day).second) kept.insert(f.path);
    const std::string why = reason(f.path);
    if (text::starts_with(why, "before erasing") || text::starts_with(why, FILE_RESTORE)) kept.insert(f.path);
  }
  for (const auto& f : ordinary) {
    if (kept.count(f.path) || same_path(f.path, protect)) continue;
    remove_quietly({f.path, note_of(f.path)});
  }
  for (const auto& f : snapshot_files()) {
    if (!has_sidecar(f.path) || same_path(f.path, protect)) continue;
    if (!text::starts_with(reason(f.path), FILE_RESTORE)) continue;
    if (!(key(clock::to_local(f.mtime)) < cutoff)) continue;
    // The folder goes first: a stop right after it leaves a snapshot that later runs treat as
    // ordinary, not a folder without one.
    remove_tree_quietly(sidecar(f.path));
    remove_quietly({f.path, note_of(f.path)});
  }
}

std::vector<SnapshotRecord> list_snapshots() {
  std::vector<SnapshotRecord> out;
  for (const auto& f : snapshot_files()) {
    SnapshotRecord r;
    r.name = f.path.filename().string();
    r.when = clock::to_local(f.mtime);
    r.size = f.size;
    r.reason = reason(f.path);
    r.has_files = has_sidecar(f.path);
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<std::string> check_snapshot(const fs::path& path) {
  static const std::string unreadable =
      "That snapshot can't be read (damaged or not a database), so nothing was restored.";
  try {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return unreadable;
    // SQLite opens an empty file as a sound, empty database, so this must be caught before the
    // open.
    if (size == 0) return "That snapshot is empty (it was never finished), so nothing was restored.";
    auto conn = db::open_outside_read_only(path);
    std::set<std::string> tables;
    {
      // A sound file gives the single row "ok"; otherwise the rows describe the faults, so the
      // first one decides.
      auto ok = conn->execute_plain("PRAGMA quick_check").fetchone();
      if (!ok || (*ok)[0].text_or_empty() != "ok") {
        conn->close();
        return "That snapshot is damaged, so nothing was restored.";
      }
      for (const auto& row : conn->execute_plain("SELECT name FROM sqlite_master WHERE type = 'table'").fetchall())
        tables.insert(row[0].text_or_empty());
    }
    conn->close();
    if (!tables.count("orders")) return "That file isn't a Kestrum database, so nothing was restored.";
    return std::nullopt;
  } catch (const std::exception&) {
    return unreadable;
  }
}

}  // namespace kr::backups
