#include <iostream>
#include <map>

#include "core/error.h"
#include "dev.h"
#include "paths/paths.h"

namespace kr::dev {

namespace {
struct Entry {
  std::string help;
  Command cmd;
};
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}
}  // namespace

Registration::Registration(const std::string& name, const std::string& help, Command cmd) {
  registry()[name] = Entry{help, std::move(cmd)};
}

}  // namespace kr::dev

int main(int argc, char** argv) {
  auto& reg = kr::dev::registry();
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::cout << "usage: kestrum-dev AREA ARGS...\n\nareas:\n";
    for (const auto& [name, e] : reg) std::cout << "  " << name << "  " << e.help << "\n";
    return argc < 2 ? 2 : 0;
  }
  auto it = reg.find(argv[1]);
  if (it == reg.end()) {
    std::cerr << "kestrum-dev: unknown area '" << argv[1] << "'\n";
    return 2;
  }
  kr::paths::load();
  try {
    return it->second.cmd(std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
