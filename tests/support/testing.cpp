/*
 * Gives tests surroundings of their own and puts the process back afterwards. The folder,
 * environment and locale helpers make their change in the constructor and undo it in the
 * destructor, so nested ones must end in reverse order. DataDir builds on TempDir and reloads the
 * paths after each change of environment. PeerServer answers on a second thread, and a mutex
 * guards the list of requests that both threads use.
 */
#include "support/testing.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include "paths/paths.h"

namespace kr::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto p = fs::temp_directory_path() / ("kr-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
                                          "-" + std::to_string(rd() % 100000));
    std::error_code ec;
    // False also means that the name is already taken, so a folder left by another process is not
    // adopted; the next round tries a new name.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken write access away from the folder, and without it the entries inside
  // can't be removed. Errors go to `ec`, as a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

const fs::path& own_temp() {
  static TempDir dir;
  return dir.path();
}

namespace {
std::optional<std::string> getenv_opt(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}
void setenv_opt(const std::string& name, const std::optional<std::string>& v) {
  if (v)
    ::setenv(name.c_str(), v->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}
}  // namespace

DataDir::DataDir() {
  const char* vars[] = {"KR_DATA_DIR", "KR_COA_DIR", "KR_RECEIPT_DIR", "KR_PHOTO_DIR"};
  // Saved before the first setenv below; an unset variable is kept as nullopt, so that it is unset
  // again later and not left empty.
  for (const char* v : vars) saved_[v] = getenv_opt(v);
  ::setenv("KR_DATA_DIR", (dir_.path() / "data").c_str(), 1);
  ::setenv("KR_COA_DIR", (dir_.path() / "COAs").c_str(), 1);
  ::setenv("KR_RECEIPT_DIR", (dir_.path() / "Receipts").c_str(), 1);
  ::setenv("KR_PHOTO_DIR", (dir_.path() / "Packing photos").c_str(), 1);
  kr::paths::load();
  kr::paths::ensure_dirs();
}

DataDir::~DataDir() {
  // The environment comes back before load(), which would otherwise work out paths in the folder
  // that dir_ removes right after this body.
  for (const auto& [k, v] : saved_) setenv_opt(k, v);
  kr::paths::load();
}

EnvVar::EnvVar(const std::string& name, const std::optional<std::string>& value) : name_(name), old_(getenv_opt(name)) {
  setenv_opt(name, value);
}
EnvVar::~EnvVar() { setenv_opt(name_, old_); }

std::chrono::system_clock::time_point local_noon(int year, int month, int day) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: 5 March 2024 is 124, 2, 5. With tm_isdst at
  // -1, mktime works out itself whether summer time applies.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::chrono::system_clock::time_point at(int64_t unix_seconds) {
  return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(unix_seconds));
}

// Binds to port 0, reads back the number the system chose and closes the socket. Nothing holds the
// port after that, unlike with listen_loopback().
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 8);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

PeerServer::PeerServer() {
  // Recorded before the answer is written, so a client that has its answer
  // always finds its request in the list.
  server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(Seen{req.method, req.path, req.body, req.headers, req.params});
  });
}

PeerServer::~PeerServer() { stop(); }

void PeerServer::start() {
  // Bound before the thread starts, so port() and url() are right as soon as start() returns. The
  // wait below lasts at most 200 * 5 ms, one second.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  for (int i = 0; i < 200 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void PeerServer::stop() {
  // Makes a second stop() do nothing, so the destructor can follow an explicit call.
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::string PeerServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<PeerServer::Seen> PeerServer::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

long own_memory_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  const size_t n = std::strlen(key);
  // From "VmRSS:    5120 kB" stol skips the blanks and stops at the unit, giving 5120.
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n));
  return 0;
}

long peak_growth_kib(const std::function<void()>& fn) {
  // Writing 5 resets the peak (VmHWM) to the present resident size. The unnamed stream closes at
  // the end of the statement, so the reset is done before `before` is read.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = own_memory_kib("VmRSS:");
  fn();
  return own_memory_kib("VmHWM:") - before;
}

void write_file(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

RunResult run(const std::string& command, const std::string& stdin_text) {
  RunResult r;
  TempDir tmp;
  auto in = tmp / "stdin";
  write_file(in, stdin_text);
  // The brackets make the redirection cover the whole command, even one such as "a; b". Input
  // comes from a file because popen gives a pipe in one direction only.
  std::string full = "(" + command + ") < '" + in.string() + "'";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  int st = ::pclose(pipe);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

DecimalCommaLocale::DecimalCommaLocale() {
  const char* name = "de_DE.UTF-8";
  // What a window toolkit does at start-up: take the locale the environment names.
  ::setenv("LC_ALL", name, 1);
  if (!std::setlocale(LC_ALL, "")) {
    static TempDir dir;  // lives as long as the process: LOCPATH points into it
    // Static, so localedef runs at most once per process. Its success is judged by the file it
    // leaves, not by its exit status.
    static const bool made = [] {
      run("localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1");
      return fs::exists(dir / "de_DE.UTF-8" / "LC_NUMERIC");
    }();
    // Set each time, since the destructor unsets it while the made locale stays on disk.
    if (made) ::setenv("LOCPATH", dir.path().c_str(), 1);
    if (!made || !std::setlocale(LC_ALL, "")) return;
  }
  ok_ = std::string(std::localeconv()->decimal_point) == ",";
}

DecimalCommaLocale::~DecimalCommaLocale() {
  // Programs the later tests start must not inherit the made locale.
  ::unsetenv("LC_ALL");
  ::unsetenv("LOCPATH");
  std::setlocale(LC_ALL, "C");
}

}  // namespace kr::testing
