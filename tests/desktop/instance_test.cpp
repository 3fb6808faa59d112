// The single-instance lock, the port file, the desktop token and the show
// request between two copies.
#include "desktop/instance.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "db/db.h"
#include "desktop/server.h"
#include "program.h"
#include "support/server.h"
#include "upgrade/upgrade.h"

using namespace kr::desktop;
using kr::desktop_test::LogCapture;
using kr::testing::DataDir;
using kr::testing::PeerServer;
using kr::testing::write_file;

TEST(SingleInstance, OneHolderAtATimeAndReleaseTwice) {
  DataDir data;
  int port = kr::testing::free_port();
  SingleInstance first(port), second(port);
  ASSERT_TRUE(first.acquire());
  EXPECT_FALSE(second.acquire());
  first.publish(4321, "tok");
  first.release();
  first.release();  // a second release only finds the file gone
  EXPECT_FALSE(std::filesystem::exists(first.port_file()));
  EXPECT_TRUE(second.acquire());
}

TEST(SingleInstance, PortFileIsPrivateAndHoldsPortAndToken) {
  DataDir data;
  SingleInstance lock(kr::testing::free_port());
  std::string token = new_token();
  lock.publish(51234, token);
  EXPECT_EQ(kr::testing::read_file(data.data() / "kestrum.port"), "51234\n" + token + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(lock.port_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(lock.running_url(), "http://127.0.0.1:51234");
  EXPECT_EQ(lock.running_token(), token);
}

TEST(SingleInstance, ReadsPortFileAsWords) {
  DataDir data;
  SingleInstance lock(kr::testing::free_port());
  struct Case {
    std::string content;
    std::optional<std::string> url, token;
  };
  const std::vector<Case> cases = {
      {"8123\n\n", "http://127.0.0.1:8123", std::nullopt},  // empty token line
      {"\n\n8123\r\n  tok extra words\n", "http://127.0.0.1:8123", "tok"},
      {"abc\ntok\n", "http://127.0.0.1:abc", "tok"},  // not checked as a number
      {"", std::nullopt, std::nullopt},
      {std::string("80\n\xff\xfe\n"), std::nullopt, std::nullopt},  // not UTF-8: unreadable
  };
  for (const auto& c : cases) {
    write_file(lock.port_file(), c.content);
    EXPECT_EQ(lock.running_url(), c.url) << c.content;
    EXPECT_EQ(lock.running_token(), c.token) << c.content;
  }
  std::filesystem::remove(lock.port_file());
  EXPECT_EQ(lock.running_url(), std::nullopt);
}

TEST(DesktopToken, IsNewUrlSafeAnd32Long) {
  std::string a = new_token(), b = new_token();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos)
      << a;
}

TEST(ShowRunningCopy, AnswersByStatus) {
  // The fake running copy answers with the status its token names.
  PeerServer peer;
  std::vector<std::string> tokens;
  peer.server().Post("/__desktop/show", [&](const httplib::Request& req, httplib::Response& res) {
    std::string token = req.get_header_value("X-KR-Token");
    tokens.push_back(token);
    res.status = std::stoi(token.substr(1));
  });
  peer.start();
  LogCapture log;
  EXPECT_TRUE(show_running_copy(peer.url(), "s204"));
  EXPECT_EQ(tokens, std::vector<std::string>{"s204"});
  EXPECT_FALSE(show_running_copy(peer.url(), "s200"));
  EXPECT_EQ(log.count("couldn't ask"), 0);  // another success status: no line
  EXPECT_FALSE(show_running_copy(peer.url(), "s403"));
  EXPECT_FALSE(show_running_copy(peer.url(), "s404"));
  EXPECT_EQ(log.count("INFO couldn't ask the running copy to show its window: HTTP Error 4"), 2);
  // Nothing to ask with: no request at all.
  size_t before = peer.requests().size();
  EXPECT_FALSE(show_running_copy(peer.url(), std::nullopt));
  EXPECT_FALSE(show_running_copy(peer.url(), ""));
  EXPECT_FALSE(show_running_copy(std::nullopt, "s204"));
  EXPECT_EQ(peer.requests().size(), before);
  // Nobody listening, or a port that isn't a number: logged, false.
  EXPECT_FALSE(show_running_copy("http://127.0.0.1:" + std::to_string(kr::testing::free_port()), "s204"));
  EXPECT_FALSE(show_running_copy("http://127.0.0.1:abc", "s204"));
  EXPECT_EQ(log.count("couldn't ask the running copy"), 4);
}

TEST(ShowRunningCopy, GivesUpAfterFiveSeconds) {
  PeerServer peer;
  peer.server().Post("/__desktop/show", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    res.status = 204;
  });
  peer.start();
  LogCapture log;
  EXPECT_FALSE(show_running_copy(peer.url(), "secret"));
  EXPECT_EQ(log.count("INFO couldn't ask the running copy to show its window"), 1);
}

TEST(DesktopShowEndpoint, RefusesUnlessLocalWithTokenAndAction) {
  std::atomic<int> shown{0};
  HookSlots slots;
  EXPECT_EQ(desktop_show(slots, true, ""), 404);  // nothing set
  set_token(slots, "right-token");
  EXPECT_EQ(desktop_show(slots, true, "right-token"), 404);  // no show action
  set_show_window(slots, [&] { ++shown; });
  struct Case {
    bool local;
    std::string header;
    int status;
  };
  for (const Case& c : std::vector<Case>{{false, "right-token", 404},
                                         {true, "", 403},
                                         {true, "right-toke", 403},
                                         {true, "right-tokeN", 403},
                                         {true, "right-token", 204}})
    EXPECT_EQ(desktop_show(slots, c.local, c.header), c.status) << c.header;
  EXPECT_EQ(shown, 1) << "called before the answer, and only for the right token";
  // A show action that fails is logged; the second launch still hears 204.
  LogCapture log;
  set_show_window(slots, [] { throw std::runtime_error("no display"); });
  EXPECT_EQ(desktop_show(slots, true, "right-token"), 204);
  EXPECT_EQ(log.count("WARNING couldn't show the window: no display"), 1);
  EXPECT_EQ(log.text().find("right-token"), std::string::npos) << "the token is never logged";
}

namespace {

// Stands in for the window toolkit's main loop: work handed to it runs on
// its own thread, in order, once `open()` lets it start.
class WindowLoop {
 public:
  WindowLoop() : thread_([this] { run(); }) {}
  ~WindowLoop() {
    post(nullptr);
    open();
    thread_.join();
  }
  void post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(fn));
    cv_.notify_all();
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return open_ && !tasks_.empty(); });
        fn = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (!fn) return;
      fn();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool open_ = false;
  std::thread thread_;
};

// The threads of this process.
size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace

TEST(DesktopShowEndpoint, TheShowRunsOnTheWindowsLoopAndTheAnswerDoesNotWaitForIt) {
  DataDir data;
  kr::upgrade::init_db()->close();
  auto server = build_server(free_port(std::nullopt));
  std::mutex mu;
  std::vector<std::thread::id> asked_on, shown_on;
  std::promise<void> shown;
  // Made after what its work writes to, so that it runs what is left and
  // stops before those go, even when a check ends the test early.
  WindowLoop loop;  // held shut: the window is busy
  set_token(server->slots(), "tok");
  set_show_window(server->slots(), [&] {
    {
      std::lock_guard lock(mu);
      asked_on.push_back(std::this_thread::get_id());
    }
    // As the window's own show does: the work goes to the loop that owns it.
    loop.post([&] {
      std::lock_guard lock(mu);
      shown_on.push_back(std::this_thread::get_id());
      if (shown_on.size() == 2) shown.set_value();
    });
  });

  // Called directly, the action runs on the caller's thread: no thread of
  // its own is started for it.
  const size_t threads = thread_count();
  EXPECT_EQ(desktop_show(server->slots(), true, "tok"), 204);
  EXPECT_EQ(thread_count(), threads);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(asked_on.size(), 1u);
    EXPECT_EQ(asked_on[0], std::this_thread::get_id());
    EXPECT_TRUE(shown_on.empty()) << "the window's loop is still shut";
  }

  // Through the server: 204 while the loop is still shut, from a worker.
  std::thread serving([&] { server->serve(); });
  httplib::Client local("127.0.0.1", server->port());
  local.set_read_timeout(60);
  auto res = local.Post("/__desktop/show", {{"X-KR-Token", "tok"}}, "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->body, "");
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << "web pages may not call it";
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(asked_on.size(), 2u) << "asked before the answer";
    EXPECT_NE(asked_on[1], std::this_thread::get_id());
    EXPECT_NE(asked_on[1], loop.id());
    EXPECT_TRUE(shown_on.empty());
  }
  loop.open();
  ASSERT_EQ(shown.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(shown_on.size(), 2u);
    EXPECT_EQ(shown_on[0], loop.id());
    EXPECT_EQ(shown_on[1], loop.id());
  }

  // Only POST is routed; a preflight is no way in either.
  EXPECT_EQ(local.Get("/__desktop/show", {{"X-KR-Token", "tok"}})->status, 405);
  auto preflight = local.Options("/__desktop/show", {{"Origin", "http://evil.example"},
                                                     {"Access-Control-Request-Method", "POST"},
                                                     {"Access-Control-Request-Headers", "X-KR-Token"}});
  ASSERT_TRUE(preflight);
  EXPECT_NE(preflight->status, 204);
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Headers"));
  // Another address of this machine is not this computer, whatever a
  // forwarded header claims.
  const std::string post =
      "POST /__desktop/show HTTP/1.1\r\nHost: 127.0.0.1\r\nX-KR-Token: tok\r\n"
      "Content-Length: 0\r\nConnection: close\r\n";
  for (const std::string& extra : {std::string(), std::string("X-Forwarded-For: 127.0.0.1\r\n")}) {
    const std::string answer = kr::testing::raw_exchange(server->port(), post + extra + "\r\n", "127.0.0.2");
    EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << answer;
  }
  // From this computer a forwarded header changes nothing either.
  EXPECT_EQ(
      local.Post("/__desktop/show", {{"X-KR-Token", "tok"}, {"X-Forwarded-For", "192.168.1.20"}}, "", "text/plain")
          ->status,
      204);
  server->stop();
  serving.join();
}

namespace {

// This machine's IPv4 addresses other than 127.0.0.1, plus 127.0.0.2.
std::vector<std::string> other_addresses() {
  std::vector<std::string> out = {"127.0.0.2"};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf) && std::string(buf) != "127.0.0.1") out.push_back(buf);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

TEST(LocalServer, ServesTheApplicationOnLoopbackOnly) {
  DataDir data;
  kr::upgrade::init_db()->close();  // as the start-up does before serving
  EXPECT_EQ(free_port(8123), 8123);
  int a = free_port(std::nullopt), b = free_port(0);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  LogCapture log;
  auto server = build_server(a);
  EXPECT_EQ(log.count("INFO serving with libmicrohttpd on port " + std::to_string(a)), 1);
  // Bound at once: nobody else gets the port, even before serving.
  EXPECT_THROW(build_server(a), std::exception);
  std::thread serving([&] { server->serve(); });
  httplib::Client local("127.0.0.1", a);
  httplib::Headers token{{"X-KR-Token", "x"}};
  auto res = local.Post("/__desktop/show", token, "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);  // no token set yet
  // The show request answers through the served application's own hooks,
  // without a form code, and only to the right token.
  std::atomic<int> shown{0};
  set_token(server->slots(), "x");
  set_show_window(server->slots(), [&] { ++shown; });
  EXPECT_EQ(local.Post("/__desktop/show", {{"X-KR-Token", "y"}}, "", "text/plain")->status, 403);
  res = local.Post("/__desktop/show", token, "", "text/plain");
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");  // through the whole pipeline
  EXPECT_EQ(shown, 1);
  // The rest is the real application: its own not-found page in the layout.
  auto page = local.Get("/no-such-page");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 404) << log.text();
  EXPECT_NE(page->body.find("<!doctype html>"), std::string::npos) << page->body;
  // Served on 127.0.0.1 only: the machine's network addresses (and the
  // rest of the loopback network) don't answer.
  for (const std::string& addr : other_addresses()) {
    httplib::Client other(addr, a);
    other.set_connection_timeout(1);
    EXPECT_FALSE(other.Get("/")) << addr;
  }
  server->stop();
  serving.join();
}
