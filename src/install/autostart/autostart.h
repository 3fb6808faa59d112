// The program's own entry in the signed-in user's list of programs started at
// sign-in, so that the desktop program starts hidden (--background) whenever
// the owner signs in. On Windows it is a value under the user's Run key; on a
// Mac a launch agent file in the user's LaunchAgents folder (RunAtLoad only,
// never KeepAlive, so a copy the owner stops stays stopped). Any other system
// has no entry, and asking for one answers a sentence saying why.
//
// Environment, read at each call (the first three count only when non-empty):
//   KR_NO_STARTUP_ENTRY  the entry is never offered on this computer
//   KR_AUTOSTART_DIR     keep the launch agent file here and never run launchctl
//   KR_DATA_DIR          passed on to the entry as --data-dir, made absolute
//   XPC_SERVICE_NAME     equals PLIST_LABEL in the copy the launch agent started
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/autostart_registry.h"

namespace kr::autostart {

inline constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* VALUE_NAME = "Kestrum";
inline constexpr const char* PLIST_LABEL = "com.kestrum.app";
inline constexpr const char* LAUNCHCTL = "/bin/launchctl";

// A refusal by the system, with the text to show; std::system_error is the other kind.
class AutostartError : public kr::Error {
 public:
  using kr::Error::Error;
};

// Where the owner finds the system's own list of sign-in items.
std::string startup_list();

// Where the entry lives. Errors of set and del reach the caller.
class Backend {
 public:
  virtual ~Backend() = default;
  // The command the entry holds, or nothing when there is no entry.
  virtual std::optional<std::string> get() = 0;
  // Creates or replaces the entry.
  virtual void set(const std::string& command) = 0;
  // Removes the entry; one already absent is no error.
  virtual void del() = 0;
};

// The value VALUE_NAME under HKEY_CURRENT_USER\RUN_KEY.
class Registry : public Backend {
 public:
  explicit Registry(platform::RegistryApi& api) : api_(api) {}
  std::optional<std::string> get() override;
  void set(const std::string& command) override;
  void del() override;

 private:
  platform::RegistryApi& api_;
};

// The launch agent file of plist_path().
class LaunchAgent : public Backend {
 public:
  explicit LaunchAgent(std::string launchctl = LAUNCHCTL, std::chrono::milliseconds limit = std::chrono::seconds(15))
      : launchctl_(std::move(launchctl)), limit_(limit) {}
  std::optional<std::string> get() override;
  // Writes the file from command_args(); launchd reads it at the next sign-in.
  void set(const std::string& command) override;
  // Removes the file, then unloads the agent's job unless this process is it.
  void del() override;
  // Runs launchctl with `args` within the time limit; every failure is ignored.
  // Does nothing when KR_AUTOSTART_DIR is set.
  void launchctl(const std::vector<std::string>& args) const;

 private:
  std::string launchctl_;
  std::chrono::milliseconds limit_;
};

// The backend in use: a LaunchAgent on a Mac, else a Registry, chosen on first use.
std::shared_ptr<Backend> backend();
// Replaces the backend; nullptr chooses again for the system in force.
void set_backend(std::shared_ptr<Backend> b);

bool supported();
// True when the entry can be had and exists, whatever command it holds.
bool enabled();
// Nothing when the entry was written, else one sentence for the owner.
std::optional<std::string> enable();
// Nothing when the entry is gone, else one sentence for the owner. Where the
// entry can't be had, an entry left from earlier is still removed, or the
// sentence says where to remove it by hand.
std::optional<std::string> disable();

// What the system should run: the program, "--background", and
// "--data-dir <absolute folder>" when KR_DATA_DIR is set.
std::vector<std::string> command_args();
// The same as one Windows command line: every element quoted except options
// ("--" and no space).
std::string command();
// The launch agent file: in home's Library/LaunchAgents when home is given,
// else KR_AUTOSTART_DIR, else the user's own Library/LaunchAgents.
std::string plist_path(const std::optional<std::string>& home = std::nullopt);
// The property list (XML, version 1.0) with keys Label, ProgramArguments, RunAtLoad.
std::string plist_text(const std::vector<std::string>& args);

}  // namespace kr::autostart
