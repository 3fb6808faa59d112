// Expensive read-only figures kept in memory until the data can have
// changed, and the exceptions badge counted in the background.
#include <sys/stat.h>

#include "core/clock.h"
#include "core/log.h"
#include "db/db.h"
#include "db/kept.h"
#include "paths/paths.h"
#include "site/effects.h"

namespace kr::site {

using web::App;
using web::Request;
using web::Response;

namespace {

// The pass open on this thread (a page's reads run on the request's thread).
thread_local OnePass* t_pass = nullptr;

// A file's modification time in nanoseconds and its size; none when it isn't there.
std::optional<std::pair<int64_t, int64_t>> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        static_cast<int64_t>(st.st_size));
}

DataKey key_now(RunState& st) {
  DataKey k;
  k.generation = st.generation.load();
  k.today = clock::today();
  k.path = paths::db_path().string();
  k.stamp = file_stamp(k.path);
  // Another program's change sits in the write-ahead log beside the file
  // until a checkpoint copies it in: the log's time is added to the file's
  // (the sum grows whenever either file is written) and its size kept in the
  // high half of the size's. Both are only looked at (stat), never opened:
  // closing any descriptor of the database file would let go of every lock
  // this process's connections hold on it, and another program closing the
  // file would then take the log away from under them.
  if (auto log = file_stamp(k.path + "-wal")) {
    if (!k.stamp) k.stamp = std::make_pair(int64_t{0}, int64_t{0});
    k.stamp->first += log->first;
    k.stamp->second += static_cast<int64_t>(static_cast<uint64_t>(log->second) << 32);
  }
  return k;
}

// Keeps `value` for `key` unless a figure of a later generation is kept
// already (a slow computation ending after a quicker, newer one).
void keep(RunState& st, const std::string& name, const DataKey& key, const Value& value) {
  auto it = st.cache.find(name);
  if (it != st.cache.end() && it->second.first.generation > key.generation) return;
  st.cache[name] = {key, value};
}

// Counts in the background: the key is taken before the count reads, so
// the count is never older than the key it is kept under.
void queue_badge(RunState& st) {
  RunState* s = &st;
  st.badge_worker.soon("exceptions count", paths::db_path(), [s](db::Connection& c) {
    // While changes keep coming, a count would start again the moment the
    // last one ends and keep a processor busy for itself, away from the
    // requests: each count waits after the last one four times as long as
    // that one took. The badge shows the last count meanwhile.
    if (!s->badge_worker.pause_until(s->badge_next_start)) return;
    const auto started = std::chrono::steady_clock::now();
    const DataKey key = key_now(*s);
    // Current kept figures stand in for the slow views while it counts.
    int64_t n = 0;
    {
      const db::HeldViews held(c, db::kept_current(c));
      n = s->exception_count ? s->exception_count(c) : 0;
    }
    const auto ended = std::chrono::steady_clock::now();
    s->badge_next_start = ended + 4 * (ended - started);
    std::lock_guard lock(s->badge_mu);
    if (s->badge_key && s->badge_key->generation > key.generation) return;
    s->badge_value = n;
    s->badge_key = key;
  });
}

}  // namespace

DataKey data_key(App& app) { return key_now(run_state(app)); }

OnePass::OnePass(App& app, db::Connection& conn) : app_(app), conn_(conn), outer_(t_pass) { t_pass = this; }

OnePass::~OnePass() {
  t_pass = outer_;
  db::release_views(conn_, views_);
}

Value cached(App& app, const std::string& name, const std::function<Value()>& work) {
  RunState& st = run_state(app);
  DataKey key = data_key(app);
  OnePass* pass = t_pass && &t_pass->app_ == &app ? t_pass : nullptr;
  std::shared_ptr<RunState::Flight> mine;
  bool first_in_pass = false;
  {
    std::unique_lock lock(st.cache_mu);
    for (;;) {
      auto it = st.cache.find(name);
      if (it != st.cache.end() && (it->second.first == key || (pass && pass->key_ && it->second.first == *pass->key_)))
        return it->second.second;
      auto f = st.flights.find(name);
      if (f == st.flights.end() || !(f->second->key == key || (pass && pass->key_ && f->second->key == *pass->key_)))
        break;
      // The same figure for the same data is being worked out: wait for it.
      std::shared_ptr<RunState::Flight> theirs = f->second;
      st.cache_cv.wait(lock, [&] { return theirs->done; });
      if (!theirs->failed) return theirs->value;
    }
    if (pass) {
      first_in_pass = !pass->key_;
      if (first_in_pass) pass->key_ = key;
      key = *pass->key_;
    }
    mine = std::make_shared<RunState::Flight>();
    mine->key = key;
    st.flights[name] = mine;
  }
  auto finish = [&](bool failed, const Value& value) {
    std::lock_guard lock(st.cache_mu);
    mine->done = true;
    mine->failed = failed;
    mine->value = value;
    if (!failed) keep(st, name, key, value);
    auto f = st.flights.find(name);
    if (f != st.flights.end() && f->second == mine) st.flights.erase(f);
    st.cache_cv.notify_all();
  };
  Value result;
  try {
    // The slow views are worked out once for the whole pass, by the first
    // figure the pass has to work out itself.
    if (first_in_pass) pass->views_ = db::hold_views(pass->conn_);
    result = work();
  } catch (...) {
    finish(true, Value());
    throw;
  }
  finish(false, result);
  return result;
}

std::optional<int64_t> badge_count(Request& req) {
  App& app = req.app();
  RunState& st = run_state(app);
  if (!st.exception_count) return 0;
  const DataKey key = data_key(app);
  if (app.testing()) {
    const int64_t n = st.exception_count(req.conn());
    std::lock_guard lock(st.badge_mu);
    st.badge_value = n;
    st.badge_key = key;
    return n;
  }
  std::optional<int64_t> last;
  {
    std::lock_guard lock(st.badge_mu);
    if (st.badge_key && *st.badge_key == key) return st.badge_value;
    if (st.badge_key) last = st.badge_value;
  }
  // Asked again while a count waits to start, it is not queued twice; asked
  // while one runs, one more runs after it and sees this change too.
  queue_badge(st);
  return last;
}

void badge_settle(App& app) { run_state(app).badge_worker.idle(); }

}  // namespace kr::site
