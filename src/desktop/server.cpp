#include "desktop/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

#include "app/app.h"
#include "core/crypto.h"
#include "core/error.h"
#include "core/log.h"
#include "site/effects.h"

namespace kr::desktop {

int free_port(std::optional<int> preferred) {
  if (preferred && *preferred != 0) return *preferred;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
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

class AppServer : public LocalServer {
 public:
  explicit AppServer(int port) : app_(made_app(slots_)), listener_(*app_, "127.0.0.1", 8) {
    try {
      listener_.bind(port);
    } catch (const kr::Error&) {
      throw kr::Error("can't serve on 127.0.0.1 port " + std::to_string(port) + ": it is taken");
    }
  }
  void serve() override { listener_.run(); }
  void stop() override { listener_.stop(); }
  int port() const override { return listener_.port(); }
  web::App& app() override { return *app_; }
  HookSlots& slots() override { return slots_; }

 private:
  static std::unique_ptr<web::App> made_app(HookSlots& slots) {
    auto app = app::make_app();
    add_desktop_show(*app, slots);
    // The pages that restart the program read the quit hook as it is then.
    site::set_quit_source(*app, [&slots] { return hooks(slots).quit_app; });
    return app;
  }
  HookSlots slots_;  // before app_: its show endpoint holds them
  std::unique_ptr<web::App> app_;
  web::Listener listener_;
};

}  // namespace

std::unique_ptr<LocalServer> build_server(int port) {
  auto server = std::make_unique<AppServer>(port);
  log::info("serving with libmicrohttpd on port " + std::to_string(port));
  return server;
}

Hooks hooks(HookSlots& slots) {
  std::lock_guard<std::mutex> lock(slots.mu);
  return Hooks{slots.token, slots.show_window, slots.quit_app};
}
void set_token(HookSlots& slots, const std::string& token) {
  std::lock_guard<std::mutex> lock(slots.mu);
  slots.token = token;
}
void set_show_window(HookSlots& slots, std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(slots.mu);
  slots.show_window = std::move(fn);
}
void set_quit_app(HookSlots& slots, std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(slots.mu);
  slots.quit_app = std::move(fn);
}

int desktop_show(HookSlots& slots, bool from_this_pc, const std::string& header) {
  Hooks h = hooks(slots);
  if (!from_this_pc || h.token.empty() || !h.show_window) return 404;
  if (!crypto::compare_digest(header, h.token)) return 403;
  // Both show actions only hand their work on and return at once: the
  // window's to the toolkit's main loop (it must never be touched from a
  // server thread), the browser's to a process of its own. So the request
  // calls it itself and starts no thread that could outlive the program.
  try {
    h.show_window();
  } catch (const std::exception& e) {
    log::warning(std::string("couldn't show the window: ") + e.what());
  }
  return 204;
}

void add_desktop_show(web::App& app, HookSlots& slots) {
  app.route("/__desktop/show", "desktop_show", {"POST"}, [&slots](web::Request& req) {
    web::Response r;
    r.status = desktop_show(slots, web::from_this_pc(req), req.header("X-KR-Token"));
    return r;
  });
  app.csrf_exempt.insert("desktop_show");
}

}  // namespace kr::desktop
