// The listener under hostile traffic: slow and idle connections hold no
// worker, heads have a deadline and limits, one address has a connection
// limit in server mode, and a body nobody asked for is never read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/server.h"
#include "web/app.h"

namespace kr::web {
namespace {

using kr::testing::AppServer;
using kr::testing::raw_exchange;
using Clock = std::chrono::steady_clock;

void pages(App& app) {
  app.route("/", "home", {"GET"}, [](Request&) { return Response::html("home"); });
}

// A connected socket from `from` (any loopback address), or -1.
int connect_from(int port, const char* from = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, from, &src.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads what is there within `ms`; "" and *closed when the server closed.
std::string read_some(int fd, int ms, bool* closed = nullptr) {
  std::string out;
  char buf[4096];
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
    if (out.find("\r\n\r\n") != std::string::npos && out.find("home") != std::string::npos) break;
  }
  return out;
}

const std::string GET = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST(Listener, SlowAndIdleConnectionsLeaveTheWorkersFree) {
  AppServer s(pages);
  ListenerLimits limits = limits_for(s.app());
  limits.head_deadline_seconds = 2;
  Listener quick(s.app(), "127.0.0.1", limits);
  const int port = quick.bind(0);
  quick.start();

  // 256 kept-alive connections, each after one answer, then idle.
  std::vector<int> idle;
  for (int i = 0; i < 256; ++i) {
    int fd = connect_from(port);
    ASSERT_GE(fd, 0);
    ::send(fd, GET.data(), GET.size(), MSG_NOSIGNAL);
    ASSERT_NE(read_some(fd, 5000).find("HTTP/1.1 200"), std::string::npos);
    idle.push_back(fd);
  }
  // 64 connections sending their head a byte at a time.
  struct Slow {
    int fd;
    Clock::time_point opened, closed;
    bool done = false;
  };
  std::vector<Slow> slow;
  for (int i = 0; i < 64; ++i) {
    int fd = connect_from(port);
    ASSERT_GE(fd, 0);
    slow.push_back({fd, Clock::now(), {}});
  }
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (size_t k = 0; !stop; ++k) {
      for (auto& c : slow) {
        if (c.done) continue;
        char b = k < head.size() ? head[k] : 'z';
        if (::send(c.fd, &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
          c.done = true;
          c.closed = Clock::now();
          continue;
        }
        pollfd p{c.fd, POLLIN, 0};
        char buf[64];
        if (::poll(&p, 1, 0) > 0 && ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) == 0) {
          c.done = true;
          c.closed = Clock::now();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Meanwhile every other client is answered.
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  for (int i = 0; i < 40; ++i) {
    auto r = client.Get("/");
    ASSERT_TRUE(r) << "request " << i;
    EXPECT_EQ(r->status, 200);
  }
  // The slow ones are closed at the head deadline, not before, and the idle
  // ones are still open.
  auto until = Clock::now() + std::chrono::seconds(20);
  auto all_done = [&] {
    for (auto& c : slow)
      if (!c.done) return false;
    return true;
  };
  while (!all_done() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  trickle.join();
  for (auto& c : slow) {
    EXPECT_TRUE(c.done);
    if (c.done) {
      EXPECT_GE(c.closed - c.opened, std::chrono::milliseconds(1900));
    }
    ::close(c.fd);
  }
  int still_open = 0;
  for (int fd : idle) {
    bool closed = false;
    read_some(fd, 1, &closed);
    if (!closed) ++still_open;
    ::close(fd);
  }
  EXPECT_EQ(still_open, 256);
  quick.stop();
}

TEST(Listener, HeadsPastTheirLimitsAreRefused) {
  AppServer s(pages);
  struct Case {
    int lines;
    size_t value_size;
    const char* want;
  } cases[] = {{99, 8, "HTTP/1.1 200"},      // the Host line makes 100
               {100, 8, "HTTP/1.1 431"},     // 101 lines
               {10000, 8, "HTTP/1.1 431"},   // far past the size too
               {1, 70000, "HTTP/1.1 431"}};  // one line past 64 KiB
  for (const auto& c : cases) {
    std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < c.lines; ++i)
      head += "X-H" + std::to_string(i) + ": " + std::string(c.value_size, 'v') + "\r\n";
    head += "\r\n";
    std::string answer = raw_exchange(s.port(), head, "127.0.0.1", 0, 5000);
    EXPECT_EQ(answer.rfind(c.want, 0), 0u) << c.lines << " lines: " << answer.substr(0, 80);
  }
}

TEST(Listener, ABodyNobodyAskedForIsNeverRead) {
  AppServer s([](App& app) {
    pages(app);
    app.route("/save", "save", {"POST"}, [](Request& r) { return Response::html(r.form().value("a")); });
    app.route("/form", "form", {"GET"}, [](Request&) { return Response::html("<form method=post></form>"); });
  });
  const uint64_t big = 99ULL * 1024 * 1024;
  struct Case {
    const char* path;
    const char* type;
    const char* want;
  } cases[] = {
      {"/nowhere", "application/x-www-form-urlencoded", "HTTP/1.1 404"},
      // A session without a form code matches nothing: refused from the head.
      {"/save", "multipart/form-data; boundary=zz", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    std::string head = std::string("POST ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + c.type +
                       "\r\nContent-Length: " + std::to_string(big) + "\r\n\r\n";
    auto t = Clock::now();
    std::string answer = raw_exchange(s.port(), head, "127.0.0.1", big, 30000);
    EXPECT_EQ(answer.rfind(c.want, 0), 0u) << c.path << ": " << answer.substr(0, 80);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.path;
    // It ends when the server closes, long before 99 MiB could matter.
    EXPECT_LT(Clock::now() - t, std::chrono::seconds(25));
  }
  // A url-encoded form is held in memory: past its cap it is refused before
  // it is read, even from a session whose form code would be looked for.
  kr::testing::Browser b(s);
  ASSERT_EQ(b.get("/form")->status, 200);
  std::string head = "POST /save HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: kr_session=" + b.cookie() +
                     "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(big) +
                     "\r\n\r\n";
  std::string answer = raw_exchange(s.port(), head, "127.0.0.1", big, 30000);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 80);
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
}

TEST(Listener, OneAddressMayHoldOnlySoManyConnectionsOnAServer) {
  AppOptions server;
  server.server_password = "a server password";
  AppServer s(pages, server);
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    int fd = connect_from(s.port(), "127.0.0.9");
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // The next one from that address is closed unanswered; another address is served.
  int extra = connect_from(s.port(), "127.0.0.9");
  ASSERT_GE(extra, 0);
  ::send(extra, GET.data(), GET.size(), MSG_NOSIGNAL);
  bool closed = false;
  EXPECT_EQ(read_some(extra, 5000, &closed), "");
  EXPECT_TRUE(closed);
  ::close(extra);
  int other = connect_from(s.port(), "127.0.0.1");
  ::send(other, GET.data(), GET.size(), MSG_NOSIGNAL);
  EXPECT_NE(read_some(other, 5000).find("HTTP/1.1 "), std::string::npos);
  ::close(other);
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace kr::web
