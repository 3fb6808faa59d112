/*
 * Answers every registry call by throwing std::system_error with the key in its message. Reading
 * and deleting report a missing entry, so callers can treat them like a value that was never
 * written, while writing reports an unsupported operation.
 */
#include "platform/autostart_registry.h"

#include <system_error>

namespace kr::platform {

namespace {

// This system keeps no registry: reads find nothing, writes are refused.
class NoRegistry : public RegistryApi {
 public:
  std::string read_string(const std::string& key, const std::string&) override {
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), key);
  }
  void write_string(const std::string& key, const std::string&, const std::string&) override {
    throw std::system_error(std::make_error_code(std::errc::operation_not_supported), key);
  }
  void delete_value(const std::string& key, const std::string&) override {
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), key);
  }
};

}  // namespace

RegistryApi& registry() {
  static NoRegistry none;
  return none;
}

}  // namespace kr::platform
