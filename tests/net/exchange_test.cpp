// The exchange's stall watchdog: a peer that keeps sending, however slowly,
// is read to the end; one that goes quiet ends the exchange as a wait that
// timed out.
#include "net/exchange.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/testing.h"

namespace kr::net {
namespace {

// Answers one request with a head announcing `total` bytes, then sends
// `sent` of them one byte every `gap` and holds the connection open until
// told to go.
class Drip {
 public:
  Drip(int total, int sent, std::chrono::milliseconds gap) {
    fd_ = testing::listen_loopback(port_);
    thread_ = std::thread([=, this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string got;
      while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n";
      ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
      for (int i = 0; i < sent && !done_; ++i) {
        std::this_thread::sleep_for(gap);
        ::send(c, "x", 1, MSG_NOSIGNAL);
      }
      while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::close(c);
    });
  }
  ~Drip() {
    done_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(ExchangeWatchdog, ASlowDripIsReadAndASilenceEndsTheWait) {
  {
    // Twelve bytes a fifth of a second apart take longer than the idle time
    // in all, and never leave a gap as long as it.
    Drip peer(12, 12, std::chrono::milliseconds(200));
    Request req;
    req.url = peer.url();
    req.idle_seconds = 2;
    const Answer a = exchange(req);
    EXPECT_EQ(a.stage, Answer::Stage::Done) << a.error.message;
    EXPECT_EQ(a.body, std::string(12, 'x'));
  }
  {
    Drip peer(12, 3, std::chrono::milliseconds(10));
    Request req;
    req.url = peer.url();
    req.idle_seconds = 1;
    const Answer a = exchange(req);
    EXPECT_EQ(a.stage, Answer::Stage::Reading);
    EXPECT_EQ(a.error.message, "timed out");
  }
}

}  // namespace
}  // namespace kr::net
