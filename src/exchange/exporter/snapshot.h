// Running a long export on one moment of the data: a private in-memory copy
// of the database, so every file of one download shows the same state while
// other requests and the store checks keep saving. No lock is taken.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "db/db.h"

namespace kr::exporter {

// Called with the copy right after each copy is made, before the export
// reads it (tests let a second connection commit there). Set it before
// other threads export.
class AfterSnapshot {
 public:
  explicit AfterSnapshot(std::function<void(db::Connection&)> hook);
  ~AfterSnapshot();
  AfterSnapshot(const AfterSnapshot&) = delete;
  AfterSnapshot& operator=(const AfterSnapshot&) = delete;
};

namespace internal {
void after_snapshot(db::Connection& copy);
}

// `f(copy, args...)` on a copy of `live` taken now; the copy is closed on
// every path, and `f`'s result or error passes on unchanged. `live` is only
// read: never committed, rolled back or closed here. What `f` writes is lost
// with the copy.
template <class F, class... Args>
auto with_snapshot(db::Connection& live, F&& f, Args&&... args) {
  const std::unique_ptr<db::Connection> copy = db::snapshot(live);
  internal::after_snapshot(*copy);
  return std::invoke(std::forward<F>(f), *copy, std::forward<Args>(args)...);
}

}  // namespace kr::exporter
