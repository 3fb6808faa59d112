/*
 * Keeps one process-wide callback, set and cleared by AfterSnapshot's lifetime, that with_snapshot
 * runs on each new copy.
 */
#include "exchange/exporter/snapshot.h"

namespace kr::exporter {

namespace {
std::function<void(db::Connection&)>& hook() {
  static std::function<void(db::Connection&)> h;
  return h;
}
}  // namespace

AfterSnapshot::AfterSnapshot(std::function<void(db::Connection&)> h) { hook() = std::move(h); }
AfterSnapshot::~AfterSnapshot() { hook() = nullptr; }

void internal::after_snapshot(db::Connection& copy) {
  // Calling an empty std::function would throw, hence the test.
  if (hook()) hook()(copy);
}

}  // namespace kr::exporter
