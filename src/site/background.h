// A small background worker: jobs that must not hold up a request (a store
// price push after a price change, the exceptions badge's count) run on it,
// one at a time, each on a database connection of its own opened for the run.
//
// A job asked for again while it is still waiting to start is not queued a
// second time; asked for while it runs, it runs once more afterwards, so
// the last change is always seen. Errors are logged and dropped. While a
// job runs, the worker's thread carries the job's name. The worker is
// joined when it is stopped or destroyed: queued jobs still run first,
// except the pushes to a store, which nobody waits for once the program
// is going.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kr::db {
class Connection;
}

namespace kr::site {

class Background {
 public:
  using Job = std::function<void(db::Connection&)>;
  // What sets a job apart: `failed` takes its error instead of the usual
  // log line (the job's name and the error; an empty function for no line
  // at all when `quiet`); `store` marks a push to a store, which stopping
  // drops while it waits and waits for at most STOP_WAIT while it runs.
  struct Kind {
    std::function<void(const std::exception&)> failed;
    bool quiet = false;
    bool store = false;
  };
  // How long stopping waits for a store push that is running.
  static constexpr std::chrono::seconds STOP_WAIT{2};

  Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();

  // Queues `job` under `name`, to run on a new connection to the database
  // file `db_path`. Returns at once. Ignored once stopped.
  void soon(const std::string& name, const std::filesystem::path& db_path, Job job);
  void soon(const std::string& name, const std::filesystem::path& db_path, Job job, Kind kind);
  // Runs what is queued (store pushes dropped), then ends the worker. A
  // store push still running after STOP_WAIT is left to end by itself; the
  // rest of the queue is then dropped. Safe to call twice.
  void stop();
  // Drops what is queued, interrupts the job that is running (its next
  // statement fails; that is not logged) and ends the worker: for work
  // nobody waits for once the program is going.
  void stop_now();
  // Waits until nothing is queued or running (tests).
  void idle();
  // For the job that runs: waits until `t`, or less when the worker is
  // being stopped; false then.
  bool pause_until(std::chrono::steady_clock::time_point t);

  // Shared with the worker's thread, which may outlive this object when a
  // store push is left running at a stop.
  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace kr::site
