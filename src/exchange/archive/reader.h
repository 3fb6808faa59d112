// kr::archive: reading a zip archive in place, member by member.
//
// libzip (opened at run time) reads the central directory once; members are
// named by their index in its order. A member's stream stops at the size the
// directory declares for it: a member that unpacks to more, a damaged stream
// or a bad checksum is a ReadError, never silently short or long. Nothing is
// ever unpacked to disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"

typedef struct zip zip_t;
typedef struct zip_file zip_file_t;

namespace kr::archive {

// A member that can't be read (encrypted, damaged, a bad checksum, an
// unsupported method), with libzip's reason or ours.
class ReadError : public kr::Error {
 public:
  using kr::Error::Error;
};

// The bytes are no zip archive at all.
class NotAZip : public ReadError {
 public:
  NotAZip() : ReadError("it isn't a zip archive") {}
};

struct Member {
  std::string name;
  uint64_t size = 0;  // unpacked, as the directory declares it
};

// One open archive, closed when it goes.
class Reader {
 public:
  // A file on disk. Anything shorter than an end-of-directory record, or not
  // a zip: NotAZip. A path that can't be opened (missing, a folder, no
  // permission): std::filesystem::filesystem_error.
  explicit Reader(const std::filesystem::path& file);
  // Bytes in memory, which must outlive the reader. Not a zip: NotAZip.
  static Reader of_bytes(std::string_view bytes);
  ~Reader();
  Reader(Reader&& other) noexcept : za_(other.za_) { other.za_ = nullptr; }
  Reader& operator=(Reader&&) = delete;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Members in the central directory's order, folder entries included.
  int64_t count() const;
  Member member(int64_t index) const;
  // The first member called `name`, if there is one.
  std::optional<int64_t> find(const std::string& name) const;
  // Each member name to the last member of that name: an archive may hold a
  // name twice, and the later member is the one that counts.
  std::unordered_map<std::string, int64_t> last_of_names() const;
  zip_t* get() const { return za_; }

 private:
  Reader() = default;
  zip_t* za_ = nullptr;
};

// One member unpacked as it is read.
class EntryStream {
 public:
  EntryStream(const Reader& a, int64_t index);
  ~EntryStream();
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;
  // Fills up to `len` bytes; 0 at the end. Throws ReadError.
  size_t read(char* buf, size_t len);
  uint64_t declared() const { return declared_; }

 private:
  zip_file_t* zf_ = nullptr;
  uint64_t declared_ = 0;
  uint64_t got_ = 0;
};

// The whole member, read through an EntryStream (so within its declared size).
std::string read_member(const Reader& a, int64_t index);

}  // namespace kr::archive
