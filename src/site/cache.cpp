// Expensive read-only figures kept in memory until the data can have
// changed, and the exceptions badge counted in the background after a change.
#include <sys/stat.h>

#include <thread>

#include "core/clock.h"
#include "core/log.h"
#include "db/db.h"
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

void recount_badge(RunState* st, const DataKey& key) {
  try {
    auto c = db::connect(key.path);
    try {
      int64_t n = st->exception_count ? st->exception_count(*c) : 0;
      std::lock_guard lock(st->badge_mu);
      st->badge_value = n;
      st->badge_key = key;
    } catch (...) {
      c->close();
      throw;
    }
    c->close();
  } catch (const std::exception& e) {
    log::exception("exceptions count", e);
  }
  st->badge_busy = false;
}

}  // namespace

RunState::~RunState() {
  std::lock_guard running(recount_mu);
  if (recount.joinable()) recount.join();
}

DataKey data_key(App& app) {
  DataKey k;
  k.generation = run_state(app).generation.load();
  k.today = clock::today();
  k.path = paths::db_path().string();
  k.stamp = file_stamp(k.path);
  // Another program's change sits in the write-ahead log beside the file
  // until a checkpoint copies it in: the log's time is added to the file's
  // (the sum grows whenever either file is written) and its size kept in
  // the high half of the size's.
  if (auto log = file_stamp(k.path + "-wal")) {
    if (!k.stamp) k.stamp = std::make_pair(int64_t{0}, int64_t{0});
    k.stamp->first += log->first;
    k.stamp->second += static_cast<int64_t>(static_cast<uint64_t>(log->second) << 32);
  }
  return k;
}

OnePass::OnePass(App& app, db::Connection& conn) : app_(app), conn_(conn), outer_(t_pass) { t_pass = this; }

OnePass::~OnePass() {
  t_pass = outer_;
  db::release_views(conn_, views_);
}

Value cached(App& app, const std::string& name, const std::function<Value()>& work) {
  RunState& st = run_state(app);
  DataKey key = data_key(app);
  {
    std::lock_guard lock(st.cache_mu);
    auto it = st.cache.find(name);
    if (it != st.cache.end() && it->second.first == key) return it->second.second;
  }
  OnePass* pass = t_pass;
  if (pass && &pass->app_ == &app) {
    if (!pass->key_) {
      pass->key_ = key;
      pass->views_ = db::hold_views(pass->conn_);
    }
    key = *pass->key_;
  }
  Value result = work();
  std::lock_guard lock(st.cache_mu);
  st.cache[name] = {key, result};
  return result;
}

int64_t badge_count(Request& req) {
  App& app = req.app();
  std::shared_ptr<RunState> st = std::static_pointer_cast<RunState>(app.run_state);
  DataKey key = data_key(app);
  {
    std::lock_guard lock(st->badge_mu);
    if (st->badge_key && *st->badge_key == key) return st->badge_value;
    if (st->badge_key && !app.testing()) {
      int64_t last = st->badge_value;
      if (!st->badge_busy.exchange(true)) {
        // The last recount said it is done; its thread is at most returning.
        std::lock_guard running(st->recount_mu);
        if (st->recount.joinable()) st->recount.join();
        st->recount = std::thread([s = st.get(), key]() { recount_badge(s, key); });
      }
      return last;
    }
  }
  // The first count since start (and every count in testing) is made now.
  int64_t n = st->exception_count ? st->exception_count(req.conn()) : 0;
  std::lock_guard lock(st->badge_mu);
  st->badge_value = n;
  st->badge_key = key;
  return n;
}

}  // namespace kr::site
