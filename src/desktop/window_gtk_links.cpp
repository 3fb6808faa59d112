// Links and windows: mail, phone and message links go to the desktop's own
// programs and the page stays; a page script or a form that asks for a new
// window gets its page in this one; bringing the window to the front.
#include "desktop/internal/window_gtk.h"
#include "desktop/window_rules.h"

namespace kr::desktop::internal {

namespace {

// A link the desktop's handler took: true. False when there is no handler
// for it (often so for "tel" and "sms" here): WebKit then decides.
bool hand_over(const std::string& url) {
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

WebKitWebView* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  try {
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      // No second window: the page asked for comes into this one.
      webkit_web_view_load_request(view, webkit_navigation_action_get_request(action));
    }
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

gboolean link_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !hand_to_os(uri) || !hand_over(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void connect_new_windows(WebKitWebView* view) { g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr); }

void to_front(GtkWindow* window) {
  try {
    g_object_ref(window);
    later([window] {
      if (gtk_widget_get_visible(GTK_WIDGET(window))) gtk_window_present_with_time(window, GDK_CURRENT_TIME);
      g_object_unref(window);
    });
  } catch (...) {
  }
}

}  // namespace kr::desktop::internal
