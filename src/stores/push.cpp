#include "stores/push.h"

#include "core/log.h"
#include "db/db.h"

namespace kr::stores {

PushQueue::~PushQueue() { stop(); }

void PushQueue::post(std::string name, std::function<void()> job) {
  std::lock_guard lock(mu_);
  if (stopping_) {
    log::warning(name + ": not started, the program is stopping; the next periodic check will do it");
    return;
  }
  jobs_.emplace_back(std::move(name), std::move(job));
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  wake_.notify_one();
}

void PushQueue::wait_idle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

void PushQueue::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    wake_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
}

void PushQueue::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and everything posted is done
    auto [name, job] = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      log::exception(name + " failed; the next periodic check will try again", e);
    }
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

PushHooks& push_hooks() {
  static PushHooks hooks{[](db::Connection&) { log::info("woo-push: no store connection tells stores yet"); },
                         [](db::Connection&, const std::string& order_id) {
                           log::info("ezformz-push: no EZFormz connection yet for order " + order_id);
                         }};
  return hooks;
}

PushCounts& push_counts() {
  static PushCounts counts;
  return counts;
}

void _woo_push_soon(PushQueue& queue) {
  ++push_counts().woo;
  queue.post("woo-push", [] {
    auto conn = db::connect();
    push_hooks().woo(*conn);
  });
}

void _ezformz_push_soon(PushQueue& queue, std::string_view order_id) {
  ++push_counts().ezformz;
  queue.post("ezformz-push", [id = std::string(order_id)] {
    auto conn = db::connect();
    push_hooks().ezformz(*conn, id);
  });
}

std::optional<Value> woo_link(db::Connection& conn, std::string_view order_id) {
  try {
    auto row =
        conn.execute("SELECT * FROM woo_orders WHERE order_id = ? AND state = 'imported' LIMIT 1", {Value(order_id)})
            .fetchone();
    if (!row) return std::nullopt;
    return row->to_value();
  } catch (const db::DbError&) {
    return std::nullopt;
  }
}

}  // namespace kr::stores
