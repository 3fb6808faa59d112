#include "core/log.h"

#include <cxxabi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <typeinfo>

#include "core/clock.h"
#include "core/text.h"

namespace kr::log {

namespace {

struct Sink {
  std::mutex mu;
  std::FILE* file = nullptr;
  std::filesystem::path path;
  bool to_stdout = true;
  size_t max_bytes = 0;
  int backups = 3;
};

Sink& sink() {
  static Sink s;
  return s;
}

const char* level_name(Level l) {
  switch (l) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warning:
      return "WARNING";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

std::string stamp() {
  clock::Local l = clock::to_local(clock::now());
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s %02d:%02d:%02d,%03d", clock::iso(l.day).c_str(), l.hour, l.minute, l.second,
                l.millis);
  return buf;
}

// Rolls kestrum.log -> .1 -> .2 -> .3: each backup moves up one number, the
// one numbered `backups` is overwritten, and writing goes on in a fresh
// kestrum.log (with no backups kept, in the same file).
void rollover(Sink& s) {
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  std::error_code ec;
  for (int i = s.backups - 1; i >= 1; --i) {
    auto from = s.path.string() + "." + std::to_string(i);
    auto to = s.path.string() + "." + std::to_string(i + 1);
    if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, to, ec);
  }
  if (s.backups > 0) std::filesystem::rename(s.path, s.path.string() + ".1", ec);
  s.file = std::fopen(s.path.c_str(), "ab");
}

// Whether standard output leads somewhere: a terminal, a pipe or socket, or
// a file. A program started without one (closed or invalid) has nowhere to
// echo to.
bool has_stdout() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode);
}

}  // namespace

void setup(const std::filesystem::path& file, bool to_stdout, size_t max_bytes, int backups) {
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  // Asked with no log file open: with standard output closed, the log file
  // would take its number and look like one.
  s.to_stdout = to_stdout && has_stdout();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  s.path = file;
  s.file = std::fopen(file.c_str(), "ab");
  s.max_bytes = max_bytes;
  s.backups = backups;
}

void shutdown() {
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
}

void write(Level level, const std::string& message) {
  std::string line = stamp() + " " + level_name(level) + " " + message + "\n";
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.file) {
    if (s.max_bytes > 0) {
      long pos = std::ftell(s.file);
      if (pos >= 0 && static_cast<size_t>(pos) + line.size() >= s.max_bytes) rollover(s);
    }
    if (s.file) {
      std::fwrite(line.data(), 1, line.size(), s.file);
      std::fflush(s.file);
    }
    if (s.to_stdout) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void exception(const std::string& message, const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string kind = (status == 0 && name) ? name : typeid(e).name();
  std::free(name);
  write(Level::Error, message + "\n" + kind + ": " + e.what());
}

std::string kind(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string k = (status == 0 && name) ? name : typeid(e).name();
  std::free(name);
  // A nested-exception wrapper is named after what it wraps.
  if (auto lt = k.find('<'); lt != std::string::npos) k = k.substr(lt + 1, k.rfind('>') - lt - 1);
  if (auto colons = k.rfind("::"); colons != std::string::npos) k = k.substr(colons + 2);
  return k;
}

std::string repr(const std::exception& e) { return kind(e) + "(" + text::repr(e.what()) + ")"; }

}  // namespace kr::log
