#include "site/background.h"

#include <sqlite3.h>

#include <algorithm>

#include "core/log.h"
#include "db/db.h"

namespace kr::site {

Background::~Background() { stop(); }

void Background::soon(const std::string& name, const std::filesystem::path& db_path, Job job) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  const bool waiting = std::any_of(queue_.begin(), queue_.end(), [&](const Item& i) { return i.name == name; });
  if (waiting) return;
  queue_.push_back(Item{name, db_path, std::move(job)});
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  wake_.notify_one();
}

void Background::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Background::stop_now() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  done_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Background::idle() {
  std::unique_lock lock(mu_);
  done_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

bool Background::pause_until(std::chrono::steady_clock::time_point t) {
  std::unique_lock lock(mu_);
  wake_.wait_until(lock, t, [this] { return stopping_; });
  return !stopping_;
}

void Background::run() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    try {
      auto conn = db::connect(item.db_path);
      // Every statement of the job looks, now and then, whether the worker
      // is being stopped now, and fails at once when it is.
      sqlite3_progress_handler(
          conn->handle(), 1000, [](void* self) { return static_cast<Background*>(self)->dropping_.load() ? 1 : 0; },
          this);
      try {
        if (!dropping_) item.job(*conn);
      } catch (...) {
        conn->close();
        throw;
      }
      conn->close();
    } catch (const std::exception& e) {
      if (!dropping_) log::exception(item.name, e);
    }
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    done_.notify_all();
  }
}

}  // namespace kr::site
