// The server under hostile traffic, beside the same server left alone in the
// same run: the latency of ordinary requests while 64 connections send their
// head a byte at a time and 256 kept-alive connections idle, and how much
// resident memory a 10,000-line head and eight 99 MiB bodies add.
//
//   bench_hostile [rounds=5]
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "paths/paths.h"
#include "support/server.h"
#include "upgrade/upgrade.h"
#include "web/app.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads this process's resident memory in KiB. The server, its clients and the sampling thread all
// live in one process, so the figure covers both ends of an exchange. From "VmRSS:    5120 kB",
// substr(6) drops the label and stol skips the blanks and stops at the unit, giving 5120. Without
// such a line the result is 0.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends a head and `body` bytes (as fast as the server takes them), reads
// the answer's first line.
std::string exchange(int port, const std::string& head, uint64_t body) {
  std::string out = kr::testing::raw_exchange(port, head, "127.0.0.1", body, 60000);
  // With no line end in the answer, find gives npos and the whole text is returned, so an empty
  // answer stays empty.
  return out.substr(0, out.find("\r\n"));
}

// p99 of `n` sequential requests, in milliseconds.
double p99_ms(int port, int n) {
  httplib::Client cli("127.0.0.1", port);
  // One connection is reused, so the cost of connecting doesn't weigh on each request.
  cli.set_keep_alive(true);
  std::vector<double> lat;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    auto r = cli.Get("/login");
    lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // A failed or refused request counts as 1e9 ms, so errors can't pass for quick answers. At n =
    // 400 the index below is 396, which leaves three slower values above it: three failures stay
    // hidden, a fourth becomes the result.
    if (!r || r->status >= 400) lat.back() = 1e9;
  }
  std::sort(lat.begin(), lat.end());
  return lat[static_cast<size_t>(lat.size() * 0.99)];
}

struct Spread {
  double median, low, high;
};
// Takes its own copy to sort, and needs at least one value. Five rounds give index 2, the true
// middle; an even count gives the upper of the two middle values.
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  fs::path tmp = fs::temp_directory_path() / ("kestrum-bench-hostile-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  ::setenv("KR_DATA_DIR", (tmp / "data").c_str(), 1);
  // The data folder must be in the environment before the paths are loaded and the database is
  // made there.
  kr::paths::load();
  kr::upgrade::init_db()->close();
  auto app = kr::app::make_app();
  kr::web::Listener listener(*app, "127.0.0.1", kr::web::limits_for(*app));
  // Port 0 lets the system pick a free port, which every client below needs.
  const int port = listener.bind(0);
  listener.start();

  std::vector<double> alone, attacked;
  // The undisturbed rounds must come first, while no hostile connection is open.
  for (int r = 0; r < rounds; ++r) alone.push_back(p99_ms(port, 400));

  // The attack: 256 idle kept-alive connections and 64 slow heads.
  std::vector<int> idle, slow;
  const std::string get = "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  char buf[65536];
  // Each connection is served one request before it idles, so the server holds it as kept alive
  // rather than as one that never spoke.
  for (int i = 0; i < 256; ++i) {
    int fd = connect_to(port);
    ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    ::recv(fd, buf, sizeof buf, 0);
    idle.push_back(fd);
  }
  for (int i = 0; i < 64; ++i) slow.push_back(connect_to(port));
  std::atomic<bool> stop{false};
  std::atomic<int> slow_closed{0};
  std::thread trickle([&] {
    const std::string head = "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::vector<bool> gone(slow.size());
    // Each pass sends byte k to every open connection, then sleeps a second. The 46 bytes of the
    // head would take 46 seconds, and after them 'z' only lengthens the X-Slow value, so the blank
    // line that ends a head never comes.
    for (size_t k = 0; !stop; ++k) {
      for (size_t i = 0; i < slow.size(); ++i) {
        if (gone[i]) continue;
        char b = k < head.size() ? head[k] : 'z';
        pollfd p{slow[i], POLLIN, 0};
        // A connection is gone when sending fails, or when it is readable but yields end of stream
        // or an error; answer bytes alone don't count. MSG_NOSIGNAL keeps a closed peer from
        // killing the process with SIGPIPE, and MSG_DONTWAIT keeps one stuck socket from delaying
        // the others.
        if (::send(slow[i], &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 ||
            (::poll(&p, 1, 0) > 0 && ::recv(slow[i], buf, sizeof buf, MSG_DONTWAIT) <= 0)) {
          gone[i] = true;
          ++slow_closed;
        }
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  for (int r = 0; r < rounds; ++r) attacked.push_back(p99_ms(port, 400));
  auto a = spread(alone), b = spread(attacked);
  std::printf("p99 of GET /login, %d rounds of 400 (ms)    median   low    high\n", rounds);
  std::printf("  alone                                     %6.2f %6.2f %6.2f\n", a.median, a.low, a.high);
  std::printf("  with 64 slow heads + 256 idle connections %6.2f %6.2f %6.2f\n", b.median, b.low, b.high);
  // The slow heads are closed at the deadline (10 s).
  auto waited = Clock::now();
  while (slow_closed < 64 && Clock::now() - waited < std::chrono::seconds(15))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf("slow heads closed: %d of 64\n", slow_closed.load());
  // The thread is joined before the descriptors are closed, since it still sends on them.
  stop = true;
  trickle.join();
  for (int fd : idle) ::close(fd);
  for (int fd : slow) ::close(fd);

  // Memory.
  long before = rss_kib();
  std::string many = "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 10000; ++i) many += "X-Line-" + std::to_string(i) + ": v\r\n";
  std::string answer = exchange(port, many + "\r\n", 0);
  std::printf("10,000 header lines: %s, resident memory +%.1f MiB\n", answer.c_str(), (rss_kib() - before) / 1024.0);

  const uint64_t big = 99ULL << 20;
  // Runs eight uploads at once and returns the first one's status line with the peak growth in
  // MiB. Bodies held whole would add about 792 MiB. Memory is sampled every 20 ms, so a shorter
  // spike can be missed.
  auto eight = [&](const std::string& head) {
    long at = rss_kib();
    long peak = at;
    std::atomic<bool> done{false};
    std::thread watch([&] {
      while (!done) {
        peak = std::max(peak, rss_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::vector<std::thread> senders;
    std::vector<std::string> answers(8);
    for (int i = 0; i < 8; ++i) senders.emplace_back([&, i] { answers[i] = exchange(port, head, big); });
    for (auto& t : senders) t.join();
    done = true;
    // peak is a plain long written by the watcher, so it may be read only after this join.
    watch.join();
    return std::make_pair(answers[0], (peak - at) / 1024.0);
  };
  auto unknown = eight(
      "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(big) + "\r\n\r\n");
  std::printf("8 x 99 MiB to an unknown address: %s, resident memory peak +%.1f MiB\n", unknown.first.c_str(),
              unknown.second);
  // A session with a form code, so the check would look in the body.
  httplib::Client cli("127.0.0.1", port);
  auto page = cli.Get("/login");
  std::string cookie = page ? page->get_header_value("Set-Cookie") : "";
  // Keeps the name=value pair and drops the attributes: "a=b; Path=/" becomes "a=b".
  cookie = cookie.substr(0, cookie.find(';'));
  for (const char* type : {"application/x-www-form-urlencoded", "multipart/form-data; boundary=zz"}) {
    auto login = eight("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(big) + "\r\n\r\n");
    std::printf("8 x 99 MiB to /login without a form code (%s): %s, resident memory peak +%.1f MiB\n", type,
                login.first.c_str(), login.second);
  }
  listener.stop();
  fs::remove_all(tmp);
  return 0;
}
