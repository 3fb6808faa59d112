/*
 * Turns snapshot names and upload tokens into paths and moves documents between the stores and a
 * snapshot's side folder. Names are checked before they become part of a path. Emptying a store
 * and returning its files both go through `move_path`, which tries a rename and falls back to
 * copying across volumes. The labels from `stores` name the subfolders on both trips, so changing
 * one would strand documents already set aside.
 */
#include "restore/files.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "backups/backups.h"
#include "backups/services.h"
#include "paths/paths.h"

namespace kr::restore {

namespace {

// Null means the real rename. It is atomic so that a swap and a move on different threads don't
// race.
std::atomic<seams::RenameFn> g_rename{nullptr};

int do_rename(const fs::path& from, const fs::path& to) {
  seams::RenameFn fn = g_rename.load();
  return fn ? fn(from.c_str(), to.c_str()) : ::rename(from.c_str(), to.c_str());
}

[[noreturn]] void throw_errno(const char* what, const fs::path& a, const fs::path& b, int err) {
  throw fs::filesystem_error(what, a, b, std::error_code(err, std::generic_category()));
}

// An empty string passes, so the caller has to check the length itself.
bool all_hex_lower(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Copies `from` to `to` without following links, keeping modification
// times (a folder's set after its contents, which would change it).
void copy_keeping_times(const fs::path& from, const fs::path& to) {
  const auto st = fs::symlink_status(from);
  if (fs::is_symlink(st)) {
    // A link is recreated as a link, and the function returns before the time is set:
    // `last_write_time` follows links and would alter the target instead.
    fs::copy_symlink(from, to);
    return;
  }
  if (fs::is_directory(st)) {
    fs::create_directory(to);
    for (const auto& e : fs::directory_iterator(from)) copy_keeping_times(e.path(), to / e.path().filename());
  } else {
    fs::copy_file(from, to, fs::copy_options::none);
  }
  fs::last_write_time(to, fs::last_write_time(from));
}

}  // namespace

namespace seams {
void set_rename(RenameFn fn) { g_rename.store(fn); }
}  // namespace seams

fs::path safe(const std::optional<std::string>& name) {
  const std::string n = name.value_or("");
  if (!backups::is_snapshot_name(n)) throw Refused("Not a snapshot name.");
  return backups::backup_dir() / n;
}

// With exactly 32 characters from 0-9 and a-f, a token can't contain a slash or a dot, so the path
// stays inside the backups folder. Upper-case digits are refused as well.
fs::path staged(const std::optional<std::string>& token, std::string_view ext) {
  const std::string t = token.value_or("");
  if (t.size() != 32 || !all_hex_lower(t)) throw backups::BackupFileError(NO_LONGER_WAITING);
  return backups::backup_dir() / ("staged-" + t + std::string(ext));
}

std::vector<std::pair<std::string, fs::path>> stores(bool include_branding) {
  std::vector<std::pair<std::string, fs::path>> out{
      {"COAs", paths::coa_dir()}, {"Receipts", paths::receipt_dir()}, {"Packing photos", paths::photo_dir()}};
  if (include_branding) out.emplace_back("branding", paths::branding_dir());
  return out;
}

void move_path(const fs::path& from, const fs::path& to) {
  if (do_rename(from, to) == 0) return;
  // Saved at once, because any later library call may overwrite errno.
  const int err = errno;
  if (err != EXDEV) throw_errno("can't move", from, to, err);
  // Another volume: the copy must be whole before the source goes.
  std::error_code exists;
  // Without this check, a copy that failed because something was already at `to` would have that
  // older content removed by the cleanup below. `symlink_status` makes a dangling link count as
  // present.
  if (fs::exists(fs::symlink_status(to, exists))) throw_errno("can't move", from, to, EEXIST);
  try {
    copy_keeping_times(from, to);
  } catch (...) {
    backups::remove_tree_quietly(to);
    throw;
  }
  fs::remove_all(from);
}

void empty_folder(const fs::path& folder, const std::optional<fs::path>& move_to) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  bool made = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (move_to) {
      if (!made) {
        fs::create_directories(*move_to);
        made = true;
      }
      move_path(entry.path(), *move_to / entry.path().filename());
    } else {
      fs::remove_all(entry.path());
    }
  }
}

// A failed move leaves `side` in place, so a second call carries on with what remains: files
// already moved are no longer in the listing.
int return_files(const fs::path& side) {
  std::error_code ec;
  if (!fs::is_directory(side, ec)) return 0;
  int moved = 0;
  for (const auto& [label, store] : stores(true)) {
    const fs::path root = side / label;
    if (!fs::is_directory(fs::symlink_status(root, ec))) continue;
    // Listed first, so moving files out doesn't disturb the walk.
    std::vector<fs::path> files;
    // Only files and links are collected. The walk doesn't descend into linked folders, and empty
    // folders aren't listed, so they aren't recreated in the store.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_symlink() || !it->is_directory()) files.push_back(it->path());
    for (const auto& f : files) {
      // The path below the label is kept: "COAs/2024/a.pdf" in `side` goes to "2024/a.pdf" in the
      // COAs store, and missing parent folders are made on the way.
      const fs::path dest = store / fs::relative(f, root);
      std::error_code there;
      // What is already in the store wins; the copy set aside isn't counted, and goes when `side`
      // is removed below.
      if (fs::exists(fs::symlink_status(dest, there))) continue;
      fs::create_directories(dest.parent_path());
      move_path(f, dest);
      ++moved;
    }
  }
  backups::remove_tree_quietly(side);
  return moved;
}

}  // namespace kr::restore
