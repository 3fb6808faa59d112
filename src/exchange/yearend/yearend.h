// The year-end package the accountant downloads from the P&L page: one zip
// for a span of days.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "db/connection.h"

namespace kr::yearend {

class YearEndError : public kr::Error {
 public:
  using kr::Error::Error;
};

// A built package: an open file already removed from the folder (it goes
// when the descriptor is closed), its size and its download name.
class Package {
 public:
  Package(int fd, uint64_t size, std::string name) : fd_(fd), size_(size), name_(std::move(name)) {}
  ~Package();
  Package(Package&& other) noexcept;
  Package& operator=(Package&&) = delete;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  const std::string& name() const { return name_; }
  // Up to `max` bytes from `offset` on; 0 at the end, -1 on a failure.
  // Safe from any thread: it never moves a shared position.
  int64_t read_at(uint64_t offset, char* buf, size_t max) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string name_;
};

// The package of the days start..end (YYYY-MM-DD) named
// "<file prefix>_year-end_<label with blanks as ->.zip": the workbook of the
// period's figures and the receipt files behind it, read from one private
// copy of the database. Built in a private folder (0700) in the data folder
// that is removed on every path; the zip handed back is already unlinked.
// One build runs at a time in the process; a second one waits. A receipt
// whose file is gone never stops it; any other failure passes on.
Package build(db::Connection& conn, const std::string& start, const std::string& end, const std::string& label);

}  // namespace kr::yearend
