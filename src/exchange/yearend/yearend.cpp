/*
 * Makes a zip with one text entry, read-me.txt, and hands it back as an open descriptor with its
 * size and download name. build works out the name, takes a process-wide lock, has write_zip fill
 * a file in a private folder, then opens, unlinks and measures it. The Package returned owns the
 * descriptor and reads from it by position until it is destroyed.
 */
#include "exchange/yearend/yearend.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "exchange/exporter/prefix.h"
#include "paths/paths.h"
#include "platform/library.h"

// Every libzip call here goes through this macro, which ties the function's name to the library
// given by platform::libzip().
#define KR_ZIP(fn) KR_LIBRARY_FUNCTION(platform::libzip(), fn)

namespace kr::yearend {

namespace fs = std::filesystem;

namespace {

// A folder only this user can enter, removed with whatever is left in it.
class PrivateDir {
 public:
  explicit PrivateDir(const fs::path& under) {
    std::string tmpl = (under / ".year-end-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so path_ can only be set after it has succeeded.
    if (!::mkdtemp(tmpl.data())) throw YearEndError("Couldn't make a private folder for the year-end package.");
    path_ = tmpl;
  }
  ~PrivateDir() {
    std::error_code ec;
    // Failures are swallowed here because a destructor that throws during unwinding would end the
    // program.
    fs::remove_all(path_, ec);
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_me(const std::string& start, const std::string& end, const std::string& label) {
  return "Year-end package: " + label + "\r\nDays " + start + " to " + end + "\r\nMade " + clock::now_iso() + "\r\n";
}

// ZIP_EXCL makes the open fail if the file already exists. libzip reads the buffers only when the
// archive is closed, so they must stay unchanged until then.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  int err = 0;
  zip_t* z = KR_ZIP(zip_open)(path.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  if (!z) throw YearEndError("Couldn't write the year-end package.");
  for (const auto& [name, bytes] : parts) {
    // The buffers outlive zip_close: `parts` is the caller's.
    zip_source_t* src = KR_ZIP(zip_source_buffer)(z, bytes.data(), bytes.size(), 0);
    // libzip takes over the source only when zip_file_add succeeds. After a failure it is still
    // ours, so it is freed before the archive is discarded.
    if (!src || KR_ZIP(zip_file_add)(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      if (src) KR_ZIP(zip_source_free)(src);
      KR_ZIP(zip_discard)(z);
      throw YearEndError("Couldn't write the year-end package.");
    }
  }
  // A failed zip_close leaves the archive open, so it still has to be discarded to free it.
  if (KR_ZIP(zip_close)(z) != 0) {
    KR_ZIP(zip_discard)(z);
    throw YearEndError("Couldn't write the year-end package.");
  }
}

std::mutex& build_mutex() {
  // A static local is set up on first use, and the language makes that safe between threads.
  static std::mutex mu;
  return mu;
}

}  // namespace

Package::~Package() {
  if (fd_ >= 0) ::close(fd_);
}

Package::Package(Package&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), name_(std::move(other.name_)) {}

int64_t Package::read_at(uint64_t offset, char* buf, size_t max) const {
  if (offset >= size_) return 0;
  const ssize_t n = ::pread(fd_, buf, max, static_cast<off_t>(offset));
  return n < 0 ? -1 : static_cast<int64_t>(n);
}

Package build(db::Connection& conn, const std::string& start, const std::string& end, const std::string& label) {
  std::string shown = label;
  for (char& ch : shown)
    if (ch == ' ') ch = '-';
  std::string name = exporter::file_prefix(conn) + "_year-end_" + shown + ".zip";

  std::lock_guard<std::mutex> one_at_a_time(build_mutex());
  paths::ensure_data_dir();
  PrivateDir dir(paths::data_dir());
  const fs::path zpath = dir.path() / "package.zip";
  const std::vector<std::pair<std::string, std::string>> parts{{"read-me.txt", read_me(start, end, label)}};
  write_zip(zpath, parts);
  // Opened only after write_zip has closed the archive, when the file is complete.
  const int fd = ::open(zpath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw YearEndError("Couldn't read back the year-end package.");
  ::fchmod(fd, 0600);
  // Unlinked now: the open descriptor is the only way to it from here on.
  ::unlink(zpath.c_str());
  struct stat st {};
  // No object owns the descriptor until the Package is made, so this path has to close it by hand.
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    throw YearEndError("Couldn't read back the year-end package.");
  }
  return Package(fd, static_cast<uint64_t>(st.st_size), std::move(name));
}

}  // namespace kr::yearend
