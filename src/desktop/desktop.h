// kestrum's entry point: the command line, the log, one running copy per
// computer, the local server and the background threads, then the window,
// the browser or nothing, and an orderly shut-down, once.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "desktop/cli.h"
#include "desktop/instance.h"
#include "desktop/upkeep.h"
#include "paths/paths.h"

namespace kr::desktop {

inline constexpr const char* WINDOW_TITLE = paths::APP_NAME;

// The start-up steps that belong to other parts of the program. Each runs
// under its own guard: a failure is logged as a warning and the start goes
// on; only the database step may stop the start. An empty one is skipped.
struct StartupSteps {
  std::function<std::optional<std::string>()> snapshot_on_startup;  // the path made, if any
  // Creates or upgrades the database; the connection it used, if any, is
  // kept for the first request.
  std::function<std::unique_ptr<db::Connection>()> open_database;
  std::function<void()> rebuild_movements;
  std::function<void()> store_repairs;
  std::function<std::optional<std::string>()> launch_backup;  // the path written, if any
  std::function<void()> refresh_background_entry;
  std::function<void()> resume_network;
  // Whether closing the window only hides it; asked at every close.
  std::function<bool()> background_on;
  // Network access off (the listener stopped, keep-awake off).
  std::function<void()> network_off;
  // One pass of the store check, every `poll_every` seconds.
  std::function<void()> store_poll;
  double poll_every = 60;
  UpkeepHooks upkeep;
  double upkeep_every = 1800;
};

// The steps of this build. Its store_poll pass: the day's automatic lot
// statuses (on a connection of its own; a failure is logged and the pass
// goes on), then the WooCommerce stores' automatic check (woo::poll_once),
// then ezformz_check().
StartupSteps default_steps();

// The EZFormz check the store-poll pass runs last; nothing until the EZFormz
// side fills it in.
std::function<void()>& ezformz_check();

// What a run may have replaced (tests): the lock's port, the steps, and how
// the browser is opened.
struct Seams {
  int lock_port = LOCK_PORT;
  StartupSteps steps = default_steps();
  std::function<void(const std::string&)> open_browser;
};

// Runs the program with `argv` (the arguments after its name); returns the
// exit status: 0, 1 when the start failed, 2 for a bad command line.
int main(const std::vector<std::string>& argv);
int main(const std::vector<std::string>& argv, Seams seams);

// Sets up the log of the data folder: the rotating kestrum.log plus standard
// output when the process has one. Throws when the folder can't be made or
// the file can't be opened.
void log_setup();

// An error for the log: its readable class and message, then each error it
// was raised from, one per line.
std::string describe(const std::exception& e);

}  // namespace kr::desktop
