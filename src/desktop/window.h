// The native window that shows the pages, hides instead of closing while the
// program is kept running, and falls back to the browser when it can't open;
// and the choice, at start, of opening a server copy instead of this
// computer's own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/server.h"
#include "platform/window.h"

namespace kr::desktop {

struct WindowArgs {
  bool hidden = false;
  // Asked at every close: true hides the window instead. Absent: every close
  // is for good.
  std::function<bool()> keep_running;
  std::string title;  // empty: the product name
  // Keep the pages' cookies and storage in the data folder's "window" folder
  // between runs; otherwise nothing survives the run.
  bool remember_sign_in = false;
  // How the browser is opened when the window can't be (tests replace it).
  std::function<void(const std::string&)> open_browser;
  // The window toolkit; null: the one loaded for this process.
  platform::Toolkit* toolkit = nullptr;
  // The served application's run-time hooks, which the window takes over
  // while it exists; null: a window with no hooks (a server copy's).
  HookSlots* slots = nullptr;
  // Answers the Save dialog of a download (tests): given the suggested name,
  // the path to save at or nothing for a cancel. Empty: the dialog asks.
  std::function<std::optional<std::string>(const std::string&)> save_as;
  // Hands the served pages the window's folder dialog once the window
  // exists, and an empty one when it goes; empty: the pages never get it.
  std::function<void(std::function<std::vector<std::string>()>)> offer_folder_dialog;
};

// Shows `url` in the native window on the calling (main) thread. True once
// the window has closed for good; false when it fell back to the browser (no
// browser either when hidden). While the window exists the show and quit
// hooks are the window's; whenever this returns, the hooks it found are put
// back. The window's Quit, a power-off or log-out, and SIGINT, SIGTERM or
// SIGHUP mark the quit as real, so that the next close ends the window even
// while the program is kept running; its downloads and their failures go
// to the log, and a failure is also told in an alert.
bool open_window(const std::string& url, WindowArgs args);

// The server copy to open instead of this computer's own: its address, the
// text "quit" (unreachable, and the person chose not to open this copy), or
// nothing (not connected, Shift held, or open this copy).
std::optional<std::string> server_to_open(const std::function<bool(const std::string&)>& ask);

}  // namespace kr::desktop
