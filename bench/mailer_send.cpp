// The mail code on hostile input and on a large message, beside references
// in the same run:
//  - address boxes and the address checks on texts of 1 MB and 10 MB made of
//    runs of separators, of "a@", of dots and at signs: time per byte at the
//    two sizes (it should stay within 1.5 times), and is_address() on the
//    10 MB text beside a short address;
//  - a message with 20 MiB of attachments built and sent to a plain sink
//    server on 127.0.0.1, beside a bare base64 encoding of the same bytes
//    (goal: within 2 times), and the peak memory it adds over the
//    attachments' own size (goal: under 3 times, attachments included).
//
//   bench_mailer_send [rounds=7]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "db/connection.h"
#include "documents/mailer/account.h"
#include "documents/mailer/send.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

namespace mailer = kr::mailer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int rounds = 7;

struct Stats {
  double median, low, high;
};

// Seconds per call of `fn`, over `rounds` rounds.
Stats time_it(const std::function<void()>& fn, int reps = 1) {
  std::vector<double> t;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) fn();
    t.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / reps);
  }
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t.front(), t.back()};
}

void row(const std::string& name, const Stats& s, double bytes = 0) {
  std::printf("%-44s median %10.3f ms  [%.3f .. %.3f]", name.c_str(), s.median * 1e3, s.low * 1e3, s.high * 1e3);
  if (bytes > 0) std::printf("  %7.3f ns/byte", s.median * 1e9 / bytes);
  std::printf("\n");
}

std::string repeat(const std::string& unit, size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

// A plain SMTP server that takes every message and throws it away.
class Sink {
 public:
  Sink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        serve(c);
        ::close(c);
      }
    });
  }
  ~Sink() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  static void say(int c, const char* s) { ::send(c, s, std::strlen(s), MSG_NOSIGNAL); }
  static void serve(int c) {
    say(c, "220 sink\r\n");
    std::string in;
    bool data = false;
    char buf[1 << 16];
    while (true) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
      while (true) {
        if (data) {
          size_t end = in.find("\r\n.\r\n");
          if (end == std::string::npos) {
            if (in.size() > 8) in.erase(0, in.size() - 8);
            break;
          }
          in.erase(0, end + 5);
          data = false;
          say(c, "250 ok\r\n");
          continue;
        }
        size_t eol = in.find("\r\n");
        if (eol == std::string::npos) break;
        std::string line = in.substr(0, eol);
        in.erase(0, eol + 2);
        if (line.rfind("EHLO", 0) == 0)
          say(c, "250-sink\r\n250 8BITMIME\r\n");
        else if (line == "DATA") {
          say(c, "354 go\r\n");
          data = true;
          in.insert(0, "\r\n");  // the end marker may follow at once
        } else if (line == "QUIT") {
          say(c, "221 bye\r\n");
          return;
        } else
          say(c, "250 ok\r\n");
      }
    }
  }
  int fd_ = -1, port_ = 0;
  std::thread thread_;
};

long maxrss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
  std::printf("rounds: %d\n\n-- address boxes and checks on hostile text\n", rounds);
  const std::vector<std::pair<std::string, std::string>> units = {
      {"separators", " ,; \t\n"}, {"a@ runs", "a@"}, {"dots and ats", ".@.@@.."}, {"one long word", "a"}};
  for (const auto& [name, unit] : units) {
    for (size_t size : {size_t{1} << 20, size_t{10} << 20}) {
      std::string text = repeat(unit, size);
      std::string label = name + (size > (1 << 20) ? " 10 MB" : " 1 MB");
      row("addresses: " + label, time_it([&] { mailer::addresses(text); }), static_cast<double>(size));
      row("EMAIL_RE matcher: " + label, time_it([&] { mailer::email_re_match(text); }), static_cast<double>(size));
    }
  }
  std::string big = repeat("a@", size_t{10} << 20);
  row("is_address: 10 MB text", time_it([&] { mailer::is_address(big); }, 1000));
  row("is_address: shop@example.com", time_it([&] { mailer::is_address("shop@example.com"); }, 1000));

  std::printf("\n-- a message with 20 MiB of attachments to a loopback server\n");
  fs::path dir = fs::temp_directory_path() / ("kr_bench_mail_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("KR_DATA_DIR", dir.c_str(), 1);
  kr::paths::load();
  Sink sink;
  auto conn = kr::upgrade::init_db();
  mailer::save_settings(*conn, {{"host", "127.0.0.1"},
                                {"port", std::to_string(sink.port())},
                                {"security", "none"},
                                {"from_addr", "shop@example.com"}});
  conn->commit();
  const size_t size = size_t{20} << 20;
  auto make_request = [&] {
    mailer::SendRequest r;
    r.to = {"ann@example.org"};
    r.subject = "Year-end package";
    r.text = "Attached.";
    r.attachments = {{"part1.zip", "application/zip", kr::crypto::random_bytes(size / 2)},
                     {"part2.zip", "application/zip", kr::crypto::random_bytes(size / 2)}};
    return r;
  };
  mailer::SendRequest req = make_request();
  std::string joined = req.attachments[0].bytes + req.attachments[1].bytes;
  row("reference: bare base64 of 20 MiB", time_it([&] { kr::crypto::b64encode(joined); }), static_cast<double>(size));
  row("build only (compose)", time_it([&] { mailer::compose(*conn, req); }), static_cast<double>(size));
  row("build and send to 127.0.0.1", time_it([&] { mailer::send(*conn, req); }), static_cast<double>(size));

  // Peak memory, in a fresh child so the high-water mark is its own.
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    long before = maxrss_kib();
    auto conn2 = kr::upgrade::init_db();
    long with_db = maxrss_kib();
    mailer::SendRequest r = make_request();
    mailer::send(*conn2, r);
    long peak = maxrss_kib();
    char msg[128];
    int n = std::snprintf(msg, sizeof msg, "%ld %ld %ld", before, with_db, peak);
    ::write(fds[1], msg, static_cast<size_t>(n));
    ::_exit(0);
  }
  ::close(fds[1]);
  char msg[128] = {0};
  ::read(fds[0], msg, sizeof msg - 1);
  ::waitpid(child, nullptr, 0);
  long before = 0, with_db = 0, peak = 0;
  std::sscanf(msg, "%ld %ld %ld", &before, &with_db, &peak);
  double added = static_cast<double>(peak - std::max(before, with_db)) * 1024.0;
  std::printf("peak memory added by a send (attachments included): %.1f MiB = %.2f x the attachments' size\n",
              added / (1 << 20), added / static_cast<double>(size));
  fs::remove_all(dir);
  return 0;
}
