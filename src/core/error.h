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

// A number too big to work with (a conversion or sum overflowed). Pages
// answer it with "That number is too big." instead of the error page.
class NumberTooBig : public Error {
 public:
  explicit NumberTooBig(const std::string& message = "That number is too big.") : Error(message) {}
};

}  // namespace kr
