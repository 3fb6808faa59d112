/*
 * Implements Links for a system without shell links: places() is empty, and making or reading a
 * link throws operation_not_supported with the link's path. links() hands every caller the same
 * stateless object, built on first use.
 */
#include "platform/shortcuts_links.h"

#include <system_error>

namespace kr::platform {

namespace {

// This system has no shell links.
class NoLinks : public Links {
 public:
  std::vector<std::string> places() override { return {}; }
  void make(const std::string& link, const std::string&, const std::string&) override { refuse(link); }
  std::string target(const std::string& link) override { refuse(link); }
  std::string start_in(const std::string& link) override { refuse(link); }

 private:
  [[noreturn]] static void refuse(const std::string& link) {
    throw std::system_error(std::make_error_code(std::errc::operation_not_supported), link);
  }
};

}  // namespace

Links& links() {
  static NoLinks none;
  return none;
}

}  // namespace kr::platform
