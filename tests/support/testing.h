// Helpers shared by the test programs.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kr::testing {

namespace fs = std::filesystem;

// A fresh temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A temporary folder of this test program's own, made at the first call and
// removed when the program ends: unlike the system's temporary folder, no
// other program running at the same time writes to it.
const fs::path& own_temp();

// A fresh data folder for one test: KR_DATA_DIR and the document folders
// point into a temporary folder and paths are worked out again; the old
// environment comes back when the object goes.
class DataDir {
 public:
  DataDir();
  ~DataDir();
  const fs::path& path() const { return dir_.path(); }
  fs::path data() const { return dir_.path() / "data"; }

 private:
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Sets an environment variable for the lifetime of the object.
class EnvVar {
 public:
  EnvVar(const std::string& name, const std::optional<std::string>& value);
  ~EnvVar();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

int free_port();
// A TCP socket listening on 127.0.0.1 at a free port, for fake peers that
// speak something other than HTTP; sets `port`. The caller closes it.
int listen_loopback(int& port);

// Noon local time of a day, for pinning the clock (kr::clock::Pin).
std::chrono::system_clock::time_point local_noon(int year, int month, int day);
// The moment `unix_seconds` after 1970, for pinning the clock.
std::chrono::system_clock::time_point at(int64_t unix_seconds);

// A small HTTP server on 127.0.0.1 for fake peers (stores, mail, lab links):
// register handlers on server(), then start(). Records every request.
class PeerServer {
 public:
  PeerServer();
  ~PeerServer();
  httplib::Server& server() { return server_; }
  void start();
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& path = "") const;
  struct Seen {
    std::string method, path, body;
    httplib::Headers headers;
    httplib::Params params;
  };
  std::vector<Seen> requests();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// Writes `text` to `path`, creating parent folders.
void write_file(const fs::path& path, const std::string& text);

// A resident-memory figure of this process from /proc/self/status ("VmRSS:",
// "VmHWM:"), in KiB; 0 when the system doesn't give it.
long own_memory_kib(const char* key);
// How far this process's peak resident memory rose above what it held when
// `fn` started, in KiB (the peak is reset first).
long peak_growth_kib(const std::function<void()>& fn);
std::string read_file(const fs::path& path);

// Runs a command through /bin/sh; returns its exit status and standard output.
struct RunResult {
  int status = -1;
  std::string out;
};
RunResult run(const std::string& command, const std::string& stdin_text = "");

// Switches the C library's locale to German (a decimal comma, "." between
// thousands), as a desktop's window toolkit would, and back to "C" when the
// object goes. The locale is made with localedef in a temporary folder when
// the system lacks it; ok() is false when it can't be had at all.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale();
  ~DecimalCommaLocale();
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace kr::testing
