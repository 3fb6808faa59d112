/*
 * Replaces the program by renames inside one folder, keeps the replaced file as the previous
 * version, and starts the program again. swap_in stages the new bytes before it touches the
 * existing files; swap_back exchanges the two programs through a third name. Both write the stamp
 * file last, and previous reads that file's text and date to tell which version is kept and until
 * when, which is the date tidy acts on.
 */
#include "updates/swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/process.h"
#include "updates/seams.h"
#include "updates/updates.h"

namespace kr::updates {

namespace {

std::system_error os_error(int err, const fs::path& path) {
  return std::system_error(err, std::generic_category(), path.filename().string());
}

void rename_file(const fs::path& from, const fs::path& to) {
  if (seams::rename_fails(from, to)) throw os_error(EACCES, from);
  if (::rename(from.c_str(), to.c_str()) != 0) throw os_error(errno, from);
}

// Writes `bytes` to `path`, created or emptied first.
void write_bytes(const fs::path& path, std::string_view bytes) {
  // On creation, mode 0755 less the umask makes the staged program executable; a new stamp file
  // gets the same mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) throw os_error(errno, path);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the write's error is saved first.
      const int err = errno;
      ::close(fd);
      throw os_error(err, path);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw os_error(errno, path);
}

// The stamp file comes after the renames: the exchange has then happened,
// so a stamp file that can't be written is reported, never raised (the
// kept period then counts from the program file's own date).
void write_stamp(const fs::path& path, const std::optional<std::string>& stamp) {
  try {
    // No stamp makes an empty file, which previous reads back as no stamp while still using its
    // date.
    write_bytes(path, stamp.value_or(""));
  } catch (const std::system_error& e) {
    log::warning("couldn't write " + path.filename().string() + ": " + e.code().message());
  }
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = ss.str();
  if (!text::valid_utf8(text)) return std::nullopt;
  return text::strip(text);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  std::vector<std::string> out;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // Each argument ends in a NUL, so an empty one survives the split as an empty string. The first
  // is the program's name, which restart_arguments supplies itself.
  if (!out.empty()) out.erase(out.begin());
  return out;
}

}  // namespace

fs::path install_dir() {
  if (auto folder = seams::install_folder()) return fs::absolute(*folder);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

Map Previous::to_map() const {
  return Map{
      {"stamp", stamp ? Value(*stamp) : Value()}, {"path", Value(path.string())}, {"kept_until", Value(kept_until)}};
}

std::optional<Previous> previous(const fs::path& folder) {
  const fs::path p = folder / std::string(PREVIOUS_NAME);
  struct stat st {};
  // lstat doesn't follow links, so a link whose target is gone still counts as a kept version.
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  Previous out;
  out.path = p;
  const fs::path stamp_file = with_suffix(p, ".txt");
  if (auto text = read_text(stamp_file); text && !text->empty()) out.stamp = *text;
  struct stat dated {};
  // The stamp file's date comes first because a rename leaves a file's modification time alone:
  // the program's own date tells when it was written, not when it was replaced. The lstat result
  // serves when both calls fail.
  if (::stat(stamp_file.c_str(), &dated) != 0 && ::stat(p.c_str(), &dated) != 0) dated = st;
  const auto day = clock::local_day_of(static_cast<int64_t>(dated.st_mtime)).value_or(clock::today_day());
  // A stamp file dated 2026-01-10 gives 2026-02-09.
  out.kept_until = clock::iso(clock::add_days(day, KEEP_PREVIOUS_DAYS));
  return out;
}

fs::path swap_in(const std::string& new_exe, const fs::path& folder, const std::optional<std::string>& current_stamp) {
  const fs::path target = folder / std::string(EXE_NAME);
  const fs::path prev = folder / std::string(PREVIOUS_NAME);
  const fs::path staged = with_suffix(target, ".new");
  write_bytes(staged, new_exe);
  // remove reports no error for a missing file, so a first update passes. The old stamp goes too:
  // if write_stamp fails later, it can't be taken for the stamp of the program now kept.
  for (const fs::path& old : {prev, with_suffix(prev, ".txt")}) {
    std::error_code ec;
    fs::remove(old, ec);
    if (ec) throw std::system_error(ec, old.filename().string());
  }
  rename_file(target, prev);
  try {
    rename_file(staged, target);
  } catch (const std::system_error&) {
    // The program gets its name back, but the version kept before is already gone.
    rename_file(prev, target);
    throw;
  }
  write_stamp(with_suffix(prev, ".txt"), current_stamp);
  return target;
}

std::pair<fs::path, std::string> swap_back(const fs::path& folder, const std::optional<std::string>& current_stamp) {
  const fs::path target = folder / std::string(EXE_NAME);
  const fs::path prev = folder / std::string(PREVIOUS_NAME);
  struct stat st {};
  if (::lstat(prev.c_str(), &st) != 0) throw UpdateError("There's no previous version kept.");
  // Renaming the previous version straight onto the program would overwrite the current one, hence
  // the third name.
  const fs::path hold = with_suffix(target, ".going-back");
  // Read now, because write_stamp below overwrites this file with the stamp of the version going
  // out.
  const std::string stamp = read_text(with_suffix(prev, ".txt")).value_or("");
  rename_file(target, hold);
  try {
    rename_file(prev, target);
  } catch (const std::system_error&) {
    rename_file(hold, target);
    throw;
  }
  rename_file(hold, prev);
  write_stamp(with_suffix(prev, ".txt"), current_stamp);
  return {target, stamp};
}

std::vector<std::string> restart_arguments(const std::string& exe_path, const std::vector<std::string>& own, long pid,
                                           const std::optional<std::string>& data_dir) {
  // With own holding --after-update 12 --port 80, pid 34 and data_dir /d, the result is the
  // program, then --after-update 34 --port 80 --data-dir /d. Dropping the old id keeps repeated
  // restarts from piling up stale ones.
  std::vector<std::string> args{exe_path, "--after-update", std::to_string(pid)};
  bool has_data_dir = false;
  for (size_t i = 0; i < own.size(); ++i) {
    if (own[i] == "--after-update") {
      ++i;
      continue;
    }
    if (text::starts_with(own[i], "--after-update=")) continue;
    if (own[i] == "--data-dir") has_data_dir = true;
    args.push_back(own[i]);
  }
  if (data_dir && !has_data_dir) {
    args.push_back("--data-dir");
    args.push_back(*data_dir);
  }
  return args;
}

pid_t restart(const std::string& exe_path, const std::optional<std::string>& data_dir) {
  const auto args = restart_arguments(exe_path, own_arguments(), static_cast<long>(::getpid()), data_dir);
  platform::SpawnOptions options;
  options.cwd = fs::path(exe_path).parent_path().string();
  // No one-file packaging on this system keeps variables of its own: the
  // environment goes on as it is.
  return platform::spawn_detached(args, options);
}

bool wait_for(long pid, double seconds) { return platform::wait_for_process(pid, seconds); }

bool tidy(const fs::path& folder, const std::optional<std::string>& today) {
  try {
    auto p = previous(folder);
    if (!p) return false;
    // Dates in YYYY-MM-DD form sort as text in day order. The last day itself still counts as
    // kept: 2026-02-09 is past its time from 2026-02-10 on.
    if (!(p->kept_until < today.value_or(clock::today()))) return false;
    remove_quietly(p->path);
    remove_quietly(with_suffix(p->path, ".txt"));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kr::updates
