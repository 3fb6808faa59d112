// The signed-in user's part of the Windows registry (HKEY_CURRENT_USER), as
// far as the start-at-sign-in entry needs it.
//
// Failures throw std::system_error; a key or value that isn't there carries
// std::errc::no_such_file_or_directory (Windows' "file not found").
#pragma once

#include <string>

namespace kr::platform {

class RegistryApi {
 public:
  virtual ~RegistryApi() = default;
  // Opens `key` for reading and answers the string value `name`.
  virtual std::string read_string(const std::string& key, const std::string& name) = 0;
  // Creates `key` (or opens it) and writes `name` as a string value.
  virtual void write_string(const std::string& key, const std::string& name, const std::string& data) = 0;
  // Opens `key` with the right to set values and deletes the value `name`.
  virtual void delete_value(const std::string& key, const std::string& name) = 0;
};

// This computer's registry. Where there is none, nothing is found and every
// write is refused.
RegistryApi& registry();

}  // namespace kr::platform
