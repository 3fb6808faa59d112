// The native window module: GTK 3 and WebKitGTK 4.1, loaded at run time by
// platform/window.cpp. Every GTK call happens on the main thread; calls from
// other threads are queued onto it. No C++ exception may cross a GTK
// callback, so every callback catches. The window's downloads, links, menus
// and session handling are in the other window_gtk_*.cpp files.
#include "desktop/internal/window_gtk.h"

#include <glib-unix.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

#include "platform/window.h"

namespace kr::desktop::internal {

WindowHooks& hooks() {
  static WindowHooks h;
  return h;
}

void log_line(bool warning, const std::string& text) {
  try {
    if (hooks().log) hooks().log(warning, text);
  } catch (...) {
  }
}

namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  try {
    (*static_cast<Task*>(data))();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void on_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new Task(std::move(fn)), drop_task);
}

void later(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_task, new Task(std::move(fn)), drop_task);
}

}  // namespace kr::desktop::internal

namespace {

using kr::desktop::internal::on_main;
using kr::platform::Window;
using kr::platform::WindowEvents;
using kr::platform::WindowOptions;

class GtkWebWindow : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  GtkWebWindow(const WindowOptions& o, WindowEvents events) : events_(std::move(events)) {
    WebKitWebsiteDataManager* data = nullptr;
    if (o.storage_dir.empty()) {
      data = webkit_website_data_manager_new_ephemeral();
    } else {
      std::string cache = (std::filesystem::path(o.storage_dir) / "cache").string();
      data = webkit_website_data_manager_new("base-data-directory", o.storage_dir.c_str(), "base-cache-directory",
                                             cache.c_str(), nullptr);
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (!o.storage_dir.empty()) {
      std::string cookies = (std::filesystem::path(o.storage_dir) / "cookies.sqlite").string();
      webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), o.width, o.height);
    gtk_widget_set_size_request(window_, o.min_width, o.min_height);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebWindow::on_destroy), this);
    // Downloads, links, menus: put in before the first page loads.
    kr::desktop::internal::window_fixes(GTK_WINDOW(window_), GTK_BOX(box), view_, events_);
    webkit_web_view_load_uri(view_, o.url.c_str());
    gtk_widget_show_all(box);
    // Before the window is first shown: a power-off or log-out then quits.
    kr::desktop::internal::session_setup(events_.quitting);
    if (!o.hidden) gtk_widget_show(window_);
  }

  ~GtkWebWindow() override {
    if (!gone_) gtk_widget_destroy(window_);
  }

  void show() override {
    auto self = shared_from_this();
    on_main([self] {
      if (self->gone_) return;
      GtkWindow* w = GTK_WINDOW(self->window_);
      gtk_widget_show(self->window_);
      gtk_window_deiconify(w);
      // Raising above and back is what brings a window forward past the
      // focus-stealing rules of most window managers.
      gtk_window_set_keep_above(w, TRUE);
      gtk_window_set_keep_above(w, FALSE);
      kr::desktop::internal::to_front(w);
    });
  }

  void hide() override {
    auto self = shared_from_this();
    on_main([self] {
      if (!self->gone_) gtk_widget_hide(self->window_);
    });
  }

  void destroy() override {
    auto self = shared_from_this();
    on_main([self] {
      if (!self->gone_) gtk_widget_destroy(self->window_);
    });
  }

  std::vector<std::string> pick_folder() override {
    using Answer = std::promise<std::vector<std::string>>;
    auto answer = std::make_shared<Answer>();
    std::future<std::vector<std::string>> got = answer->get_future();
    auto self = shared_from_this();
    on_main([self, answer] {
      try {
        if (self->gone_) throw std::runtime_error("the window has closed");
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new("Choose the backup folder", GTK_WINDOW(self->window_),
                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        // The answer's only other holder is this closure: a dialog that goes
        // without answering breaks the promise, and the waiting request is
        // told so instead of waiting for ever.
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
              std::vector<std::string> folders;
              try {
                if (response == GTK_RESPONSE_ACCEPT) {
                  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                  for (GSList* f = files; f; f = f->next) {
                    folders.emplace_back(static_cast<const char*>(f->data));
                    g_free(f->data);
                  }
                  g_slist_free(files);
                }
                (*static_cast<std::shared_ptr<Answer>*>(data))->set_value(std::move(folders));
              } catch (...) {
              }
              g_object_unref(native);
            }),
            new std::shared_ptr<Answer>(answer),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Answer>*>(data); }, GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
      } catch (...) {
        try {
          answer->set_exception(std::current_exception());
        } catch (...) {
        }
      }
    });
    return got.get();
  }

  void run(std::function<void()> on_interrupt) override {
    interrupt_ = std::move(on_interrupt);
    // Ctrl+C, and what the end of a session sends, quit as the Quit item does.
    guint sources[] = {g_unix_signal_add(SIGINT, &GtkWebWindow::on_sigint, this),
                       g_unix_signal_add(SIGTERM, &GtkWebWindow::on_sigint, this),
                       g_unix_signal_add(SIGHUP, &GtkWebWindow::on_sigint, this)};
    if (!gone_) gtk_main();
    for (guint source : sources) g_source_remove(source);
    // Let queued work (the destroy itself) finish before the caller goes on.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    bool hide = false;
    try {
      hide = self->events_.hide_instead && self->events_.hide_instead();
    } catch (...) {
      hide = false;
    }
    if (!hide) return FALSE;  // FALSE lets GTK destroy the window
    GtkWidget* w = self->window_;
    g_idle_add(
        [](gpointer widget) -> gboolean {
          gtk_widget_hide(GTK_WIDGET(widget));
          return G_SOURCE_REMOVE;
        },
        w);
    return TRUE;  // TRUE keeps it
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->gone_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  static gboolean on_sigint(gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    try {
      if (self->interrupt_) self->interrupt_();
    } catch (...) {
    }
    return G_SOURCE_CONTINUE;
  }

  WindowEvents events_;
  std::function<void()> interrupt_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> gone_{false};
};

class GtkToolkit : public kr::platform::Toolkit {
 public:
  bool dialog(const std::string& title, const std::string& message, bool ask, int timeout_seconds) override {
    // Plain text, never markup: part of a message may come from a server.
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, ask ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    if (ask) {
      gtk_dialog_add_button(GTK_DIALOG(d), "No", GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(d), "Yes", GTK_RESPONSE_YES);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
    } else {
      gtk_dialog_add_button(GTK_DIALOG(d), "OK", GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    }
    guint timer = g_timeout_add_seconds(
        static_cast<guint>(timeout_seconds),
        [](gpointer dlg) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_YES);
          return G_SOURCE_REMOVE;
        },
        d);
    gint answer = gtk_dialog_run(GTK_DIALOG(d));
    if (GSource* pending = g_main_context_find_source_by_id(nullptr, timer)) g_source_destroy(pending);
    gtk_widget_destroy(d);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return answer != GTK_RESPONSE_NO;
  }

  std::shared_ptr<Window> make_window(const WindowOptions& options, WindowEvents events) override {
    return std::make_shared<GtkWebWindow>(options, std::move(events));
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) kr::platform::Toolkit* kr_window_toolkit(char* why,
                                                                                           unsigned long size) {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = gtk_init_check(nullptr, nullptr);
    // GTK takes the desktop's locale for its own texts; the program's number
    // text must not follow it (a decimal comma would turn "1234.50" into
    // "1234,50"), so numbers go back to the "C" rules.
    std::setlocale(LC_NUMERIC, "C");
  });
  if (!ok) {
    std::snprintf(why, size, "%s", "GTK can't open the display");
    return nullptr;
  }
  static GtkToolkit toolkit;
  return &toolkit;
}
