/*
 * Runs named jobs one after another on a single thread, which the first soon() starts. Jobs reach
 * that thread through the queue in a shared State; mu guards the queue and the plain flags, while
 * dropping is atomic because the running job reads it without the lock. The wake condition tells
 * the worker of a new job or a stop, and done tells stop() and idle() that a job or the worker has
 * ended. Stopping is final: soon() ignores later jobs.
 */
#include "site/background.h"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "db/db.h"

namespace kr::site {

struct Background::State {
  struct Item {
    std::string name;
    std::filesystem::path db_path;
    Job job;
    Kind kind;
  };
  std::mutex mu;
  std::condition_variable wake, done;
  std::deque<Item> queue;
  bool busy = false;
  bool busy_store = false;
  bool stopping = false;
  bool finished = false;
  // Set by stop_now; read by the running job's statements.
  std::atomic<bool> dropping{false};
  std::thread worker;
};

namespace {

// Linux takes at most 15 bytes plus the terminator and refuses a longer name, so "exceptions
// count" (16 characters) becomes "exceptions coun".
void name_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

void run(const std::shared_ptr<Background::State>& st) {
  name_thread("background");
  for (;;) {
    Background::State::Item item;
    {
      std::unique_lock lock(st->mu);
      st->wake.wait(lock, [&] { return st->stopping || !st->queue.empty(); });
      // While stopping is set and jobs remain, neither test holds, so the queue drains first;
      // dropping ends the worker whatever is left.
      if (st->queue.empty() || st->dropping) {
        st->finished = true;
        st->queue.clear();
        st->done.notify_all();
        return;
      }
      item = std::move(st->queue.front());
      st->queue.pop_front();
      st->busy = true;
      st->busy_store = item.kind.store;
    }
    name_thread(item.name);
    try {
      auto conn = db::connect(item.db_path);
      // Every statement of the job looks, now and then, whether the worker
      // is being stopped now, and fails at once when it is.
      sqlite3_progress_handler(
          conn->handle(), 1000,
          [](void* state) { return static_cast<Background::State*>(state)->dropping.load() ? 1 : 0; }, st.get());
      try {
        // The progress handler acts only while a statement runs, so a stop that came during the
        // connect is caught here.
        if (!st->dropping) item.job(*conn);
      } catch (...) {
        conn->close();
        throw;
      }
      conn->close();
    } catch (const std::exception& e) {
      if (!st->dropping) {
        if (item.kind.failed)
          item.kind.failed(e);
        else if (!item.kind.quiet)
          log::exception(item.name, e);
      }
    }
    name_thread("background");
    {
      std::lock_guard lock(st->mu);
      st->busy = false;
      st->busy_store = false;
    }
    st->done.notify_all();
  }
}

}  // namespace

Background::Background() : st_(std::make_shared<State>()) {}

Background::~Background() { stop(); }

void Background::soon(const std::string& name, const std::filesystem::path& db_path, Job job) {
  soon(name, db_path, std::move(job), Kind{});
}

void Background::soon(const std::string& name, const std::filesystem::path& db_path, Job job, Kind kind) {
  std::lock_guard lock(st_->mu);
  if (st_->stopping) return;
  // The running job has already left the queue, so its name doesn't match and can be queued once
  // more.
  const bool waiting =
      std::any_of(st_->queue.begin(), st_->queue.end(), [&](const State::Item& i) { return i.name == name; });
  if (waiting) return;
  st_->queue.push_back(State::Item{name, db_path, std::move(job), std::move(kind)});
  // The thread keeps its own shared_ptr copy, so State outlives a Background that has detached it.
  if (!st_->worker.joinable()) st_->worker = std::thread([st = st_] { run(st); });
  st_->wake.notify_one();
}

void Background::stop() {
  std::unique_lock lock(st_->mu);
  st_->stopping = true;
  std::erase_if(st_->queue, [](const State::Item& i) { return i.kind.store; });
  st_->wake.notify_all();
  if (!st_->worker.joinable()) return;
  bool left_running = false;
  while (!st_->finished) {
    // Only a running store push has a time limit; an ordinary job is waited for however long it
    // takes.
    if (st_->busy_store) {
      if (!st_->done.wait_for(lock, STOP_WAIT, [&] { return st_->finished || !st_->busy_store; })) {
        left_running = true;
        break;
      }
    } else {
      st_->done.wait(lock, [&] { return st_->finished || st_->busy_store; });
    }
  }
  if (left_running) {
    // The store's answer may take its full time limit: the thread ends by
    // itself, holding the state it shares, and runs nothing after it.
    st_->dropping = true;
    st_->queue.clear();
    st_->worker.detach();
    return;
  }
  lock.unlock();
  st_->worker.join();
}

void Background::stop_now() {
  {
    std::lock_guard lock(st_->mu);
    st_->stopping = true;
    st_->dropping = true;
    st_->queue.clear();
  }
  st_->wake.notify_all();
  st_->done.notify_all();
  // Joined with mu released: the worker needs it to clear busy and set finished, so joining under
  // the lock would hang.
  if (st_->worker.joinable()) st_->worker.join();
}

void Background::idle() {
  std::unique_lock lock(st_->mu);
  st_->done.wait(lock, [&] { return (st_->queue.empty() && !st_->busy) || st_->finished; });
}

bool Background::pause_until(std::chrono::steady_clock::time_point t) {
  std::unique_lock lock(st_->mu);
  // A job queued meanwhile also signals wake, but the predicate looks only at stopping, so the
  // pause goes on.
  st_->wake.wait_until(lock, t, [&] { return st_->stopping; });
  return !st_->stopping;
}

}  // namespace kr::site
