// The native window toolkit (GTK 3 with WebKitGTK 4.1), loaded at run time
// from a module beside the program, so that a machine without a display or
// without GTK still builds and runs the server.
//
// The module exports one C function, `kr_window_toolkit`, that answers the
// Toolkit below or fills in why it can't (for example: no display).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kr::platform {

struct WindowOptions {
  std::string url;
  std::string title;
  bool hidden = false;
  // Where the pages' cookies and storage are kept between runs; empty means
  // private browsing, where nothing survives the run.
  std::string storage_dir;
  int width = 1400, height = 900;
  int min_width = 900, min_height = 600;
};

// One native window hosting a web view. show/hide/destroy may be called from
// any thread: they are carried out on the toolkit's own thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual void show() = 0;  // shown, restored and brought to the front
  virtual void hide() = 0;
  virtual void destroy() = 0;  // closes for good; run() then returns
  // Runs the toolkit's loop on the calling (main) thread until the window has
  // been destroyed. Ctrl+C, and the SIGTERM or SIGHUP that ends a session,
  // meanwhile call on_interrupt.
  virtual void run(std::function<void()> on_interrupt) = 0;
  // Opens the toolkit's folder-choosing dialog over the window and waits,
  // on the calling thread (never the toolkit's own), for the person: the
  // folders chosen, none for a cancel. Throws when there is no dialog to
  // open (this window has none, or it has closed).
  virtual std::vector<std::string> pick_folder() { throw std::runtime_error("this window has no folder dialog"); }
};

struct WindowEvents {
  // Asked whenever the person closes the window: true hides it instead.
  std::function<bool()> hide_instead;
  // A quit was asked for (the Quit item, a power-off or log-out): every
  // later close is for good.
  std::function<void()> quitting;
  // Shows the hidden window.
  std::function<void()> reopen;
  // The program's log (INFO, or WARNING when `warning`); empty: no log.
  std::function<void(bool warning, const std::string&)> log;
  // An OK alert; called on the window's own thread, where it may wait.
  std::function<void(const std::string&)> alert;
  // Where a download is saved, given the suggested name: the chosen path,
  // or nothing for a cancel. Empty: the desktop's Save dialog asks.
  std::function<std::optional<std::string>(const std::string&)> save_as;
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // A plain dialog titled `title`: a No/Yes question (Yes the default) when
  // `ask`, else an OK alert. True for Yes or OK, and true when nobody
  // answers within `timeout_seconds`; false only for No.
  virtual bool dialog(const std::string& title, const std::string& message, bool ask, int timeout_seconds) = 0;
  // Throws std::runtime_error when the window can't be made.
  virtual std::shared_ptr<Window> make_window(const WindowOptions& options, WindowEvents events) = 0;
};

class ToolkitMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The toolkit, loaded and started once per process. Throws ToolkitMissing
// with the reason (the module can't be loaded, or there is no display); the
// same reason again on every later call.
Toolkit& toolkit();
// Whether toolkit() answers: a display and the window module are here.
bool toolkit_available();

}  // namespace kr::platform

// The module's one entry point. Answers the toolkit, or null with the reason
// written to `why` (at most `why_size` bytes, NUL-terminated).
extern "C" kr::platform::Toolkit* kr_window_toolkit(char* why, unsigned long why_size);
