// kestrum-dev: runs the program's library functions from the command line as
// `kestrum-dev MODULE VERB ARGS...`, one group of verbs per module. Each file
// adds its verbs with KR_DEV_COMMAND; several files may add to one group.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kr::dev {

// A subcommand gets the arguments from its verb on and returns the exit
// status; 2 means the arguments were wrong, and its usage is shown.
using Command = std::function<int(const std::vector<std::string>&)>;

struct Registration {
  // `usage` holds one line per way of calling, each starting with its verb.
  Registration(const std::string& group, const std::vector<std::string>& verbs, const std::string& usage, Command cmd);
};

}  // namespace kr::dev

#define KR_DEV_CONCAT2(a, b) a##b
#define KR_DEV_CONCAT(a, b) KR_DEV_CONCAT2(a, b)
// KR_DEV_COMMAND("calc", usage, fn, "verb", "other-verb", ...)
#define KR_DEV_COMMAND(group, usage, fn, ...) \
  static ::kr::dev::Registration KR_DEV_CONCAT(kr_dev_reg_, __LINE__)(group, {__VA_ARGS__}, usage, fn)
