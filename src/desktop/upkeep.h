// The stop event shared by one run's threads, the half-hourly upkeep loop,
// and the main thread's wait in a run without a window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "updates/updates.h"

namespace kr::db {
class Connection;
}

namespace kr::desktop {

// A flag that threads wait on with a time-out and that any thread may set.
class StopEvent {
 public:
  StopEvent();
  ~StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;
  void set();
  bool is_set() const;
  // Waits at most `seconds`; true when the event is (or became) set.
  bool wait_for(double seconds) const;
  // A descriptor that turns readable once the event is set (-1 when the
  // system gave none), for a wait on the event and on other things at once.
  int readable_when_set() const { return wake_[0]; }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
  int wake_[2] = {-1, -1};
};

// The reason an update check gives for not finding an update; logged as
// information, not as a warning.
using UpdateError = updates::UpdateError;

// What one upkeep pass calls, in this order, on a connection of its own.
// Subsystems that come later fill these in; an empty one is skipped.
struct UpkeepHooks {
  // Opens the pass's connection (default: the data folder's database).
  std::function<std::unique_ptr<db::Connection>()> connect;
  // The daily snapshot and folder backup: pairs of kind and place made.
  std::function<std::vector<std::pair<std::string, std::string>>(db::Connection&)> daily_backups;
  // The weekly summary email; logs its own outcome and never throws.
  std::function<void(db::Connection&)> weekly_summary;
  // Whether the daily update check is due, and the check itself: the newer
  // release's stamp, or nothing; UpdateError carries a reason.
  std::function<bool(db::Connection&)> update_due;
  std::function<std::optional<std::string>(db::Connection&)> update_check;
};

// The upkeep hooks of this build.
UpkeepHooks default_upkeep_hooks();

// The body of the "kestrum-upkeep" thread: waits `every` seconds (returning
// as soon as `stopped` is set), then runs one pass, and again. A pass never
// ends the loop: its failures are logged as warnings.
void upkeep_loop(const StopEvent& stopped, const UpkeepHooks& hooks, double every = 1800);

// Ctrl+C: after install_interrupt_handler() a SIGINT only marks that it came,
// and SIGPIPE is ignored (a closed output pipe must not end the program).
void install_interrupt_handler();
bool interrupted();
void clear_interrupted();

// The main thread's wait: returns as soon as `stopped` is set or Ctrl+C came
// (after install_interrupt_handler()).
void wait_until_stopped(const StopEvent& stopped);

}  // namespace kr::desktop
