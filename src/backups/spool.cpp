/*
 * Keeps a stream of bytes in memory blocks until it would pass a threshold, then in an unnamed
 * file, and builds full backups in such spools. A negative fd_ means memory, and the move to disk
 * goes one way. write and read share one position, so a filled spool must be rewound before it is
 * read, while read_at takes its own offset. full_archive writes the plain archive into one spool
 * and, given a lock, streams it into a second.
 */
#include "backups/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "backup_lock/format.h"
#include "backups/backups.h"
#include "backups/full_backup.h"

namespace kr::backups {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

int unnamed_file(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
#ifdef O_TMPFILE
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // These errors can mean that unnamed files aren't supported here, so a named one is tried below;
  // others, such as a full disk, are thrown.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) fail("can't make a spool file");
#endif
  std::string tmpl = (folder / "_spool_XXXXXX").string();
  // The name is removed right after this, so the file lasts only until its descriptor is closed.
  int made = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (made < 0) fail("can't make a spool file");
  ::unlink(tmpl.c_str());
  ::fchmod(made, 0600);
  return made;
}

}  // namespace

Spool::Spool(uint64_t threshold, std::filesystem::path folder) : threshold_(threshold), folder_(std::move(folder)) {}

Spool::~Spool() { close(); }

void Spool::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<std::string>().swap(blocks_);
  closed_ = true;
}

// Splits the bytes at block borders, adding zero-filled blocks as needed: BLOCK + 1 bytes from
// offset 0 go in as BLOCK, then 1.
void Spool::mem_write(uint64_t at, const char* data, size_t n) {
  while (n > 0) {
    const size_t b = static_cast<size_t>(at / BLOCK), off = static_cast<size_t>(at % BLOCK);
    while (blocks_.size() <= b) blocks_.emplace_back(BLOCK, '\0');
    const size_t k = std::min(n, BLOCK - off);
    std::memcpy(blocks_[b].data() + off, data, k);
    at += k;
    data += k;
    n -= k;
  }
}

// Doesn't check the range; read_at cuts it to size_ first.
size_t Spool::mem_read(uint64_t at, char* buf, size_t n) const {
  size_t done = 0;
  while (done < n) {
    const size_t b = static_cast<size_t>(at / BLOCK), off = static_cast<size_t>(at % BLOCK);
    const size_t k = std::min(n - done, BLOCK - off);
    std::memcpy(buf + done, blocks_[b].data() + off, k);
    at += k;
    done += k;
  }
  return done;
}

void Spool::move_to_disk() {
  int fd = unnamed_file(folder_);
  uint64_t at = 0;
  while (at < size_) {
    const size_t b = static_cast<size_t>(at / BLOCK), off = static_cast<size_t>(at % BLOCK);
    const size_t k = static_cast<size_t>(std::min<uint64_t>(size_ - at, BLOCK - off));
    ssize_t w = ::pwrite(fd, blocks_[b].data() + off, k, static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so it is saved first. The members are still as before, with the
      // bytes in memory.
      int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "can't write the spool file");
    }
    at += static_cast<uint64_t>(w);
  }
  fd_ = fd;
  std::vector<std::string>().swap(blocks_);
}

void Spool::write(const char* data, size_t n) {
  if (closed_) throw std::logic_error("the spool is closed");
  // Reaching the threshold exactly stays in memory: with a threshold of 100, 60 bytes plus 40
  // stay, plus 41 move.
  if (fd_ < 0 && pos_ + n > threshold_) move_to_disk();
  if (fd_ < 0) {
    mem_write(pos_, data, n);
  } else {
    while (n > 0) {
      ssize_t w = ::pwrite(fd_, data, n, static_cast<off_t>(pos_));
      if (w < 0) {
        if (errno == EINTR) continue;
        fail("can't write the spool file");
      }
      data += w;
      n -= static_cast<size_t>(w);
      // pwrite may take fewer bytes than asked. Advancing piece by piece keeps the position and
      // size true to what was written if a later piece fails.
      pos_ += static_cast<uint64_t>(w);
      size_ = std::max(size_, pos_);
    }
    return;
  }
  pos_ += n;
  size_ = std::max(size_, pos_);
}

size_t Spool::read_at(uint64_t offset, char* buf, size_t max) const {
  if (offset >= size_ || max == 0) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(max, size_ - offset));
  if (fd_ < 0) {
    return mem_read(offset, buf, n);
  }
  while (true) {
    ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(offset));
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) fail("can't read the spool file");
  }
}

size_t Spool::read(char* buf, size_t max) {
  size_t n = read_at(pos_, buf, max);
  pos_ += n;
  return n;
}

std::unique_ptr<Spool> full_archive(const std::optional<backup_lock::Lock>& lock, bool sign_ins) {
  auto plain = std::make_unique<Spool>(SPOOL_IN_MEMORY, backup_dir());
  try {
    write_archive(*plain, sign_ins);
  } catch (...) {
    plain->close();
    throw;
  }
  plain->seek(0);
  if (!backup_lock::present(lock)) return plain;
  auto locked = std::make_unique<Spool>(SPOOL_IN_MEMORY, backup_dir());
  try {
    backup_lock::lock_stream([&](char* buf, size_t n) { return plain->read(buf, n); },
                             [&](const char* data, size_t n) { locked->write(data, n); }, *lock);
  } catch (...) {
    locked->close();
    plain->close();
    throw;
  }
  plain->close();
  locked->seek(0);
  return locked;
}

}  // namespace kr::backups
