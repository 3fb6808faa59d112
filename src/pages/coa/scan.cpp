// The lab-link scan's progress record, shared by the scan and the pages.
#include <mutex>

#include "pages/coa/internal/common.h"

namespace kr::pages::routes_coa::internal {

namespace {

std::mutex& scan_lock() {
  static std::mutex m;
  return m;
}

LinkScan& scan_state() {
  static LinkScan s;
  return s;
}

}  // namespace

Value link_scan() {
  LinkScan s;
  {
    std::lock_guard lock(scan_lock());
    s = scan_state();
  }
  return Value(Map{
      {"running", Value(s.running)}, {"done", Value(s.done)}, {"total", Value(s.total)}, {"found", Value(s.found)}});
}

}  // namespace kr::pages::routes_coa::internal
