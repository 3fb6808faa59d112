/*
 * Does the file work the backups folder needs: clearing staged uploads, removing files and trees,
 * creating private files and recognising the live database. The functions share no state and need
 * no order of calls. Removal passes over failures, while create_private throws on those other than
 * a taken name.
 */
#include "backups/services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backups/backups.h"
#include "paths/paths.h"

namespace kr::backups {

int clear_staged(std::optional<double> older_than) {
  const fs::path dir = backup_dir();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  const auto now = clock::now();
  int chosen = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("staged-", 0) != 0) continue;
    if (older_than && *older_than != 0) {
      auto when = mtime_of(it->path());
      if (!when) continue;
      // A file exactly `older_than` seconds old stays, as does one whose time couldn't be read
      // above.
      if (std::chrono::duration<double>(now - *when).count() <= *older_than) continue;
    }
    ++chosen;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
  return chosen;
}

fs::path sidecar(const fs::path& snapshot_path) {
  fs::path p = snapshot_path;
  p += ".files";
  return p;
}

void remove_quietly(std::initializer_list<fs::path> paths) {
  for (const auto& p : paths) ::unlink(p.c_str());
}

void remove_tree_quietly(const fs::path& path) {
  struct stat st {};
  // lstat looks at a link itself, so a link to a folder is unlinked and the folder behind it keeps
  // its contents.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        remove_tree_quietly(path / e->d_name);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

std::string by_hand() {
  if (paths::on_mac())
    return "By hand: quit Kestrum, then in ~/Library/Application Support/Kestrum replace\r\n"
           "data/{db} and the COAs/, Receipts/, Packing photos/ and data/branding/ folders with these.\r\n";
  return "By hand: close Kestrum, then replace data\\{db} and the\r\n"
         "COAs\\, Receipts\\, Packing photos\\ and data\\branding\\ folders with these.\r\n";
}

bool create_private(const fs::path& path) {
  // O_EXCL makes the test and the creation one step, so of two callers with the same path only one
  // gets true.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno == EEXIST) return false;
  throw fs::filesystem_error("can't create the file", path, {errno, std::generic_category()});
}

bool is_live_database(const fs::path& path) {
  std::error_code ec;
  fs::path a = fs::absolute(path, ec).lexically_normal();
  fs::path b = fs::absolute(paths::db_path(), ec).lexically_normal();
  // Equal paths settle it even when the file doesn't exist; the comparison below needs both to be
  // there.
  if (a == b) return true;
  // A data folder reached through a link is still the live database.
  return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

}  // namespace kr::backups
