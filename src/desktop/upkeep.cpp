#include "desktop/upkeep.h"

#include <csignal>

#include "core/log.h"
#include "db/db.h"

namespace kr::desktop {

void StopEvent::set() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

bool StopEvent::is_set() const {
  std::lock_guard<std::mutex> lock(mu_);
  return set_;
}

bool StopEvent::wait_for(double seconds) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
}

UpkeepHooks default_upkeep_hooks() {
  UpkeepHooks h;
  h.connect = [] { return db::connect(); };
  // Backups, the weekly summary and updates are not part of this build yet;
  // their passes are left empty.
  return h;
}

namespace {

void one_pass(const UpkeepHooks& hooks) {
  std::unique_ptr<db::Connection> conn;
  try {
    conn = hooks.connect ? hooks.connect() : db::connect();
    if (hooks.daily_backups) {
      for (const auto& [kind, place] : hooks.daily_backups(*conn)) log::info("daily " + kind + ": " + place);
    }
    if (hooks.weekly_summary) hooks.weekly_summary(*conn);
    if (hooks.update_due && hooks.update_check && hooks.update_due(*conn)) {
      try {
        if (auto stamp = hooks.update_check(*conn)) log::info("update available: " + *stamp);
      } catch (const UpdateError& e) {
        log::info(std::string("update check: ") + e.what());
      }
    }
  } catch (const std::exception& e) {
    log::warning(std::string("daily backup skipped: ") + e.what());
  } catch (...) {
    log::warning("daily backup skipped: unknown error");
  }
  if (conn) {
    try {
      conn->close();
    } catch (...) {
    }
  }
}

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_sigint(int) { g_interrupted = 1; }

}  // namespace

void upkeep_loop(const StopEvent& stopped, const UpkeepHooks& hooks, double every) {
  while (!stopped.wait_for(every)) one_pass(hooks);
}

void install_interrupt_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool interrupted() { return g_interrupted != 0; }
void clear_interrupted() { g_interrupted = 0; }

void wait_until_stopped(const StopEvent& stopped) {
  // Short slices: a signal handler can't wake a condition variable, so the
  // Ctrl+C mark is looked at between them.
  while (!interrupted()) {
    if (stopped.wait_for(0.2)) return;
  }
}

}  // namespace kr::desktop
