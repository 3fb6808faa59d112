/*
 * Gives waiting orders another go through _try. retry handles one order: it picks the kept copy or
 * a fresh answer, then takes the write lock and opens the books for the attempt. retry_waiting
 * calls it for each eligible row without `fresh`, so the rows are tried from their kept copies,
 * with one Pass shared by them all.
 */
#include "ezformz/retry.h"

#include "core/json.h"
#include "core/text.h"
#include "db/db.h"
#include "db/savepoint.h"
#include "ezformz/kept_copy.h"
#include "ezformz/paging.h"
#include "ezformz/records.h"
#include "ezformz/settings.h"

namespace kr::ezformz {

namespace {

Json parse_kept_copy(const Value& data, std::string_view ez_id) {
  const std::string text = data.text_or_empty();
  auto parsed = json::parse(text);
  if (!parsed) {
    throw EzError("The kept copy of EZFormz order " + std::string(ez_id) +
                  (text.empty() ? " is empty" : " isn't readable JSON"));
  }
  return *parsed;
}

// The contains test must come first: operator[] on a const object requires the member to exist.
bool has_order_items(const Json& o) {
  return o.is_object() && o.contains("order_items") && json::truthy(o["order_items"]);
}

}  // namespace

std::optional<TryResult> retry(db::Connection& conn, std::string_view ez_id, const Forms* forms, bool fresh,
                               Pass* pass) {
  const std::optional<db::Row> row = _row(conn, ez_id);
  if (!row || (*row)["state"].text_or_empty() != WAITING) return std::nullopt;
  Json o = parse_kept_copy((*row)["data"], ez_id);
  if (fresh && connected(conn)) {
    conn.commit();
    try {
      Record s = _meta(conn);
      Json now = get_order(s, Json(std::string(ez_id)));
      if (now.is_object() && !now.empty()) {
        // The id is set to the row's own, as text, so the attempt stays tied to this row whatever
        // form the answer's id has.
        now["id"] = std::string(ez_id);
        o = std::move(now);
      }
    } catch (const EzError&) {
      // EZFormz can't be asked now: the kept copy is tried instead.
    }
  }
  const std::string problem = (*row)["problem"].text_or_empty();
  if (problem.starts_with(DETAIL_FAILED) && !has_order_items(o))
    return TryResult{std::string(WAITING), std::nullopt, problem};
  db::_write_lock(conn);
  // `open` is held until the return, so the books stay unlocked for the whole of _try.
  auto open = db::books_unlocked(conn);
  // A Pass supplies the forms itself; without one, the caller's forms are used, or else those last
  // seen, read just for this order.
  if (pass) return _try(conn, o, &pass->forms_or_seen(conn, forms), false, nullptr, pass);
  if (forms) return _try(conn, o, forms);
  const Forms here = _forms_here(conn);
  return _try(conn, o, &here);
}

std::vector<std::pair<std::string, std::string>> retry_waiting(db::Connection& conn, const Forms* forms,
                                                               const std::set<std::string>& skip) {
  // Read once before the loop, so the same set of left-out forms applies to the whole pass.
  const std::set<std::string> off = _forms_off(conn);
  const auto rows =
      conn.execute("SELECT ez_id, form_id FROM ezformz_orders WHERE state = 'waiting' ORDER BY created, ez_id")
          .fetchall();
  std::vector<std::pair<std::string, std::string>> brought;
  if (rows.empty()) return brought;
  // The caller's own writes are theirs to keep: no order's failure below
  // may take them back.
  conn.commit();
  Pass pass(conn);
  for (const auto& r : rows) {
    const std::string ez_id = r[0].text_or_empty();
    if (skip.contains(ez_id) || off.contains(r[1].text_or_empty())) continue;
    std::optional<TryResult> got;
    bool failed = false;
    std::string why;
    {
      db::_write_lock(conn);
      db::Savepoint one(conn);
      try {
        // `fresh` must stay false here: with it, retry may commit, which would end the savepoint
        // opened above.
        got = retry(conn, ez_id, forms, false, &pass);
        one.release();
      } catch (const std::exception& e) {
        one.rollback();
        failed = true;
        why = e.what();
      }
    }
    if (failed) {
      // Written after the rollback, so the note survives while the failed attempt's own writes are
      // gone.
      conn.execute("UPDATE ezformz_orders SET problem = ? WHERE ez_id = ? AND state = 'waiting'",
                   {Value(text::cut(text::fill(std::string(NOT_BROUGHT_IN), {why}), 300)), Value(ez_id)});
    }
    conn.commit();
    // An order that still waits, or whose row no longer does when retry reads it, is left out of
    // the answer.
    if (got && got->state == "imported") brought.emplace_back(ez_id, got->order_id.value_or(""));
  }
  return brought;
}

}  // namespace kr::ezformz
