// kr::stores, telling the stores about changes made here: the background
// queue the pushes run on, the WooCommerce and EZFormz push hooks, and an
// order's link to the store order it came from.
//
// A push never fails the request that asked for it: it runs later on the
// queue's own thread, with a connection of its own, and what fails there is
// logged and left to the stores' next periodic check.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/value.h"
#include "db/connection.h"

namespace kr::stores {

// One background thread running jobs in the order they were posted. The
// application owns one; destroying it (or stop()) runs what was already
// posted and joins the thread. A job that throws is logged under its name.
class PushQueue {
 public:
  PushQueue() = default;
  ~PushQueue();
  PushQueue(const PushQueue&) = delete;
  PushQueue& operator=(const PushQueue&) = delete;

  // Queues `job`; it must hold nothing of the request (copy what it needs).
  // After stop() the job is dropped with a log line.
  void post(std::string name, std::function<void()> job);
  // Returns once every job posted so far has finished.
  void wait_idle();
  void stop();

 private:
  void run();
  std::mutex mu_;
  std::condition_variable wake_, idle_;
  std::deque<std::pair<std::string, std::function<void()>>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

// What the pushes do once run on the queue, each given a connection of its
// own. The store connections fill them in; until then they log only.
struct PushHooks {
  std::function<void(db::Connection&)> woo;
  std::function<void(db::Connection&, const std::string& order_id)> ezformz;
};
PushHooks& push_hooks();

// How many times each push was asked for since the program started.
struct PushCounts {
  std::atomic<int64_t> woo{0};
  std::atomic<int64_t> ezformz{0};
};
PushCounts& push_counts();

// Tells the connected WooCommerce stores about orders shipped, refunded or
// cancelled here, soon. Returns at once.
void _woo_push_soon(PushQueue& queue);
// Tells EZFormz about the order's change, soon, when the order came from
// EZFormz (the hook decides; any other order is left alone). Returns at once.
void _ezformz_push_soon(PushQueue& queue, std::string_view order_id);

// The order's kept store order (its woo_orders row in state "imported"), or
// none; none also when the table can't be read.
std::optional<Value> woo_link(db::Connection& conn, std::string_view order_id);

}  // namespace kr::stores
