// kestrum-dev: runs the program's library functions from the command line.
// Each area adds its subcommand from its own file with KR_DEV_COMMAND.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kr::dev {

// A subcommand gets the arguments after its name and returns the exit status.
using Command = std::function<int(const std::vector<std::string>&)>;

struct Registration {
  Registration(const std::string& name, const std::string& help, Command cmd);
};

}  // namespace kr::dev

#define KR_DEV_CONCAT2(a, b) a##b
#define KR_DEV_CONCAT(a, b) KR_DEV_CONCAT2(a, b)
#define KR_DEV_COMMAND(name, help, fn) \
  static ::kr::dev::Registration KR_DEV_CONCAT(kr_dev_reg_, __LINE__)(name, help, fn)
