/*
 * Collects the tool's commands in a registry and runs the one named on the command line. Each
 * Registration adds a Handler under its group; main finds the group by argv[1] and the handler by
 * argv[2], then passes on the arguments from the verb onwards. Help requests and unknown names are
 * answered before the paths are loaded or a command runs. The command's result becomes the exit
 * status: 2 also prints the usage, and an exception prints its text and gives 1.
 */
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

#include "core/error.h"
#include "dev.h"
#include "paths/paths.h"

namespace kr::dev {

namespace {
// One group may have several handlers, each with its own verbs and usage text.
struct Handler {
  std::vector<std::string> verbs;
  std::string usage;
  Command cmd;
};
std::map<std::string, std::vector<Handler>>& registry() {
  // Built on the first call, so a Registration that runs before main finds the map ready whatever
  // order the source files are initialised in. Being sorted, the map also lists the groups by name
  // in the help.
  static std::map<std::string, std::vector<Handler>> r;
  return r;
}

// Prints each line of `usage` after `lead`, the first after `first`.
void print_usage(std::ostream& out, const std::string& first, const std::string& lead, const std::string& usage) {
  std::istringstream lines(usage);
  std::string line;
  bool at_first = true;
  while (std::getline(lines, line)) {
    out << (at_first ? first : lead) << line << "\n";
    at_first = false;
  }
}
}  // namespace

Registration::Registration(const std::string& group, const std::vector<std::string>& verbs, const std::string& usage,
                           Command cmd) {
  auto& handlers = registry()[group];
  for (const auto& verb : verbs) {
    // A verb may belong to one handler per group. The search in main doesn't stop at its first
    // match, so without this abort the handler added last would silently win.
    for (const auto& h : handlers) {
      if (std::find(h.verbs.begin(), h.verbs.end(), verb) != h.verbs.end()) {
        std::cerr << "kestrum-dev: '" << group << " " << verb << "' is added twice\n";
        std::abort();
      }
    }
  }
  handlers.push_back(Handler{verbs, usage, std::move(cmd)});
}

}  // namespace kr::dev

int main(int argc, char** argv) {
  auto& reg = kr::dev::registry();
  const std::string first = argc < 2 ? "" : argv[1];
  if (argc < 2 || first == "--help" || first == "-h") {
    std::cout << "usage: kestrum-dev MODULE VERB ARGS...\n";
    for (const auto& [group, handlers] : reg) {
      std::cout << "\n" << group << "\n";
      for (const auto& h : handlers) kr::dev::print_usage(std::cout, "  ", "  ", h.usage);
    }
    return argc < 2 ? 2 : 0;
  }
  auto group = reg.find(first);
  if (group == reg.end()) {
    std::cerr << "kestrum-dev: unknown module '" << first << "'\n";
    return 2;
  }
  const std::string prefix = "kestrum-dev " + first + " ";
  auto asks_help = [](const std::string& a) { return a == "--help" || a == "-h"; };
  if (argc >= 3 && asks_help(argv[2])) {
    bool first_line = true;
    for (const auto& h : group->second) {
      // The seven spaces are as wide as "usage: ", which keeps the lines under each other.
      kr::dev::print_usage(std::cout, (first_line ? "usage: " : "       ") + prefix, "       " + prefix, h.usage);
      first_line = false;
    }
    return 0;
  }
  const kr::dev::Handler* handler = nullptr;
  if (argc >= 3) {
    for (const auto& h : group->second)
      if (std::find(h.verbs.begin(), h.verbs.end(), argv[2]) != h.verbs.end()) handler = &h;
  }
  if (!handler) {
    bool first_line = true;
    for (const auto& h : group->second) {
      kr::dev::print_usage(std::cerr, (first_line ? "usage: " : "       ") + prefix, "       " + prefix, h.usage);
      first_line = false;
    }
    return 2;
  }
  // A verb asked for its help prints its usage and does nothing else: no
  // folder named "--help" is ever made.
  for (int i = 3; i < argc; ++i)
    if (asks_help(argv[i])) {
      kr::dev::print_usage(std::cout, "usage: " + prefix, "       " + prefix, handler->usage);
      return 0;
    }
  kr::paths::load();
  try {
    // A handler was found, so argc is at least 3 and a[0] is the verb.
    int rc = handler->cmd(std::vector<std::string>(argv + 2, argv + argc));
    if (rc == 2) kr::dev::print_usage(std::cerr, "usage: " + prefix, "       " + prefix, handler->usage);
    return rc;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
