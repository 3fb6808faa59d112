// The local HTTP server: the application served on 127.0.0.1 only, on a port
// chosen at each start, and the run-time hooks through which a second start
// reaches the desktop program (show the window, quit, the desktop token).
// The hooks live beside the server's application, so the show request and
// the start-up read the same ones.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "web/app.h"

namespace kr::desktop {

// The pinned port when given and not 0, unchecked; otherwise a port the
// operating system reports free on 127.0.0.1 at this moment.
int free_port(std::optional<int> preferred);

class LocalServer {
 public:
  virtual ~LocalServer() = default;
  // Serves on the calling thread until stop().
  virtual void serve() = 0;
  virtual void stop() = 0;
  virtual int port() const = 0;
  // The application being served.
  virtual web::App& app() = 0;
  // Its run-time hooks, which its show endpoint answers through.
  virtual struct HookSlots& slots() = 0;
};

// Builds the program's application (app::make_app, with the show endpoint) and its server on
// 127.0.0.1:`port` (8 worker threads), bound at once so the port stays this
// program's, but not serving yet. Logs "serving with libmicrohttpd on port N".
// Throws when the port can't be bound.
std::unique_ptr<LocalServer> build_server(int port);

// The run-time hooks, copied out of an application's slots.
struct Hooks {
  std::string token;                  // the desktop token; empty until set
  std::function<void()> show_window;  // brings the program forward
  std::function<void()> quit_app;     // ends the desktop program
};
// Where the desktop start-up leaves its hooks; empty until set.
struct HookSlots {
  std::mutex mu;
  std::string token;
  std::function<void()> show_window;
  std::function<void()> quit_app;
};
Hooks hooks(HookSlots& slots);
void set_token(HookSlots& slots, const std::string& token);
void set_show_window(HookSlots& slots, std::function<void()> fn);
void set_quit_app(HookSlots& slots, std::function<void()> fn);

// The desktop show request: `from_this_pc` is whether the request came from
// 127.0.0.1 or ::1, `header` the X-KR-Token header (empty when missing).
// Answers 404 unless a token and a show action are set, 403 unless the header
// equals the token (compared in constant time), else calls the show action
// on the calling thread and answers 204. A show action must hand its work
// on (to the window's main loop, or a process it starts) and return at
// once; one that throws is logged, and the answer is still 204.
int desktop_show(HookSlots& slots, bool from_this_pc, const std::string& header);

// Registers the endpoint `desktop_show` (POST /__desktop/show) on `app`,
// answering through `slots` (which must outlive the app) with an empty
// body. It takes no form code: the desktop token proves the sender.
void add_desktop_show(web::App& app, HookSlots& slots);

}  // namespace kr::desktop
