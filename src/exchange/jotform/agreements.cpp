// Research-use acknowledgments ticked on EZFormz orders: a tick counts only
// when its whole wording has been approved (built in, or by the owner);
// wordings ticked before they are approved are remembered for Settings.
#include <algorithm>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/ezforms/ezforms.h"
#include "exchange/jotform/jotform.h"

namespace kr::jotform {

using Json = nlohmann::ordered_json;

namespace {

// Caps how many distinct wordings are remembered. With the text limit below, one metadata value
// holds at most 200 × 4000 = 800,000 units of wording text as text::cut counts them.
constexpr size_t MAX_SEEN = 200;
constexpr size_t SEEN_TEXT = 4000;
// Holds the time _adopt_wordings finished; while it is non-empty that step doesn't run again.
const char* const CHECKED_META = "own_wordings_checked";

// A version without its prefix ("ezformz:"): approval goes by this part.
std::string bare(std::string_view version) { return bare_sid(version); }

// Entries that aren't strings are passed over, and a missing or malformed list reads as no
// approvals by the owner.
std::vector<std::string> approved_list(db::Connection& conn) {
  std::vector<std::string> out;
  for (const auto& v : _meta_json(conn, _APPROVED_META, Json::array()))
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

void write_list(db::Connection& conn, const std::vector<std::string>& list) {
  db::set_meta(conn, _APPROVED_META, Value(json::dumps(Json(list))));
}

// Every stored EZFormz order's ticks, calling fn(ticks) per order whose data
// is JSON.
template <class F>
void each_stored_order(db::Connection& conn, const char* sql, const db::Params& params, F&& fn) {
  // The rows are fetched whole before fn is called, since callbacks run queries of their own on
  // the connection. The SQL must select the order's data as its first column.
  for (const auto& r : conn.execute(sql, params).fetchall()) {
    const Value data = ezforms::_json(Value(r[0].text_or_empty()), Value());
    if (data.is_none()) continue;
    fn(r, ezforms::ticked_in_order(data));
  }
}

// Expects the version with its prefix already stripped, as bare leaves it.
bool built_in(const std::string& bare) {
  return std::find(ezforms::APPROVED_WORDINGS.begin(), ezforms::APPROVED_WORDINGS.end(), bare) !=
         ezforms::APPROVED_WORDINGS.end();
}

}  // namespace

// The `empty` argument is both the fallback and the shape required. With an empty array, a stored
// {"a":1} comes back as that array; a missing key is parsed as null, fits neither shape and gives
// the fallback too.
Json _meta_json(db::Connection& conn, std::string_view key, const Json& empty) {
  const Value stored = db::get_meta(conn, key);
  const std::string text = stored.is_none() ? std::string() : stored.str();
  auto parsed = json::loads(text.empty() ? "null" : text);
  if (!parsed) return empty;
  if ((empty.is_array() && parsed->is_array()) || (empty.is_object() && parsed->is_object())) return *parsed;
  return empty;
}

// The built-in wordings are tried first, so they count whatever the owner's list holds. The list
// is read afresh on each call, so a change to it counts from the next one.
bool wording_approved(db::Connection& conn, std::string_view version) {
  const std::string b = bare(version);
  if (built_in(b)) return true;
  const auto list = approved_list(conn);
  return std::find(list.begin(), list.end(), b) != list.end();
}

std::optional<forms::Tick> agreement_of(db::Connection& conn, const forms::Submission& s) {
  std::optional<forms::Tick> found;
  if (!s.ticked || s.ticked->empty()) return found;
  Json seen = _meta_json(conn, _SEEN_META, Json::object());
  bool changed = false;
  // The loop doesn't stop at the first approved tick, which is the one returned, because later
  // unapproved ones must still be remembered.
  for (const auto& tick : *s.ticked) {
    if (wording_approved(conn, tick.version)) {
      if (!found) found = tick;
    } else if (!seen.contains(tick.version) && seen.size() < MAX_SEEN) {
      seen[tick.version] = text::cut(tick.text, SEEN_TEXT);
      changed = true;
    }
  }
  if (changed) db::set_meta(conn, _SEEN_META, Value(json::dumps(seen)));
  return found;
}

bool _record_agreement(db::Connection& conn, const std::string& cid, std::string_view date, std::string_view sid,
                       const forms::Tick& tick) {
  // One record per customer and version: a repeat gives false and leaves the first date and
  // reference as they were. This is what lets approve_wording go over the same orders again
  // without adding duplicates.
  if (!conn.execute("SELECT 1 FROM ruo_agreements WHERE customer_id = ? AND version = ?",
                    {Value(cid), Value(tick.version)})
           .scalar()
           .is_none())
    return false;
  // An empty date falls back to today. The notes hold only the start of the wording, so the
  // version is what identifies it.
  db::insert(conn, "ruo_agreements",
             Map{{"customer_id", Value(cid)},
                 {"accepted_date", Value(date.empty() ? clock::today() : std::string(date))},
                 {"method", Value("Order form (e.g. JotForm)")},
                 {"version", Value(tick.version)},
                 {"reference", Value("EZFormz order " + bare_sid(sid))},
                 {"notes", Value(text::cut(tick.text, 200))},
                 {"recorded_at", Value(clock::now_iso())}});
  return true;
}

std::vector<Wording> agreement_wordings(db::Connection& conn) {
  Json seen = _meta_json(conn, _SEEN_META, Json::object());
  std::vector<std::pair<std::string, std::string>> texts;
  std::map<std::string, size_t> at;
  std::map<std::string, int64_t> count;
  // Remembered wordings go in first, so where an order carries the same version the remembered
  // text is the one shown, possibly cut short.
  for (const auto& [version, text] : seen.items()) {
    at[version] = texts.size();
    texts.emplace_back(version, text.is_string() ? text.get<std::string>() : json::dumps(text));
  }
  each_stored_order(conn, "SELECT data FROM ezformz_orders WHERE data IS NOT NULL", {},
                    [&](const db::Row&, const std::vector<forms::Tick>& ticks) {
                      for (const auto& t : ticks) {
                        if (!at.count(t.version)) {
                          at[t.version] = texts.size();
                          texts.emplace_back(t.version, t.text);
                        }
                        // Counted for remembered and newly met versions alike; a remembered one
                        // that no stored order ticks is never entered here and shows 0 below.
                        ++count[t.version];
                      }
                    });
  std::vector<Wording> rows;
  rows.reserve(texts.size());
  for (const auto& [version, text] : texts)
    rows.push_back(Wording{version, text, wording_approved(conn, version), built_in(bare(version)), count[version]});
  // Wordings awaiting approval come first, then the most used, then by text. One unapproved
  // wording with 1 order is listed above an approved one with 50.
  std::stable_sort(rows.begin(), rows.end(), [](const Wording& a, const Wording& b) {
    if (a.approved != b.approved) return !a.approved;
    if (a.orders != b.orders) return a.orders > b.orders;
    return a.text < b.text;
  });
  return rows;
}

// Approves the wording, then goes back over stored orders to record the agreements it now makes
// valid, returning how many were new. Approving it a second time leaves the list alone but repeats
// the pass, which picks up orders stored since.
int64_t approve_wording(db::Connection& conn, std::string_view version) {
  const std::string b = bare(version);
  auto list = approved_list(conn);
  if (std::find(list.begin(), list.end(), b) == list.end()) {
    list.push_back(b);
    write_list(conn, list);
  }
  // Read whole before anything is recorded: recording writes to the tables
  // being read.
  auto rows = conn.execute(
                      "SELECT e.ez_id, e.data, o.customer_id, o.order_id, o.order_date FROM ezformz_orders e "
                      "JOIN orders o ON o.order_id = e.order_id JOIN customers c ON c.customer_id = o.customer_id "
                      "WHERE e.data IS NOT NULL AND c.removed_at IS NULL")
                  .fetchall();
  int64_t added = 0;
  for (const auto& r : rows) {
    const Value data = ezforms::_json(Value(r["data"].text_or_empty()), Value());
    if (data.is_none()) continue;
    std::optional<forms::Tick> tick;
    for (const auto& t : ezforms::ticked_in_order(data))
      if (bare(t.version) == b) {
        tick = t;
        break;
      }
    if (!tick) continue;
    const std::string cid = r["customer_id"].text_or_empty();
    // The order id settles which of two orders on the same date is first. With orders on January 3
    // and February 9, a tick on the February one is passed over even when the January one has
    // none.
    const Value first =
        conn.execute("SELECT order_id FROM orders WHERE customer_id = ? ORDER BY order_date, order_id LIMIT 1",
                     {Value(cid)})
            .scalar();
    // A tick on a later order may be someone else's: EZFormz doesn't confirm
    // who placed an order matched to a customer already here.
    if (first.text_or_empty() != r["order_id"].text_or_empty()) continue;
    if (_record_agreement(conn, cid, r["order_date"].text_or_empty(), "ez:" + r["ez_id"].text_or_empty(), *tick))
      ++added;
  }
  return added;
}

// Only the owner's list changes: a built-in wording stays approved, and agreements already
// recorded are not removed.
void unapprove_wording(db::Connection& conn, std::string_view version) {
  const std::string b = bare(version);
  auto list = approved_list(conn);
  list.erase(std::remove(list.begin(), list.end(), b), list.end());
  write_list(conn, list);
}

bool unapproved_tick(db::Connection& conn, const Value& customer_id) {
  bool waiting = false;
  each_stored_order(conn,
                    "SELECT e.data FROM ezformz_orders e JOIN orders o ON o.order_id = e.order_id WHERE "
                    "o.customer_id = ? AND e.data IS NOT NULL",
                    {customer_id}, [&](const db::Row&, const std::vector<forms::Tick>& ticks) {
                      // Returning from the callback ends only the current order, as
                      // each_stored_order has no way to stop early. This test makes the remaining
                      // calls cheap once an unapproved tick is found.
                      if (waiting) return;
                      for (const auto& t : ticks)
                        if (!wording_approved(conn, t.version)) {
                          waiting = true;
                          return;
                        }
                    });
  return waiting;
}

// Approves those of the `own` wordings that stored orders have actually ticked, then marks the
// check as done. Wordings nobody ticked are not added.
void _adopt_wordings(db::Connection& conn, const std::vector<std::string_view>& own) {
  if (!db::get_meta(conn, CHECKED_META).text_or_empty().empty()) return;
  std::set<std::string> collected;
  each_stored_order(conn, "SELECT data FROM ezformz_orders WHERE data IS NOT NULL", {},
                    [&](const db::Row&, const std::vector<forms::Tick>& ticks) {
                      for (const auto& t : ticks)
                        if (std::find(own.begin(), own.end(), bare(t.version)) != own.end())
                          collected.insert(bare(t.version));
                    });
  if (!collected.empty()) {
    auto list = approved_list(conn);
    // Earlier approvals are merged in, because write_list replaces the whole list; the set drops
    // duplicates and leaves it sorted.
    collected.insert(list.begin(), list.end());
    write_list(conn, std::vector<std::string>(collected.begin(), collected.end()));
  }
  // The check is closed when something was adopted, when there are no orders at all, or when
  // stored form data was there to look through. With 12 orders and no form data none of these
  // holds, so the next call looks again.
  if (!collected.empty() || conn.execute("SELECT 1 FROM orders LIMIT 1").scalar().is_none() ||
      !conn.execute("SELECT 1 FROM ezformz_orders WHERE data IS NOT NULL LIMIT 1").scalar().is_none())
    db::set_meta(conn, CHECKED_META, Value(clock::now_iso()));
  conn.commit();
}

void adopt_own_wordings(db::Connection& conn) {
  _adopt_wordings(conn, std::vector<std::string_view>(ezforms::OWN_WORDINGS.begin(), ezforms::OWN_WORDINGS.end()));
}

}  // namespace kr::jotform
