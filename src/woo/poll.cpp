// The automatic store check.
#include "woo/poll.h"

#include <chrono>

#include "core/clock.h"
#include "core/error.h"
#include "core/log.h"
#include "db/db.h"
#include "stores/woo.h"
#include "woo/check.h"

namespace kr::woo {

namespace {

// Seconds of a moment read from a stamp: the instant when it has an offset,
// else this computer's local wall-clock time.
double seconds_of(const clock::IsoMoment& m) { return clock::unix_seconds(m); }

// A stamp as clock::read_iso_moment reads it, a final Z standing for UTC.
std::optional<clock::IsoMoment> read_stamp(std::string_view text) {
  if (text.ends_with('Z')) return clock::read_iso_moment(std::string(text.substr(0, text.size() - 1)) + "+00:00");
  return clock::read_iso_moment(text);
}

}  // namespace

std::string _plus_minutes(std::string_view stamp, int64_t minutes) {
  const auto m = read_stamp(stamp);
  // The bound keeps the arithmetic below inside 64 bits: 10^12 minutes is 6 * 10^13 seconds.
  if (!m || minutes > 1'000'000'000'000 || minutes < -1'000'000'000'000) return {};
  const auto& l = m->local;
  // Counts the stamp's own wall-clock seconds. The offset is not applied, so it can be handed back
  // unchanged with the moved time.
  const int64_t t = clock::days_from_civil(l.day) * 86400 + l.hour * 3600 + l.minute * 60 + l.second + minutes * 60;
  // C++ division rounds toward zero, so a negative remainder needs one day less. For t = -60 the
  // quotient is 0 and the remainder -60, giving day -1 and rest 86340, which is 23:59.
  const int64_t days = t / 86400 - (t % 86400 < 0 ? 1 : 0);
  const int64_t rest = t - days * 86400;
  clock::IsoMoment out = *m;
  out.local.day = clock::civil_from_days(days);
  if (out.local.day.year < 1 || out.local.day.year > 9999) return {};
  out.local.hour = static_cast<int>(rest / 3600);
  out.local.minute = static_cast<int>(rest / 60 % 60);
  out.local.second = static_cast<int>(rest % 60);
  return clock::iso_seconds(out);
}

bool due(db::Connection& conn, const std::optional<std::string>& now) {
  const Map s = stores::_meta(conn);
  if (!s.get("auto").truthy() || !stores::connected(conn)) return false;
  const std::string last = s.get("last_check").text_or_empty();
  if (last.empty()) return true;
  const auto then = read_stamp(last);
  if (!then) return true;
  double at = std::chrono::duration<double>(clock::now().time_since_epoch()).count();
  if (now) {
    const auto given = read_stamp(*now);
    // Reached only when the store is connected, set to automatic and has a readable last check; in
    // the other cases a bad `now` goes unnoticed because the answer is already known.
    if (!given) throw kr::Error("The moment given (" + *now + ") isn't a date and time.");
    at = seconds_of(*given);
  }
  // EVERY_MINUTES * 60 is 900 seconds, so 899 seconds since the last check is not yet due and 900
  // is.
  const double since = at - seconds_of(*then);
  // A last check in the future means the clock was set back: check now, and
  // the check writes a fresh stamp.
  return since < 0 || since >= static_cast<double>(EVERY_MINUTES * 60);
}

BannerCounts counts(db::Connection& conn) {
  try {
    const auto ids = stores::store_ids(conn);
    db::Params params;
    for (int64_t id : ids) params.push_back(Value(id));
    const std::string in = db::placeholders(ids.size());
    // Each condition yields 1 or 0, so SUM counts the rows that meet it. One row can count in
    // several figures, for example a flagged import whose push also failed.
    const auto sums = conn.execute(
                              "SELECT SUM(state = 'waiting'), SUM(attention IS NOT NULL AND state = 'imported'), "
                              "SUM(push_error IS NOT NULL) FROM woo_orders WHERE store_id IN (" +
                                  in + ")",
                              params)
                          .fetchone();
    // Repeats the three conditions of the sums above. They must change together, or the banner
    // could point to a store that has nothing to show.
    const Value lowest = conn.execute("SELECT MIN(store_id) FROM woo_orders WHERE store_id IN (" + in +
                                          ") AND (state = 'waiting' OR (attention IS NOT NULL AND state = 'imported') "
                                          "OR push_error IS NOT NULL)",
                                      params)
                             .scalar();
    BannerCounts out;
    // SUM over no rows is NULL, which becomes 0 here.
    auto n = [](const Value& v) { return v.is_number() ? v.as_int() : 0; };
    if (sums) {
      out.waiting = n((*sums)[0]);
      out.flagged = n((*sums)[1]);
      out.push_errors = n((*sums)[2]);
    }
    if (lowest.is_int() && lowest.as_int() != 1) out.store = lowest.as_int();
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

// Returns a reference to one function-local object, so assigning to the result changes the check
// that later passes run.
std::function<CheckResult(db::Connection&)>& poll_check() {
  static std::function<CheckResult(db::Connection&)> check = [](db::Connection& c) { return sync(c); };
  return check;
}

void poll_once() {
  try {
    auto conn = db::connect();
    try {
      for (int64_t id : stores::store_ids(*conn)) {
        CheckResult r;
        {
          // Both due and the check work on the current store, so the store is selected for this
          // block only. The result is declared outside because the logging below needs it after
          // the selection has ended.
          auto in = stores::using_store(id);
          if (!due(*conn)) continue;
          r = poll_check()(*conn);
        }
        const std::string store = std::to_string(id);
        // An error carried in the result costs only this store its check, and the loop goes on to
        // the next. An exception leaves the loop, so the stores after it wait for another pass.
        if (r.error) {
          log::warning("WooCommerce check (store " + store + "): " + *r.error);
        } else if (!r.imported.empty() || !r.waiting.empty() || !r.flagged.empty() || !r.pushed.empty() ||
                   !r.refunds.empty() || !r.stock.empty()) {
          log::info("WooCommerce store " + store + ": " + std::to_string(r.imported.size()) + " in, " +
                    std::to_string(r.waiting.size()) + " waiting, " + std::to_string(r.flagged.size()) + " flagged, " +
                    std::to_string(r.pushed.size()) + " told shipped");
        }
      }
    } catch (...) {
      // Closes the connection on the failure path too, then passes the exception on to the outer
      // handler, which logs it.
      conn->close();
      throw;
    }
    conn->close();
  } catch (const std::exception& e) {
    log::warning(std::string("WooCommerce check skipped: ") + e.what());
  }
}

// The wait comes before the pass, so the first pass runs only after one interval, and a stop
// already asked for means no pass at all.
void poll_loop(const std::function<bool(double seconds)>& wait, double every) {
  while (!wait(every)) poll_once();
}

}  // namespace kr::woo
