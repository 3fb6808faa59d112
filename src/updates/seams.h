// What tests change of the updates module while it runs, and nothing else
// does: the shipped program never calls these. Each holds for the life of
// the object that sets it, on every thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kr::updates::seams {

// This copy's build stamp as `current` reports it (nothing: a copy without
// one), in place of the resources' BUILD.txt; the stamp pinned before comes
// back when it goes.
class PinStamp {
 public:
  explicit PinStamp(std::optional<std::string> stamp);
  ~PinStamp();
  PinStamp(const PinStamp&) = delete;
  PinStamp& operator=(const PinStamp&) = delete;

 private:
  std::optional<std::optional<std::string>> before_;
};

// A rename the swap makes fails with the system's "Permission denied" when
// `fails(from, to)` says so.
class FailRename {
 public:
  explicit FailRename(std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> fails);
  ~FailRename();
  FailRename(const FailRename&) = delete;
  FailRename& operator=(const FailRename&) = delete;
};

// The install's way in for tests on a system that never installs:
// `can_install` answers true, and the swap works in `folder` instead of
// the running program's own.
class AllowInstall {
 public:
  explicit AllowInstall(std::filesystem::path folder);
  ~AllowInstall();
  AllowInstall(const AllowInstall&) = delete;
  AllowInstall& operator=(const AllowInstall&) = delete;
};

// The state the seams above set, for the module's own code.
std::optional<std::optional<std::string>> pinned_stamp();
bool rename_fails(const std::filesystem::path& from, const std::filesystem::path& to);
std::optional<std::filesystem::path> install_folder();

}  // namespace kr::updates::seams
