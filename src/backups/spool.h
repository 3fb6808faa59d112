// A file of bytes that lives in memory while small and moves to an
// unnamed file once it grows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup_lock/backup_lock.h"
#include "exchange/archive/zip_writer.h"

namespace kr::backups {

// The most a download's spool holds in memory.
inline constexpr uint64_t SPOOL_IN_MEMORY = 16777216;

// Readable and writable at any position. Up to `threshold` bytes it keeps
// its content in memory; a write that takes it past that moves everything
// into a file in `folder` (made when missing) that has no name (O_TMPFILE,
// else created owner-only and removed at once), so nothing is ever left
// behind. Closing (or destroying) it frees the memory or the file.
class Spool : public archive::ByteSink {
 public:
  Spool(uint64_t threshold, std::filesystem::path folder);
  ~Spool() override;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  void write(const char* data, size_t n) override;
  uint64_t tell() const override { return pos_; }
  void seek(uint64_t offset) override { pos_ = offset; }
  // Reads from the current position; returns how many bytes it read.
  size_t read(char* buf, size_t max);
  // Reads at `offset` without moving the position or waiting on anything
  // but the file; 0 at the end. Safe from another thread once writing is
  // done.
  size_t read_at(uint64_t offset, char* buf, size_t max) const;
  uint64_t size() const { return size_; }
  bool on_disk() const { return fd_ >= 0; }
  void close();

 private:
  void move_to_disk();
  // In memory the content is kept in blocks of a mebibyte: a single buffer
  // grown by doubling held its old and new copies at once, half as much
  // again as the spool may keep.
  void mem_write(uint64_t at, const char* data, size_t n);
  size_t mem_read(uint64_t at, char* buf, size_t n) const;
  static constexpr size_t BLOCK = 1 << 20;
  uint64_t threshold_;
  std::filesystem::path folder_;
  std::vector<std::string> blocks_;
  int fd_ = -1;
  uint64_t pos_ = 0, size_ = 0;
  bool closed_ = false;
};

// The full backup as an open spool at its start, ready to be streamed;
// without `sign_ins` a Manager's copy. With the backup password's lock
// record (an empty one counts as none) the spool holds the locked file
// instead: the plain zip is written into a second spool, locked from it,
// and closed before this returns, so the two are held together only while
// locking. On an error every spool made is closed and the error passed on.
std::unique_ptr<Spool> full_archive(const std::optional<backup_lock::Lock>& lock = std::nullopt, bool sign_ins = true);

}  // namespace kr::backups
