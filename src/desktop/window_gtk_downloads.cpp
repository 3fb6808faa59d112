// Downloads in the window: an answer marked as an attachment is saved by
// WebKit itself (the page's own answer, with the window's sign-in and the
// posted form; nothing is fetched twice), where the Save dialog says,
// through a hidden file beside the chosen one that one rename puts in place.
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "desktop/internal/window_gtk.h"
#include "desktop/window_rules.h"

namespace kr::desktop::internal {

namespace {

// One download, from the moment WebKit starts it to its end.
struct Download {
  WebKitDownload* download = nullptr;  // one reference held until it ends
  bool cancelled = false;              // the person cancelled the Save dialog
  bool failed = false;                 // WebKit said "failed"; "finished" follows
  bool ended = false;
  std::string final, name, part;  // set together once a path is chosen
};
using DownloadPtr = std::shared_ptr<Download>;

// The hidden names of the downloads running now, so that two saved to one
// path at once never write the same file.
std::set<std::string>& parts_in_use() {
  static std::set<std::string> parts;
  return parts;
}

void let_go_of_part(Download& d) {
  if (d.part.empty()) return;
  parts_in_use().erase(d.part);
}

void tell_failed(Download& d, const std::string& why) {
  log_line(true, "download failed: " + why);
  std::string text = download_failed_text(d.name);
  later([text] {
    if (hooks().alert) hooks().alert(text);
  });
}

void choose(const DownloadPtr& d, const std::optional<std::string>& path) {
  if (d->ended) return;  // it failed while the dialog was open
  if (!path) {
    d->cancelled = true;
    webkit_download_cancel(d->download);
    return;
  }
  std::filesystem::path chosen(*path);
  d->final = chosen.string();
  d->name = chosen.filename().string();
  std::string folder = chosen.parent_path().string();
  long pid = static_cast<long>(::getpid());
  int copy = 0;
  while (parts_in_use().count(part_name(folder, d->name, pid, copy))) ++copy;
  d->part = part_name(folder, d->name, pid, copy);
  parts_in_use().insert(d->part);
  g_remove(d->part.c_str());  // a leftover of an earlier run; no file is fine
  gchar* uri = g_filename_to_uri(d->part.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(d->download);
    return;
  }
  webkit_download_set_allow_overwrite(d->download, TRUE);
  webkit_download_set_destination(d->download, uri);
  g_free(uri);
}

void ask_save_path(const DownloadPtr& d, const std::string& suggested) {
  if (hooks().save_as) {
    auto ask = hooks().save_as;
    later([d, ask, suggested] { choose(d, ask(suggested)); });
    return;
  }
  GtkWindow* parent = nullptr;
  if (WebKitWebView* view = webkit_download_get_web_view(d->download)) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (gtk_widget_is_toplevel(top)) parent = GTK_WINDOW(top);
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(chooser, downloads ? downloads : g_get_home_dir());
  gtk_file_chooser_set_current_name(chooser, suggested.c_str());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint answer, gpointer data) {
        try {
          std::optional<std::string> path;
          if (answer == GTK_RESPONSE_ACCEPT) {
            if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
              path = file;
              g_free(file);
            }
          }
          choose(*static_cast<DownloadPtr*>(data), path);
        } catch (...) {
        }
        g_object_unref(native);
      }),
      new DownloadPtr(d), [](gpointer data, GClosure*) { delete static_cast<DownloadPtr*>(data); }, GConnectFlags(0));
  // Shown without blocking: the download waits for the answer.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

gboolean on_decide_destination(WebKitDownload*, const gchar* suggested, gpointer data) {
  try {
    std::string name = suggested && *suggested ? suggested : DEFAULT_DOWNLOAD_NAME;
    ask_save_path(*static_cast<DownloadPtr*>(data), name);
  } catch (...) {
    webkit_download_cancel(static_cast<DownloadPtr*>(data)->get()->download);
  }
  return TRUE;  // the destination comes later
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  try {
    Download& d = **static_cast<DownloadPtr*>(data);
    d.failed = true;
    if (!d.part.empty()) g_remove(d.part.c_str());
    bool webkit_cancel = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    if (download_failure_is_silent(d.cancelled, webkit_cancel)) return;
    tell_failed(d, error && error->message ? error->message : "unknown error");
  } catch (...) {
  }
}

// Also signalled after "failed": only a download that did not fail is moved
// into place.
void on_finished(WebKitDownload* download, gpointer data) {
  DownloadPtr d = *static_cast<DownloadPtr*>(data);
  try {
    if (!d->failed) {
      if (d->part.empty()) {
        tell_failed(*d, "no place to save it was chosen");
      } else if (g_rename(d->part.c_str(), d->final.c_str()) != 0) {
        std::string why = std::strerror(errno);
        g_remove(d->part.c_str());
        tell_failed(*d, why);
      } else {
        log_line(false, "download saved: " + d->final);
      }
    }
  } catch (...) {
  }
  d->ended = true;
  let_go_of_part(*d);
  later([download] { g_object_unref(download); });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  auto d = std::make_shared<Download>();
  d->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  auto connect = [&](const char* signal, GCallback fn) {
    g_signal_connect_data(
        download, signal, fn, new DownloadPtr(d),
        [](gpointer data, GClosure*) { delete static_cast<DownloadPtr*>(data); }, GConnectFlags(0));
  };
  connect("decide-destination", G_CALLBACK(on_decide_destination));
  connect("failed", G_CALLBACK(on_failed));
  connect("finished", G_CALLBACK(on_finished));
}

}  // namespace

gboolean download_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType) {
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  try {
    WebKitURIResponse* response =
        webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    SoupMessageHeaders* fields = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    if (fields) {
      headers.emplace();
      soup_message_headers_foreach(
          fields,
          [](const char* name, const char* value, gpointer out) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back(name ? name : "",
                                                                                              value ? value : "");
          },
          &*headers);
    }
  } catch (...) {
    return FALSE;  // unreadable headers: WebKit decides
  }
  if (!is_attachment(headers)) return FALSE;
  webkit_policy_decision_download(decision);
  return TRUE;
}

void connect_downloads(WebKitWebContext* context) {
  constexpr const char* kMark = "kr-downloads";
  if (g_object_get_data(G_OBJECT(context), kMark)) return;
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  g_object_set_data(G_OBJECT(context), kMark, GINT_TO_POINTER(1));
}

}  // namespace kr::desktop::internal
