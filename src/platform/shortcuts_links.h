// The shell's shortcut files (Windows shell links): where the signed-in
// user's Start menu Programs folder and desktop are, and making and reading
// one link. Failures throw std::system_error with a text for the owner.
#pragma once

#include <string>
#include <vector>

namespace kr::platform {

class Links {
 public:
  virtual ~Links() = default;
  // This user's Start menu Programs folder and desktop, in that order.
  virtual std::vector<std::string> places() = 0;
  // Makes (or makes again) the link at `link` opening `exe` in `start_in`.
  virtual void make(const std::string& link, const std::string& exe, const std::string& start_in) = 0;
  virtual std::string target(const std::string& link) = 0;
  virtual std::string start_in(const std::string& link) = 0;
};

// This computer's shell links. Where there are none, there are no places and
// making or reading a link is refused.
Links& links();

}  // namespace kr::platform
