// Keeping request connections between requests.
//
// Opening a connection installs the program's temporary views and triggers,
// which costs milliseconds; a page itself often takes less. Each serving
// thread therefore keeps the connection its last request used and gets it
// back for the next (a thread that has none takes the one given back last,
// so a connection is only made when every kept one is in use), as long as
// the connection came back exactly as it was made: no open transaction, no
// statement still stepping, no guard left open, nobody still named for the
// money history, no temporary objects added or removed, foreign keys on, and
// still on the file that is the database now (a restore replaces it). These are read from flags and counters kept
// where the state changes, not from the database file.
// Anything else is closed and the next request opens a fresh one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "db/connection.h"

namespace kr::db {

class Pool {
 public:
  using Opener = std::function<std::unique_ptr<Connection>()>;
  // `open` makes a new connection (db::connect); `keep` bounds how many
  // threads' connections are kept at once.
  explicit Pool(Opener open, std::size_t keep = 16);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // This thread's kept connection when it is still good, else a new one.
  std::unique_ptr<Connection> take();
  // Rolls back what the request left open and keeps the connection for this
  // thread, or closes it when it isn't as it was made. The pool's
  // connections commit without waiting for the disk (synchronous NORMAL):
  // one that wrote while lent has its log synced here first, so the request
  // is answered only once what it saved is on the disk. A failed sync
  // closes the connection and throws the database's error.
  void give_back(std::unique_ptr<Connection> conn);
  // Keeps a connection opened elsewhere as though this pool had made it
  // (the start's own, its views already in place), for the first request
  // to take instead of opening one; closed unless it is as a new one is.
  void adopt(std::unique_ptr<Connection> conn);
  // Closes a lent connection for good instead of keeping it; a failure to
  // close is thrown.
  void discard(std::unique_ptr<Connection> conn);
  // Closes every kept connection and forgets it (close failures ignored),
  // so the next take() opens the database file afresh.
  void close_kept();

 private:
  struct Kept {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point used;
  };
  struct Mark {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t temp_version = 0;
    uint64_t lent_changing = 0;  // the connection's changing statements when lent
    bool made = false;
  };
  bool still_good(Connection& conn, const Mark& mark);
  // Notes a connection as this pool's, made now and lent.
  void lend_new(Connection& conn);

  Opener open_;
  std::size_t keep_;
  std::mutex mu_;
  std::unordered_map<std::thread::id, Kept> idle_;
  std::unordered_map<const Connection*, Mark> marks_;  // connections this pool made and lent
};

}  // namespace kr::db
