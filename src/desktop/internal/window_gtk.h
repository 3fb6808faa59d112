// What the files of the native window module (GTK 3 and WebKitGTK 4.1,
// loaded at run time) share: the window's hooks and the integration step
// that puts downloads, links, menus and the session handling on a web view.
// Everything here runs on the main thread, where GTK's loop runs, unless it
// says otherwise; no C++ exception may cross a GTK callback.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/window.h"

namespace kr::desktop::internal {

// The window's hooks, one set per process, touched on the main thread only.
// The start-up's shut-down needs no hook here: it runs once the loop ends.
struct WindowHooks {
  std::function<void()> reopen;  // shows the hidden window (a second launch's show request does it here)
  std::function<void()> quit;    // marks a quit as real: the next close closes
  std::function<void(bool warning, const std::string&)> log;  // empty: nothing is logged
  std::function<void(const std::string&)> alert;
  std::function<std::optional<std::string>(const std::string&)> save_as;  // empty: GTK's Save dialog
  GtkWidget* menu_target = nullptr;                                       // the menu bar the menu actions hang on
  std::optional<std::string> find;                                        // the words last looked for
  std::optional<bool> found;  // the last search's outcome; nothing while one runs
};
WindowHooks& hooks();

// Logs through the hooks' logger when one is set.
void log_line(bool warning, const std::string& text);

// Runs fn on the main thread: at once when called there, else queued. May be
// called from any thread.
void on_main(std::function<void()> fn);
// Runs fn on the main loop's next turn, never inside the caller.
void later(std::function<void()> fn);

// The integration step: records the hooks of `events` (on every call, before
// anything can fail), then connects the window's handlers once per web view
// and the downloads once per web context, and builds the menu bar into `box`
// above the view. True when the integration is in.
bool window_fixes(GtkWindow* window, GtkBox* box, WebKitWebView* view, const platform::WindowEvents& events);

// Downloads: the navigation-response policy of a view, and the downloads of
// its web context.
gboolean download_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
void connect_downloads(WebKitWebContext* context);

// Links and new-window requests: the navigation-action policy of a view, and
// its "create" answer.
gboolean link_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
void connect_new_windows(WebKitWebView* view);
// Brings the window to the front from the main loop's next turn; never fails.
void to_front(GtkWindow* window);

// The menu bar (File, Edit, View with its keys) and the trimmed right-click
// menu.
GtkWidget* make_menu_bar(GtkWindow* window, WebKitWebView* view);
void connect_context_menu(WebKitWebView* view);

// The session's end: a power-off or log-out announced by logind marks the
// quit as real through `power_off`. Once per process; silent when there is
// no system bus or no logind.
void session_setup(std::function<void()> power_off);

}  // namespace kr::desktop::internal
