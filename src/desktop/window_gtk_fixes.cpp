// The integration step: what the program adds to its web view (downloads,
// links, new-window requests, the menu bar, the right-click menu), put in
// once per view and once per web context.
#include "desktop/internal/window_gtk.h"

namespace kr::desktop::internal {

namespace {

constexpr const char* kFixed = "kr-fixed";

gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  try {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return download_policy(view, decision, type);
    return link_policy(view, decision, type);
  } catch (...) {
    return FALSE;  // WebKit decides
  }
}

}  // namespace

bool window_fixes(GtkWindow* window, GtkBox* box, WebKitWebView* view, const platform::WindowEvents& events) {
  WindowHooks& h = hooks();
  h.reopen = events.reopen;
  h.log = events.log;
  h.quit = events.quitting;
  h.alert = events.alert;
  h.save_as = events.save_as;

  connect_downloads(webkit_web_view_get_context(view));
  if (g_object_get_data(G_OBJECT(view), kFixed)) return true;
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  connect_new_windows(view);
  connect_context_menu(view);
  GtkWidget* bar = make_menu_bar(window, view);
  gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
  h.menu_target = bar;
  g_object_set_data(G_OBJECT(view), kFixed, GINT_TO_POINTER(1));
  return true;
}

}  // namespace kr::desktop::internal
