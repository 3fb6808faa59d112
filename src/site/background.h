// A small background worker: jobs that must not hold up a request (a store
// price push after a price change, the exceptions badge's count) run on it,
// one at a time, each on a database connection of its own opened for the run.
//
// A job asked for again while it is still waiting to start is not queued a
// second time; asked for while it runs, it runs once more afterwards, so
// the last change is always seen. Errors are logged and dropped. The worker
// is joined when it is stopped or destroyed: queued jobs still run first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kr::db {
class Connection;
}

namespace kr::site {

class Background {
 public:
  using Job = std::function<void(db::Connection&)>;
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();

  // Queues `job` under `name`, to run on a new connection to the database
  // file `db_path`. Returns at once. Ignored once stopped.
  void soon(const std::string& name, const std::filesystem::path& db_path, Job job);
  // Runs what is queued, then ends the worker. Safe to call twice.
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

 private:
  struct Item {
    std::string name;
    std::filesystem::path db_path;
    Job job;
  };
  void run();
  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::deque<Item> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  // Set by stop_now; read by the running job's statements.
  std::atomic<bool> dropping_{false};
  std::thread worker_;
};

}  // namespace kr::site
