// kr::archive: the program's zip writer.
//
// Entries are written one after another into a seekable sink: each local
// header first, the deflated bytes (zlib level 6) streamed through a small
// buffer, then a seek back to fill in the CRC and the sizes, so neither a
// whole file nor a temporary file of the writer's own is ever needed. Zip64
// records are written where a size, an offset or the entry count needs
// them; names that are not plain ASCII are flagged as UTF-8; times outside
// what the format holds (1980 to 2107) are clamped; Unix modes are kept.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kr::archive {

// A zip that can't be written: the sink refused, a file couldn't be read.
class ZipError : public kr::Error {
 public:
  using kr::Error::Error;
};

// Where the zip's bytes go. Write errors are the sink's own exceptions.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(const char* data, size_t n) = 0;
  virtual uint64_t tell() const = 0;
  virtual void seek(uint64_t offset) = 0;
};

// A sink over an open file descriptor, from its current position; the
// descriptor stays the caller's. Errors are std::system_error.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd);
  void write(const char* data, size_t n) override;
  uint64_t tell() const override { return pos_; }
  void seek(uint64_t offset) override;

 private:
  int fd_;
  uint64_t pos_;
};

// A sink that builds the zip in memory; take() hands its bytes over.
class MemorySink : public ByteSink {
 public:
  void write(const char* data, size_t n) override;
  uint64_t tell() const override { return pos_; }
  void seek(uint64_t offset) override;
  // Room for `n` bytes up front, so a zip whose size is known roughly
  // isn't copied as it grows.
  void reserve(size_t n) { bytes_.reserve(n); }
  std::string take() && { return std::move(bytes_); }

 private:
  std::string bytes_;
  uint64_t pos_ = 0;
};

// How an entry's bytes are kept: deflated, or stored as they are (for
// files already compressed, where deflating again gains nothing).
enum class Method { Deflate, Store };

class ZipWriter {
 public:
  explicit ZipWriter(ByteSink& sink);
  // Adds the file at `path` (read as it is streamed) under `name`, with its
  // modification time and mode. The name is the entry's relative name with
  // "/" between folders.
  void add_file(const std::string& name, const std::filesystem::path& path, Method method = Method::Deflate);
  // Adds `data` under `name`, stamped `when` (local time), mode 0644.
  void add_bytes(const std::string& name, std::string_view data, std::time_t when, Method method = Method::Deflate);
  // Writes the central directory; no entry may follow.
  void finish();
  size_t entries() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    uint16_t flags = 0, method = 8, dos_time = 0, dos_date = 0;
    uint32_t crc = 0, mode = 0;
    uint64_t comp = 0, size = 0, offset = 0;
    bool zip64_local = false;
  };
  template <class Feed>
  void add(const std::string& name, std::time_t when, uint32_t mode, uint64_t size_hint, Method method, Feed&& feed);
  ByteSink& sink_;
  std::vector<Entry> entries_;
  bool finished_ = false;
};

// The DOS date and time of a local moment, clamped to 1980-01-01 00:00:00
// .. 2107-12-31 23:59:58 (two-second steps): {time, date}.
std::pair<uint16_t, uint16_t> dos_time(std::time_t when);

}  // namespace kr::archive
