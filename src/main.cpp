// kestrum: the program's entry point.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "desktop/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = kr::desktop::parse_args(args);
  // A set exit_status means the parser has already decided that the run ends here, with its text
  // going to stdout for 0 and to stderr otherwise.
  if (parsed.exit_status) {
    (*parsed.exit_status == 0 ? std::cout : std::cerr) << parsed.output;
    return *parsed.exit_status;
  }
  const auto& opt = parsed.options;
  if (opt.version) {
    std::cout << kr::paths::PROGRAM_NAME << " " << KR_VERSION << "\n";
    return 0;
  }
  // Put in the environment before paths::load() runs; the 1 replaces a value already there.
  if (opt.data_dir && !opt.data_dir->empty()) {
    ::setenv("KR_DATA_DIR", opt.data_dir->c_str(), 1);
  }
  kr::paths::load();
  try {
    kr::paths::ensure_dirs();
  } catch (const std::exception& e) {
    std::cerr << "Kestrum can't create its data folder: " << e.what() << "\n";
    return 1;
  }
  // Logging starts only after the folders exist, which is why a failure to create them is written
  // to stderr instead.
  kr::log::setup(kr::paths::log_path());
  kr::log::info("Kestrum " KR_VERSION " starting; data folder " + kr::paths::data_dir().string());
  std::cout << "Data folder ready: " << kr::paths::data_dir().string() << "\n";
  return 0;
}
