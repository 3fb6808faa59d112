// kr::Error: the base of every module's own error class. Its message is the
// plain-English text an operator reads (flashed on a page, shown in a dialog).
#pragma once

#include <stdexcept>
#include <string>

namespace kr {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  const std::string message() const { return what(); }
};

}  // namespace kr
