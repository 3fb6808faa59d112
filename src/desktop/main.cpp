// kestrum: the program's entry point.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/log.h"
#include "desktop/desktop.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = 1;
  try {
    status = kr::desktop::main(args);
  } catch (const std::exception& e) {
    // Before the log exists (the data folder or the log can't be made).
    std::fprintf(stderr, "%s\n", kr::desktop::describe(e).c_str());
    status = 1;
  }
  kr::log::shutdown();
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads that were let go at shut-down (a pass in mid-work, a browser
  // launcher being reaped) must not meet the static destructors.
  std::_Exit(status);
}
