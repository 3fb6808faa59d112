#include "desktop/desktop.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "access/access.h"
#include "backups/backups.h"
#include "backups/upkeep.h"
#include "calc/stock/lot_status.h"
#include "calc/stock/movements.h"
#include "core/log.h"
#include "core/value.h"
#include "db/db.h"
#include "desktop/dialog.h"
#include "desktop/server.h"
#include "desktop/window.h"
#include "exchange/jotform/jotform.h"
#include "install/placement/placement.h"
#include "paths/paths.h"
#include "platform/placement_host.h"
#include "platform/process.h"
#include "site/effects.h"
#include "updates/updates.h"
#include "upgrade/upgrade.h"
#include "web/app.h"
#include "woo/poll.h"
#include "woo/repairs.h"

namespace kr::desktop {

namespace {

std::string class_name(const std::exception& e) {
  int status = 0;
  const char* mangled = typeid(e).name();
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? readable.get() : mangled;
}

void describe_into(const std::exception& e, std::string& out) {
  if (!out.empty()) out += "\nraised from: ";
  out += class_name(e) + ": " + e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    describe_into(inner, out);
  } catch (...) {
  }
}

std::string current_trace() {
  try {
    throw;
  } catch (const std::exception& e) {
    return describe(e);
  } catch (...) {
    return "unknown error";
  }
}

// A convenience step: its failure is logged with `text` and the start goes on.
template <class F>
void guarded(const std::string& text, bool with_trace, F&& step) {
  try {
    step();
  } catch (...) {
    std::string why;
    try {
      throw;
    } catch (const std::exception& e) {
      why = with_trace ? describe(e) : e.what();
    } catch (...) {
      why = "unknown error";
    }
    log::warning(text + (with_trace ? "\n" : ": ") + why);
  }
}

bool stdout_usable() { return ::fcntl(STDOUT_FILENO, F_GETFD) != -1; }

void say(const std::string& line) {
  if (!stdout_usable()) return;
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stdout);
  std::fflush(stdout);
}

// A background thread of the run. It stops with the run's stop event; at
// the end the run waits a while for it and then lets it go, so a pass in
// mid-work can't hold the program open (SQLite keeps that work whole).
class Worker {
 public:
  Worker(const char* name, std::function<void()> body) {
    auto done = std::make_shared<std::promise<void>>();
    finished_ = done->get_future();
    thread_ = std::jthread([name, body = std::move(body), done](std::stop_token) {
      ::pthread_setname_np(::pthread_self(), name);
      try {
        body();
      } catch (const std::exception& e) {
        log::warning(std::string(name) + " ended: " + e.what());
      } catch (...) {
      }
      done->set_value();
    });
  }
  ~Worker() { finish(std::chrono::seconds(5)); }
  void finish(std::chrono::milliseconds patience) {
    if (!thread_.joinable()) return;
    if (finished_.wait_for(patience) == std::future_status::ready)
      thread_.join();
    else
      thread_.detach();
  }

 private:
  std::future<void> finished_;
  std::jthread thread_;
};

// What a second copy says when it opens nothing. A Mac keeps a running
// program in the Dock; here the running copy may have no window at all
// (started with --no-open), so it names the address it serves when known.
std::string already_running_text(const std::optional<std::string>& address) {
  const std::string running = std::string(WINDOW_TITLE) + " is already running";
  if (paths::on_mac()) return running + ".\n\nLook for its window, or check the " + "Dock" + ".";
  if (address) return running + " at " + *address + ".\n\nLook for its window, or open that address in a browser.";
  return running + ".\n\nLook for its window.";
}

}  // namespace

std::string describe(const std::exception& e) {
  std::string out;
  describe_into(e, out);
  return out;
}

namespace {

// Runs `work` on a connection of its own, closed afterwards also when the
// work fails (the failure then goes on).
void on_own_connection(const std::function<void(db::Connection&)>& work) {
  auto conn = db::connect();
  try {
    work(*conn);
  } catch (...) {
    conn->close();
    throw;
  }
  conn->close();
}

}  // namespace

StartupSteps default_steps() {
  StartupSteps s;
  s.open_database = [] {
    auto conn = upgrade::init_db();
    // A server's owner account exists before the first request is answered,
    // whatever page that asks for.
    if (auto pw = web::options_from_environment().server_password) {
      const char* admin = std::getenv("KR_ADMIN_USER");
      const auto made =
          access::ensure_server_owner(*conn, *pw, admin && *admin ? std::optional<std::string>(admin) : std::nullopt);
      // The password only ever makes the first account: said aloud, so
      // nobody expects it to sign them in to an account made before.
      if (!made && access::any_account(*conn)) {
        const std::string line =
            "KR_PASSWORD is not used: this data folder already has accounts, so no owner account was made from "
            "it. Sign in with an existing account.";
        // The log copies every line to standard output when there is one.
        log::warning(line);
      }
    }
    return conn;
  };
  // Read afresh at every close on a connection of its own, so switching
  // "Keep It Running" off takes effect while the window is open.
  s.background_on = [] {
    auto conn = db::connect();
    bool on = db::get_meta(*conn, "run_in_background").str() == "1";
    conn->close();
    return on;
  };
  s.upkeep = default_upkeep_hooks();
  s.snapshot_on_startup = []() -> std::optional<std::string> {
    if (auto made = backups::snapshot_on_startup()) return made->string();
    return std::nullopt;
  };
  s.launch_backup = []() -> std::optional<std::string> {
    auto conn = db::connect();
    auto done = backups::launch_backup(*conn);
    conn->close();
    if (done.skipped) throw kr::Error("that folder isn't there (" + done.skipped->string() + ").");
    if (done.saved) return done.saved->path.string();
    return std::nullopt;
  };
  // The stores' repairs assume the rebuilt movement log, so the rebuild
  // runs first, on a connection of its own.
  s.rebuild_movements = [] { on_own_connection([](db::Connection& c) { calc::regenerate_movements(c); }); };
  s.store_repairs = [] {
    // Among the one-time repairs: the business's own research-use wordings
    // approved once stored EZFormz orders show them (it settles itself).
    woo::repair_hooks().adopt_own_wordings = [](db::Connection& c) -> int64_t {
      jotform::adopt_own_wordings(c);
      return 0;
    };
    for (const auto& [step, count] : woo::run_startup_repairs())
      if (count) log::info("store repair " + step + ": " + std::to_string(count));
  };
  // One after the other on the one thread, so the WooCommerce and EZFormz
  // checks never run at once.
  s.store_poll = [] {
    try {
      on_own_connection([](db::Connection& c) { calc::daily_lot_statuses(c); });
    } catch (const std::exception& e) {
      log::exception("daily lot status check", e);
    }
    woo::poll_once();
    if (auto& ez = ezformz_check()) ez();
  };
  // The start-at-sign-in entry and network access are not part of this
  // build yet: those steps stay empty and are skipped.
  return s;
}

std::function<void()>& ezformz_check() {
  static std::function<void()> check;
  return check;
}

void log_setup() {
  paths::ensure_data_dir();
  const auto& file = paths::log_path();
  // Refuse now, before the lock, when the file can't be opened for appending.
  std::FILE* probe = std::fopen(file.c_str(), "ab");
  if (!probe) throw std::system_error(errno, std::generic_category(), "can't open the log " + file.string());
  std::fclose(probe);
  log::setup(file, stdout_usable());
}

namespace {

// What the program keeps is the owner's only; folders and files made before
// that rule (or by hand) are narrowed once, and the log says so.
void narrow_data_modes() {
  std::vector<std::filesystem::path> narrowed;
  try {
    narrowed = paths::narrow_to_owner();
  } catch (const std::exception& e) {
    log::warning(std::string("couldn't narrow the data folder to its owner: ") + e.what());
    return;
  }
  if (narrowed.empty()) return;
  std::string names;
  for (const auto& p : narrowed) names += (names.empty() ? "" : ", ") + p.string();
  log::info("made owner-only (they were readable by others): " + names);
}

}  // namespace

int main(const std::vector<std::string>& argv) { return main(argv, Seams{}); }

int main(const std::vector<std::string>& argv, Seams seams) {
  install_interrupt_handler();
  // Everything the program makes is its owner's only: the database, its
  // journals, the log, backups and uploads hold password hashes, 2-step
  // secrets and what people typed.
  ::umask(077);
  auto parsed = parse_args(argv);
  if (parsed.exit_status) {
    std::FILE* out = *parsed.exit_status == 0 ? stdout : stderr;
    std::fwrite(parsed.output.data(), 1, parsed.output.size(), out);
    std::fflush(out);
    return *parsed.exit_status;
  }
  const Options& args = parsed.options;
  if (args.version) {
    say(std::string(paths::PROGRAM_NAME) + " " + KR_VERSION);
    return 0;
  }
  {
    // Before the data folder, the log and the lock: nothing is set up yet.
    placement::StartHooks first;
    first.alert = [](const std::string& m) { alert(m); };
    first.ask = [](const std::string& q) { return ask(q); };
    first.tell = [](const std::string& m) { alert(m); };
    placement::StartArgs start{args.data_dir && !args.data_dir->empty(), args.after_update.has_value(),
                               args.background};
    if (placement::placed_elsewhere(start, argv, first)) return 0;
  }

  if (args.data_dir && !args.data_dir->empty()) {
    auto absolute = std::filesystem::absolute(*args.data_dir).lexically_normal();
    ::setenv("KR_DATA_DIR", absolute.c_str(), 1);
    // The document folders follow the chosen folder too, so two data
    // folders never share one store, unless a variable names one of them.
    for (const auto& [var, name] : {std::pair{"KR_COA_DIR", "COAs"}, std::pair{"KR_RECEIPT_DIR", "Receipts"},
                                    std::pair{"KR_PHOTO_DIR", "Packing photos"}}) {
      const char* set = std::getenv(var);
      if (!set || !*set) ::setenv(var, (absolute / name).c_str(), 1);
    }
  }
  paths::load();
  log_setup();
  log::info("starting | " + Value(paths::describe()).repr());
  narrow_data_modes();

  // A server password the rules refuse would make a server nobody can sign
  // in to: stop here and say why.
  if (auto pw = web::options_from_environment().server_password) {
    const char* admin = std::getenv("KR_ADMIN_USER");
    std::optional<std::string> name = admin && *admin ? std::optional<std::string>(admin) : std::nullopt;
    if (auto problem = access::password_problem(*pw, std::nullopt, name)) {
      std::string line = "KR_PASSWORD can't be used: " + *problem;
      log::error(line);
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
      return 1;
    }
  }

  if (args.after_update) {
    log::info("updated: waiting for the old copy (" + std::to_string(*args.after_update) + ") to close");
    platform::wait_for_process(*args.after_update, 60);
  }
  // The installed program forgets a previous version kept past its time;
  // nothing about it may stop the start.
  if (platform::installed()) {
    try {
      if (updates::tidy(updates::install_dir()))
        log::info("removed the previous version kept for " + std::to_string(updates::KEEP_PREVIOUS_DAYS) + " days");
    } catch (const std::exception& e) {
      log::warning(std::string("couldn't tidy the previous version: ") + e.what());
    }
  }

  auto browse = [&](const std::string& url) {
    if (seams.open_browser)
      seams.open_browser(url);
    else
      platform::open_browser(url);
  };

  SingleInstance lock(seams.lock_port);
  if (!lock.acquire()) {
    auto existing = lock.running_url();
    log::info("another copy is already running");
    if (args.background) return 0;
    if (!args.no_open && show_running_copy(existing, lock.running_token())) return 0;
    if (existing && !args.no_open)
      browse(*existing);
    else
      alert(already_running_text(existing));
    return 0;
  }

  if (!args.no_open && !args.browser) {
    std::optional<std::string> target;
    try {
      target = server_to_open([](const std::string& q) { return ask(q); });
    } catch (...) {
      lock.release();
      throw;
    }
    if (target && *target == "quit") {
      lock.release();
      return 0;
    }
    if (target) {
      if (args.background) {
        lock.release();
        return 0;
      }
      log::info("opening the server copy at " + *target);
      try {
        WindowArgs w;
        w.title = std::string(WINDOW_TITLE) + " (server)";
        w.remember_sign_in = true;
        w.open_browser = browse;
        open_window(*target, std::move(w));
      } catch (const std::exception& e) {
        log::warning("the server copy's window failed\n" + describe(e));
      }
      lock.release();
      return 0;
    }
  }

  const StartupSteps& steps = seams.steps;
  std::unique_ptr<LocalServer> server;
  std::unique_ptr<Worker> serving, polling, upkeep;
  auto stopped = std::make_shared<StopEvent>();
  int status = 0;
  try {
    paths::ensure_dirs();
    // This is the only copy serving the folder and no request has begun:
    // any upload left in the spool was cut short by a crash.
    guarded("upload spool not swept", false, [&] {
      if (size_t n = web::sweep_spool(paths::data_dir(), std::chrono::seconds(0)))
        log::info("removed " + std::to_string(n) + " unfinished upload" + (n == 1 ? "" : "s") + " left by a crash");
    });
    guarded("startup backup skipped", true, [&] {
      if (!steps.snapshot_on_startup) return;
      if (auto made = steps.snapshot_on_startup()) log::info("startup backup: " + *made);
    });
    std::unique_ptr<db::Connection> opened;
    if (steps.open_database) opened = steps.open_database();
    guarded("movement log not rebuilt", true, [&] {
      if (steps.rebuild_movements) steps.rebuild_movements();
    });
    guarded("WooCommerce repair skipped", true, [&] {
      if (steps.store_repairs) steps.store_repairs();
    });
    guarded("off-machine backup on launch skipped", false, [&] {
      if (!steps.launch_backup) return;
      if (auto dest = steps.launch_backup()) log::info("off-machine backup on launch: " + *dest);
    });

    int port = free_port(args.port);
    server = build_server(port);
    // The upgrade's connection has its views in place: the first page takes
    // it instead of making its own.
    server->app().keep_connection(std::move(opened));
    HookSlots& slots = server->slots();
    std::string token = new_token();
    set_token(slots, token);
    lock.publish(port, token);
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    serving = std::make_unique<Worker>("kestrum-server", [s = server.get()] { s->serve(); });

    set_quit_app(slots, [stopped] { stopped->set(); });
    set_show_window(slots, [url, browse] { browse(url); });
    polling = std::make_unique<Worker>("store-poll", [stopped, poll = steps.store_poll, every = steps.poll_every] {
      while (!stopped->wait_for(every)) {
        if (!poll) continue;
        try {
          poll();
        } catch (const std::exception& e) {
          log::warning(std::string("Store check skipped: ") + e.what());
        }
      }
    });
    upkeep = std::make_unique<Worker>("kestrum-upkeep", [stopped, hooks = steps.upkeep, every = steps.upkeep_every] {
      upkeep_loop(*stopped, hooks, every);
    });
    guarded("start-up entry not refreshed", true, [&] {
      if (steps.refresh_background_entry) steps.refresh_background_entry();
    });
    guarded("network access not resumed", true, [&] {
      if (steps.resume_network) steps.resume_network();
    });

    bool done = false;
    auto shut_down = [&] {
      if (done) return;
      done = true;
      log::info("shutting down");
      try {
        if (steps.network_off) steps.network_off();
      } catch (...) {
      }
      try {
        server->stop();
      } catch (...) {
      }
      lock.release();
    };

    if (args.no_open) {
      say(url + "   (Ctrl+C to stop)");
      log::info("headless; serving at " + url);
      wait_until_stopped(*stopped);
    } else if (args.browser) {
      browse(url);
      say(url + "   (Ctrl+C to stop)");
      wait_until_stopped(*stopped);
    } else {
      WindowArgs w;
      w.hidden = args.background;
      w.keep_running = steps.background_on;
      w.open_browser = browse;
      w.slots = &slots;
      w.offer_folder_dialog = [&app = server->app()](std::function<std::vector<std::string>()> dialog) {
        site::set_folder_dialog(app, std::move(dialog));
      };
      bool closed = open_window(url, std::move(w));
      install_interrupt_handler();  // the window's loop had its own
      if (!closed) wait_until_stopped(*stopped);
    }
    shut_down();
  } catch (...) {
    log::error("failed to start\n" + current_trace());
    alert(std::string(WINDOW_TITLE) + " could not start.\n\nDetails were written to:\n" + paths::log_path().string());
    status = 1;
    if (server) {
      try {
        server->stop();
      } catch (...) {
      }
    }
  }
  // Everything below is tidying up after the shut-down (or the failure).
  stopped->set();
  if (server) {
    set_show_window(server->slots(), nullptr);
    set_quit_app(server->slots(), nullptr);
    set_token(server->slots(), "");
  }
  serving.reset();
  polling.reset();
  upkeep.reset();
  lock.release();
  clear_interrupted();
  return status;
}

}  // namespace kr::desktop
