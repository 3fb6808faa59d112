#include "desktop/window.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "core/log.h"
#include "desktop/connect.h"
#include "desktop/desktop.h"
#include "desktop/dialog.h"
#include "desktop/server.h"
#include "desktop/upkeep.h"
#include "paths/paths.h"
#include "platform/process.h"
#include "platform/window.h"

namespace kr::desktop {

namespace {

// Puts back the show and quit hooks it found, however open_window ends, so
// that nothing calls a window that is gone: the Stop button then really
// stops the program and a second launch opens the browser.
class HookRestore {
 public:
  explicit HookRestore(HookSlots* slots) : slots_(slots) {
    if (slots_) saved_ = hooks(*slots_);
  }
  ~HookRestore() {
    if (!slots_) return;
    set_show_window(*slots_, saved_.show_window);
    set_quit_app(*slots_, saved_.quit_app);
  }

 private:
  HookSlots* slots_;
  Hooks saved_;
};

}  // namespace

bool open_window(const std::string& url, WindowArgs args) {
  auto browse = [&] {
    if (args.hidden) return;
    if (args.open_browser)
      args.open_browser(url);
    else
      platform::open_browser(url);
  };
  platform::Toolkit* toolkit = args.toolkit;
  try {
    if (!toolkit) toolkit = &platform::toolkit();
  } catch (const std::exception& e) {
    log::info(std::string("no window toolkit (") + e.what() + "); falling back to the browser");
    browse();
    return false;
  }
  HookRestore restore(args.slots);
  try {
    platform::WindowOptions o;
    o.url = url;
    o.title = args.title.empty() ? WINDOW_TITLE : args.title;
    o.hidden = args.hidden;
    if (args.remember_sign_in) o.storage_dir = (paths::data_dir() / "window").string();
    // Once quitting, every close goes through.
    auto quitting = std::make_shared<std::atomic<bool>>(false);
    platform::WindowEvents events;
    events.hide_instead = [quitting, keep = args.keep_running]() {
      if (quitting->load() || !keep) return false;
      try {
        return keep();
      } catch (const std::exception& e) {
        // The setting can't be read: the person asked to close, so close.
        log::warning(std::string("couldn't read whether to keep running: ") + e.what());
        return false;
      }
    };
    events.quitting = [quitting] { quitting->store(true); };
    // The window isn't made yet when its events are: reopening reaches it
    // through this.
    auto made = std::make_shared<std::weak_ptr<platform::Window>>();
    events.reopen = [made] {
      if (auto w = made->lock()) w->show();
    };
    events.log = [](bool warning, const std::string& text) {
      if (warning)
        log::warning(text);
      else
        log::info(text);
    };
    events.alert = [toolkit](const std::string& text) {
      toolkit->dialog(paths::APP_NAME, text, false, DIALOG_TIMEOUT_SECONDS);
    };
    events.save_as = args.save_as;
    std::shared_ptr<platform::Window> window = toolkit->make_window(o, events);
    *made = window;
    auto quit_app = [window, quitting] {
      quitting->store(true);
      window->destroy();
    };
    if (args.slots) {
      set_show_window(*args.slots, [window] { window->show(); });
      set_quit_app(*args.slots, quit_app);
    }
    // The pages reach the dialog only while the window runs; a dialog asked
    // for after it has gone throws, which the page answers as unavailable.
    struct Offer {
      const std::function<void(std::function<std::vector<std::string>()>)>& offer;
      ~Offer() {
        if (offer) offer(nullptr);
      }
    } offered{args.offer_folder_dialog};
    if (args.offer_folder_dialog)
      args.offer_folder_dialog([weak = std::weak_ptr<platform::Window>(window)] {
        auto w = weak.lock();
        if (!w) throw std::runtime_error("the window has closed");
        return w->pick_folder();
      });
    window->run(quit_app);
    return true;
  } catch (const std::exception& e) {
    log::warning(std::string("window failed to open, falling back to the browser\n") + describe(e));
    browse();
    return false;
  }
}

std::optional<std::string> server_to_open(const std::function<bool(const std::string&)>& ask) {
  auto url = connect::load();
  if (!url) return std::nullopt;
  if (platform::shift_held()) {
    log::info("connected to " + *url + ", but Shift was held: opening this PC's own copy");
    return std::nullopt;
  }
  auto found = connect::probe(*url, 6);
  if (found.reached) return url;
  log::info("connected to " + *url + " but couldn't reach it: " + found.words);
  std::string question = "Kestrum can't reach your server right now:\n" + *url + "\n\n" + found.words +
                         "\n\nOpen this PC's own copy instead? (Its records may not be up to date.)";
  if (ask(paths::pc_words(question))) return std::nullopt;
  return "quit";
}

}  // namespace kr::desktop
