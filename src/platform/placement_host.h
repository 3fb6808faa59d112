// Facts about the computer and the running program that the installation
// code (placement, autostart, shortcuts) decides on.
//
// The answers come from the build and the operating system. A caller may
// pretend to be another system (a dry run, or a test that exercises the Mac
// or Windows branch on this machine); every fact not pretended keeps its
// real answer. Thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kr::platform {

enum class System { Other, Mac, Windows };

// The system this program runs on: a Mac when paths::on_mac() says so,
// Windows in a Windows build, otherwise Other (Linux, a NAS).
System system();
// True when this is the built program rather than a run from source files.
bool installed();
// The running program's own executable file, absolute (/proc/self/exe here).
std::filesystem::path running_exe();
// The mount flags of the file system holding `path`: true when it is mounted
// read-only, false when writable, nullopt when they can't be read (the path
// is gone, the call is refused).
std::optional<bool> mounted_read_only(const std::string& path);

struct Pretend {
  std::optional<System> system = std::nullopt;
  std::optional<bool> installed = std::nullopt;
  std::optional<std::filesystem::path> exe = std::nullopt;
  std::function<std::optional<bool>(const std::string&)> mount_flags = nullptr;
};
// Replaces the answers given in `p` until stop_pretending().
void pretend(Pretend p);
void stop_pretending();

}  // namespace kr::platform
