/*
 * Saves a full backup as a dated file in a folder the user chose, and reports what that folder
 * already holds. A save resolves the typed folder, creates it, writes the archive under a
 * temporary name, renames it to its final name and then prunes older backups. A locked save first
 * writes a plain archive in the backups folder and encrypts from that. Pruning and both listing
 * functions share one strict name check, so other files in the folder are passed over. No state is
 * kept between calls: the folder is listed afresh.
 */
#include "backups/offsite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "backup_lock/format.h"
#include "backups/backups.h"
#include "backups/full_backup.h"
#include "core/crypto.h"
#include "core/num.h"
#include "core/text.h"
#include "exchange/archive/zip_writer.h"

namespace kr::backups {

namespace {

bool digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The caller must have checked the range with digits() first: there is no bounds or character test
// here.
int num(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// The error code's message gives the system's words alone, without the path and prefix that what()
// adds for these types.
std::string sys_text(const std::exception& e) {
  if (auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) return fe->code().message();
  if (auto* se = dynamic_cast<const std::system_error*>(&e)) return se->code().message();
  return e.what();
}

[[noreturn]] void unreachable_folder(int err) {
  throw SaveFsError("that folder can't be created or reached (" +
                    std::error_code(err, std::generic_category()).message() + ").");
}

// Makes `dir` and its missing parents one level at a time, so that a file
// in the way gives the system's own words for it.
void make_folders(const fs::path& dir) {
  fs::path at;
  std::vector<fs::path> parts(dir.begin(), dir.end());
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    at /= parts[i];
    // New folders are owner-only; one that already exists keeps its mode.
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err != EEXIST) unreachable_folder(err);
    // stat follows links, so a link to a folder passes as a folder.
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) unreachable_folder(errno);
    // A file in the middle of the path is let through here, because the next mkdir below it fails
    // with the more exact "not a directory" error. At the last part there is no next mkdir, so it
    // is refused now.
    if (!S_ISDIR(st.st_mode) && i + 1 == parts.size()) unreachable_folder(EEXIST);
  }
}

void sync_fd(int fd) {
  if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "sync");
}

// Best effort: a file system that refuses to sync a folder is left be.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::vector<std::string> ours(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string n = e.path().filename().string();
    if (is_offsite_name(n)) names.push_back(std::move(n));
  }
  // The names lead with year, month, day and time, so descending text order puts later times
  // first; pruning and latest_offsite rely on this.
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

}  // namespace

// Accepts an 8-digit date, a 4- or 6-digit time and an optional numeric suffix:
// "Kestrum-backup-20240309-1405.zip" and "Kestrum-backup-20240309-140509-2.krbackup" pass, a
// 5-digit time doesn't. The ending must match exactly, which keeps unfinished ".partial" files
// out. Whether the date exists isn't checked.
bool is_offsite_name(std::string_view n) {
  static constexpr std::string_view prefix = "Kestrum-backup-";
  if (n.substr(0, prefix.size()) != prefix) return false;
  size_t i = prefix.size();
  if (!digits(n, i, 8) || i + 8 >= n.size() || n[i + 8] != '-') return false;
  i += 9;
  if (!digits(n, i, 4)) return false;
  i += 4;
  if (digits(n, i, 2)) i += 2;
  if (i < n.size() && n[i] == '-') {
    size_t j = i + 1;
    while (j < n.size() && n[j] >= '0' && n[j] <= '9') ++j;
    if (j == i + 1) return false;
    i = j;
  }
  std::string_view rest = n.substr(i);
  return rest == ".zip" || rest == ".krbackup";
}

std::string offsite_name(bool locked) {
  const std::string now = clock::now_iso();
  return "Kestrum-backup-" + now.substr(0, 4) + now.substr(5, 2) + now.substr(8, 2) + "-" + now.substr(11, 2) +
         now.substr(14, 2) + now.substr(17, 2) + (locked ? ".krbackup" : ".zip");
}

std::string stamp() { return clock::stamp(); }

// Divides by 1024 until the value is below 1024, stopping at GB: 1536 becomes 1.5 KB, and 5 TB
// shows as 5120 GB.
std::string human(double n) {
  static const char* units[] = {"B", "KB", "MB", "GB"};
  size_t u = 0;
  while (u < 3 && !(n < 1024)) {
    n /= 1024;
    ++u;
  }
  return num::fixed(n, u == 0 ? 0 : 1) + " " + units[u];
}

std::optional<fs::path> folder_path(const std::string& folder) {
  std::string t = text::strip(folder);
  if (t.empty()) return std::nullopt;
  // "~" and "~/x" expand, but "~name" stays as typed and so counts as a relative path.
  if (t[0] == '~' && (t.size() == 1 || t[1] == '/')) {
    const char* home = std::getenv("HOME");
    t = std::string(home ? home : "") + t.substr(1);
  }
  fs::path p(t);
  // A relative path is handed back as it is: save_archive_to refuses it, while the listing
  // functions resolve it against the current directory.
  if (!p.is_absolute()) return p;
  p = p.lexically_normal();
  // "/mnt/usb/" becomes "/mnt/usb"; the root "/" has no relative part and is left alone.
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// Prefers the time in the name, since copying a file can change its modification time. A name with
// a 4-digit time, or with an impossible date such as month 13, falls back to the modification
// time.
clock::Local offsite_when(const fs::path& path) {
  const std::string n = path.filename().string();
  for (size_t i = 0; i + 15 <= n.size(); ++i) {
    if (!(digits(n, i, 8) && n[i + 8] == '-' && digits(n, i + 9, 6))) continue;
    clock::Local l;
    l.day = {num(n, i, 4), num(n, i + 4, 2), num(n, i + 6, 2)};
    l.hour = num(n, i + 9, 2);
    l.minute = num(n, i + 11, 2);
    l.second = num(n, i + 13, 2);
    if (clock::valid_day(l.day.year, l.day.month, l.day.day) && l.hour < 24 && l.minute < 60 && l.second < 60) return l;
    break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw fs::filesystem_error("can't read the backup", path, {errno, std::generic_category()});
  clock::Local l = clock::to_local(std::chrono::system_clock::from_time_t(st.st_mtime));
  l.millis = 0;
  return l;
}

void prune_offsite(const fs::path& folder, int keep) {
  auto names = ours(folder);
  // With keep 3 and five backups, indexes 3 and 4 go. Locked and plain backups count together, and
  // a file that can't be removed is skipped silently.
  for (size_t i = static_cast<size_t>(std::max(keep, 0)); i < names.size(); ++i) ::unlink((folder / names[i]).c_str());
}

SaveResult save_archive_to(const std::string& folder, int keep, const std::optional<backup_lock::Lock>& lock) {
  auto where = folder_path(folder);
  if (!where) throw SaveRefused("Choose a folder to save the backup in.");
  if (!where->is_absolute())
    throw SaveRefused("type the folder's full path, e.g. D:\\Backups or \\\\NAS\\share\\Backups.");
  const bool locked = backup_lock::present(lock);
  const fs::path dir = *where;
  make_folders(dir);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw SaveRefused("that isn't a folder.");

  auto taken = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
  };
  fs::path final_path = dir / offsite_name(locked);
  // Rename would replace an existing file, so a taken name gets "-2", then "-3" and so on.
  for (int counter = 2; taken(final_path); ++counter) {
    std::string name = offsite_name(locked);
    const std::string ext = locked ? ".krbackup" : ".zip";
    final_path = dir / (name.substr(0, name.size() - ext.size()) + "-" + std::to_string(counter) + ext);
  }
  // Being in the same folder keeps the later rename within one file system, where it is a single
  // step.
  fs::path partial = final_path;
  partial += "." + crypto::hex(crypto::random_bytes(8)) + ".partial";
  int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw SaveFsError("it couldn't be written there (" + std::error_code(errno, std::generic_category()).message() +
                      ").");
  // A locked backup is locked from a plain copy beside the snapshots, which
  // never outlives the save.
  fs::path plain;
  int plain_fd = -1;
  if (locked) {
    // The "_archive_" prefix lets sweep_archive_copies remove this file if the program is stopped
    // before the save ends.
    plain = ensure_dir() / ("_archive_plain_" + crypto::hex(crypto::random_bytes(8)) + ".partial");
    plain_fd = ::open(plain.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (plain_fd < 0) {
      // Saved first, because close and unlink can overwrite errno.
      const int err = errno;
      ::close(fd);
      ::unlink(partial.c_str());
      throw std::system_error(err, std::generic_category(), "can't make the backup's plain copy");
    }
  }
  // Holds references, so it acts on the values at scope exit, whether the save succeeds or throws;
  // for an unlocked save both are unset and it does nothing.
  struct DropPlain {
    fs::path& path;
    int& fd;
    ~DropPlain() {
      if (fd >= 0) ::close(fd);
      if (!path.empty()) ::unlink(path.c_str());
    }
  } drop_plain{plain, plain_fd};
  try {
    try {
      if (locked) {
        archive::FdSink plain_sink(plain_fd);
        write_archive(plain_sink);
        if (::lseek(plain_fd, 0, SEEK_SET) != 0) throw std::system_error(errno, std::generic_category(), "seek");
        backup_lock::lock_stream(backup_lock::fd_reader(plain_fd), backup_lock::fd_writer(fd), *lock);
      } else {
        archive::FdSink sink(fd);
        write_archive(sink);
      }
      // The data must reach the disk before the rename, or a crash could leave a final name on an
      // incomplete file.
      sync_fd(fd);
      if (::close(fd) != 0) {
        // The descriptor is given up even when close fails, so the handler below must not close
        // that number again.
        fd = -1;
        throw std::system_error(errno, std::generic_category(), "close");
      }
      fd = -1;
      fs::rename(partial, final_path);
    } catch (...) {
      if (fd >= 0) ::close(fd);
      ::unlink(partial.c_str());
      throw;
    }
  } catch (const fs::filesystem_error& e) {
    throw SaveFsError("it couldn't be written there (" + sys_text(e) + ").");
  } catch (const std::system_error& e) {
    throw SaveFsError("it couldn't be written there (" + sys_text(e) + ").");
  }
  sync_folder(dir);
  // Runs once the new backup is in place, so a failed save costs no older one. A keep of zero or
  // less means no pruning.
  if (keep > 0) prune_offsite(dir, keep);
  return {final_path, fs::file_size(final_path)};
}

// Three empty outcomes differ: nullopt when no folder is set, `missing` when it can't be found as
// a folder, and a count of 0 when it holds no backups.
std::optional<OffsiteState> latest_offsite(const std::string& folder) {
  auto where = folder_path(folder);
  if (!where) return std::nullopt;
  OffsiteState s;
  std::error_code ec;
  s.folder = fs::absolute(*where, ec).lexically_normal();
  if (!fs::is_directory(s.folder, ec)) {
    s.missing = true;
    return s;
  }
  auto names = ours(s.folder);
  s.count = static_cast<int>(names.size());
  if (names.empty()) return s;
  s.path = s.folder / names.front();
  s.when = offsite_when(*s.path);
  s.size = fs::file_size(*s.path);
  return s;
}

std::vector<LockedBackup> locked_in(const std::string& folder) {
  std::vector<LockedBackup> out;
  auto where = folder_path(folder);
  if (!where) return out;
  std::error_code ec;
  fs::path dir = fs::absolute(*where, ec).lexically_normal();
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& n : ours(dir)) {
    // A locked backup is told by its ending alone; the file isn't opened.
    if (!text::ends_with(n, ".krbackup")) continue;
    out.push_back({n, offsite_when(dir / n), fs::file_size(dir / n)});
  }
  return out;
}

}  // namespace kr::backups
