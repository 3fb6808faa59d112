// The request head through the listener: the bytes go to a real listener on
// 127.0.0.1 as one request, and whatever it answers is read until it closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "targets.h"
#include "web/app.h"

namespace kr::fuzz {

namespace {

struct Served {
  std::unique_ptr<web::App> app;
  std::unique_ptr<web::Listener> listener;
  Served() {
    web::AppOptions opt;
    opt.data_dir = std::filesystem::temp_directory_path() / "kestrum-fuzz-head";
    std::filesystem::create_directories(opt.data_dir);
    opt.template_dir = opt.static_dir = opt.data_dir;
    opt.connect = [] { return std::unique_ptr<db::Connection>(); };
    opt.testing = true;
    app = std::make_unique<web::App>(opt);
    app->set_renderer([](const std::string& name, const Map&) { return name; });
    app->route("/", "home", {"GET", "POST"},
               [](web::Request& r) { return web::Response::html(r.form().value("a") + r.header("X-A")); });
    web::ListenerLimits limits = web::limits_for(*app, 2);
    limits.head_deadline_seconds = 2;
    listener = std::make_unique<web::Listener>(*app, "127.0.0.1", limits);
    listener->bind(0);
    listener->start();
  }
};

std::unique_ptr<Served>& served_now() {
  static std::unique_ptr<Served> served;
  return served;
}

}  // namespace

void request_head_done() { served_now().reset(); }

int request_head(const uint8_t* data, size_t size) {
  if (!served_now()) {
    served_now() = std::make_unique<Served>();
    // Stopped before the leak check at exit, so that what its threads hold
    // is let go first rather than reported.
    std::atexit(request_head_done);
  }
  Served& served = *served_now();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(served.listener->port()));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return 0;
  }
  ::send(fd, data, size, MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char buf[4096];
  for (int rounds = 0; rounds < 200; ++rounds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 25) <= 0) break;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
  }
  ::close(fd);
  return 0;
}

}  // namespace kr::fuzz
