/*
 * Does the low-level disk work for stored files: creating folders, writing and reading whole
 * files, and resolving and comparing paths. Failed system calls in the folder, write and read
 * functions reach the caller as exceptions that carry the system's error code. real and within
 * belong together: within compares text only, so both of its paths should have been through real
 * first.
 */
#include "files/internal/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <system_error>
#include <vector>

#include "core/crypto.h"

namespace kr::files::internal {

namespace {

std::system_error sys_error(int err, const fs::path& p) {
  return std::system_error(err, std::generic_category(), p.string());
}

// write may take fewer bytes than it was given, so the rest goes round again, and a call
// interrupted by a signal is repeated. On false, errno still tells the reason.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void make_folders(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::path parent = dir.parent_path();
  // Parents come first, as mkdir makes one level only. The recursion ends at an existing folder,
  // at an empty parent (that of the relative "a") or at "/", which is its own parent.
  if (!parent.empty() && parent != dir) make_folders(parent);
  // EEXIST is let through because another process may have made the folder since the check above.
  // The check below then catches a plain file that holds the name.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw fs::filesystem_error("cannot create the folder", dir, std::error_code(errno, std::generic_category()));
  }
  if (!fs::is_directory(dir, ec)) {
    throw fs::filesystem_error("cannot create the folder", dir, std::make_error_code(std::errc::not_a_directory));
  }
}

void write_whole(const fs::path& target, std::string_view bytes, bool hidden_temp) {
  // A temporary of its own per write, so two writes of the same target at
  // once never share one; it still ends in ".part", which sizing skips.
  const std::string tag = crypto::hex(crypto::random_bytes(8));
  const std::string name = target.filename().string();
  // The temporary lies in the target's own folder so that the rename stays on one file system and
  // replaces the target in one step: a reader sees the old content or the new, never a part.
  fs::path tmp = target.parent_path() / ((hidden_temp ? "." : "") + name + "." + tag + ".part");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw sys_error(errno, tmp);
  int err = 0;
  // The bytes are flushed to disk before the rename, so the name doesn't move to content that is
  // not yet written. `err` keeps the first failure; close runs regardless, the rename only when
  // all went well.
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) err = errno ? errno : EIO;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    throw sys_error(err, target);
  }
}

std::string read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw sys_error(errno, path);
  struct stat st {};
  std::string out;
  // The size only saves reallocations; the loop reads until read returns 0, so a file that changes
  // size meanwhile is still read to its end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      throw sys_error(err, path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool within(const fs::path& path, const fs::path& root) {
  const std::string p = path.generic_string();
  const std::string r = root.generic_string();
  if (p == r) return true;
  if (r == "/") return p.size() > 1 && p[0] == '/';
  // The slash after the root's length keeps siblings out: "/data/coa2/x" begins with "/data/coa"
  // but has "2" there. A root of "/" already ends in its slash and so needs the case above.
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

fs::path real(const fs::path& p) {
  // Component by component, as a link met on the way is followed even when
  // its target does not exist: a dangling link that points out of a store
  // leads out, whatever lies at its end.
  std::deque<std::string> todo;
  auto push_front_parts = [&todo](const std::string& path) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= path.size()) {
      size_t to = path.find('/', from);
      if (to == std::string::npos) to = path.size();
      parts.push_back(path.substr(from, to - from));
      from = to + 1;
    }
    // Parts go in ahead of what is left, so a link's target is walked before the rest of the path.
    // Empty parts, such as the one before a leading "/", are dropped by the main loop.
    todo.insert(todo.begin(), parts.begin(), parts.end());
  };
  push_front_parts(fs::absolute(p).string());
  std::string out = "/";
  auto parent = [](const std::string& s) {
    size_t cut = s.rfind('/');
    return cut == 0 || cut == std::string::npos ? std::string("/") : s.substr(0, cut);
  };
  int links = 0;
  // `out` is already resolved at each step, so ".." climbs from where a link led, not from the
  // link's name: with /s/l linking to /x/y, "/s/l/../f" gives /x/f. At "/" it stays put.
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      out = parent(out);
      continue;
    }
    std::string next = out == "/" ? "/" + name : out + "/" + name;
    struct stat st {};
    // Past 40 links (a loop) the rest is kept as written; opening it fails.
    if (links < 40 && ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // One byte more than the reported length, so a completely filled buffer shows that the
      // target may have been cut; such a link is kept as a plain name.
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
      ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n > 0 && static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        ++links;
        // A relative target needs no reset: `out` is still the folder that holds the link, since
        // `next` was not taken over.
        if (target[0] == '/') out = "/";
        push_front_parts(target);
        continue;
      }
    }
    out = std::move(next);
  }
  return fs::path(out);
}

}  // namespace kr::files::internal
