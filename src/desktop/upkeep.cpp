#include "desktop/upkeep.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "backups/upkeep.h"
#include "core/log.h"
#include "db/db.h"
#include "documents/summary/schedule.h"
#include "updates/updates.h"

namespace kr::desktop {

StopEvent::StopEvent() {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

StopEvent::~StopEvent() {
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void StopEvent::set() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!set_ && wake_[1] >= 0) {
      // One byte, left unread: the descriptor stays readable from now on.
      [[maybe_unused]] ssize_t n = ::write(wake_[1], "x", 1);
    }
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
  h.weekly_summary = [](db::Connection& c) { summary::upkeep(c); };
  h.daily_backups = [](db::Connection& c) { return backups::daily_upkeep(c); };
  h.update_due = [](db::Connection& c) { return updates::due(c); };
  h.update_check = [](db::Connection& c) -> std::optional<std::string> {
    auto newer = updates::check(c);
    if (!newer) return std::nullopt;
    return newer->value("stamp", std::string());
  };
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
// The handler's wake-up call to the main thread's wait: a byte per Ctrl+C.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_sigint(int) {
  g_interrupted = 1;
  if (g_signal_pipe[1] >= 0) {
    int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], "x", 1);
    errno = saved;
  }
}

void drain_signal_pipe() {
  char buf[64];
  if (g_signal_pipe[0] >= 0)
    while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace

void upkeep_loop(const StopEvent& stopped, const UpkeepHooks& hooks, double every) {
  while (!stopped.wait_for(every)) one_pass(hooks);
}

void install_interrupt_handler() {
  // Made once, before the handler can run, and kept for the process's life.
  if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    g_signal_pipe[0] = g_signal_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool interrupted() { return g_interrupted != 0; }
void clear_interrupted() {
  g_interrupted = 0;
  drain_signal_pipe();
}

void wait_until_stopped(const StopEvent& stopped) {
  // A signal handler can't wake a condition variable, but it can write to a
  // pipe: sleep on the event's descriptor and the handler's pipe together,
  // so either ends the wait at once.
  while (!interrupted() && !stopped.is_set()) {
    pollfd fds[2] = {{stopped.readable_when_set(), POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
    if (fds[0].fd < 0 || fds[1].fd < 0) {
      // No descriptor to sleep on: look at the Ctrl+C mark between short waits.
      if (stopped.wait_for(0.05)) return;
      continue;
    }
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      stopped.wait_for(0.05);
      continue;
    }
    if (fds[1].revents) drain_signal_pipe();
  }
}

}  // namespace kr::desktop
