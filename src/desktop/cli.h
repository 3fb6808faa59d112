// The command line of `kestrum`, parsed as the desktop start-up expects it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kr::desktop {

struct Options {
  std::optional<int> port;              // --port: pin the port
  bool browser = false;                 // --browser
  bool no_open = false;                 // --no-open
  std::optional<std::string> data_dir;  // --data-dir
  std::optional<long> after_update;     // --after-update PID
  bool background = false;              // --background
  bool help = false;                    // --help / -h: help printed, exit 0
  bool version = false;                 // --version
};

// What parsing ended with: options, or an exit with a status and the text to
// print (usage errors go to standard error with status 2, help to standard
// output with status 0).
struct Parsed {
  Options options;
  std::optional<int> exit_status;
  std::string output;
};

Parsed parse_args(const std::vector<std::string>& args, const std::string& prog = "kestrum");
std::string usage(const std::string& prog = "kestrum");

}  // namespace kr::desktop
