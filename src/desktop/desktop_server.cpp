#include "desktop/desktop_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/log.h"

namespace kr::desktop {

int free_port(std::optional<int> preferred) {
  // A preferred port is returned unchecked; whether it is free shows only when the server binds
  // it.
  if (preferred && *preferred != 0) return *preferred;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
  // back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

namespace {

std::mutex g_hooks_mu;
Hooks g_hooks;

bool same_secret(const std::string& a, const std::string& b) {
  // CRYPTO_memcmp needs equal lengths; its time doesn't depend on where the bytes differ.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

class HttplibServer : public LocalServer {
 public:
  explicit HttplibServer(int port) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(8); };
    // 8 x 1024 x 1024 x 1024 bytes: a request body may reach 8 GiB.
    server_.set_payload_max_length(8589934592ULL);
    // An idle kept-alive connection occupies one of the eight pool threads, so it is dropped after
    // 2 seconds.
    server_.set_keep_alive_timeout(2);
    // Children started later (the browser launcher) must not inherit the port.
    server_.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    });
    server_.Post("/__desktop/show", [](const httplib::Request& req, httplib::Response& res) {
      bool local = req.remote_addr == "127.0.0.1" || req.remote_addr == "::1";
      res.status = desktop_show(local, req.get_header_value("X-KR-Token"));
    });
    if (!server_.bind_to_port("127.0.0.1", port))
      throw std::runtime_error("can't serve on 127.0.0.1 port " + std::to_string(port) + ": it is taken");
    port_ = port;
  }
  void serve() override { server_.listen_after_bind(); }
  void stop() override { server_.stop(); }
  int port() const override { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
};

}  // namespace

std::unique_ptr<LocalServer> build_server(int port) {
  auto server = std::make_unique<HttplibServer>(port);
  log::info("serving with httplib on port " + std::to_string(port));
  return server;
}

Hooks hooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_hooks;
}
void set_token(const std::string& token) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hooks.token = token;
}
void set_show_window(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hooks.show_window = std::move(fn);
}
void set_quit_app(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hooks.quit_app = std::move(fn);
}

int desktop_show(bool from_this_pc, const std::string& header) {
  Hooks h = hooks();
  // The empty-token test must come before the comparison: a missing header reads as an empty
  // string and would match.
  if (!from_this_pc || h.token.empty() || !h.show_window) return 404;
  if (!same_secret(header, h.token)) return 403;
  // On a thread of its own, so the reply doesn't wait for the window.
  std::thread([show = std::move(h.show_window)] {
    try {
      show();
    } catch (const std::exception& e) {
      log::warning(std::string("couldn't show the window: ") + e.what());
    }
  }).detach();
  return 204;
}

}  // namespace kr::desktop
