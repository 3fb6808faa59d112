/*
 * Takes one order as read from EZFormz and routes it by the state of its row. An imported order is
 * checked for news and payment and its copy refreshed; a skipped one is only refreshed, unless the
 * reason for skipping has passed. The rest go through _try, whose result is filed in the Tally.
 * _one does the same with books_unlocked held around it.
 */
#include "ezformz/one_order.h"

#include <algorithm>

#include "core/json.h"
#include "db/db.h"
#include "exchange/ezforms/vocab.h"
#include "ezformz/changes.h"
#include "ezformz/kept_copy.h"
#include "ezformz/payment.h"
#include "ezformz/records.h"

namespace kr::ezformz {

namespace {

void flag_order_once(Tally& out, const std::string& oid) {
  if (std::find(out.flagged.begin(), out.flagged.end(), oid) == out.flagged.end()) out.flagged.push_back(oid);
}

// The kept copy as the payment rule reads it: none, "" or text that isn't
// JSON as an empty object.
Json kept_before(const Value& data) {
  const std::string text = data.text_or_empty();
  if (text.empty()) return Json::object();
  auto parsed = json::parse(text);
  return parsed ? *parsed : Json::object();
}

// Only two reasons can bring a row back: WAITING_GONE does so at once, and CANCELLED when the
// order now has a status outside CANCELLED_STATUSES. A missing status proves nothing, so the row
// then stays skipped.
bool skipped_comes_back(db::Connection& conn, const db::Row& row, const Json& o, const std::string& ez_id) {
  const std::string problem = row["problem"].text_or_empty();
  bool back = problem == WAITING_GONE;
  if (problem == CANCELLED) {
    const std::string now = _status_of(o);
    back = !now.empty() && std::find(ezforms::CANCELLED_STATUSES.begin(), ezforms::CANCELLED_STATUSES.end(), now) ==
                               ezforms::CANCELLED_STATUSES.end();
  }
  // A removed customer's row never goes through intake again: it would make
  // or fill a customer from the buyer's details on EZFormz.
  return back && !_removed(conn, ez_id);
}

}  // namespace

void _one_order(db::Connection& conn, const Json& o, const Forms* forms, Tally& out, bool history, Pass* pass) {
  const std::string ez_id = order_id_of(o);
  const std::optional<db::Row> row = _row(conn, ez_id);
  const std::string state = row ? (*row)["state"].text_or_empty() : "";
  if (row && state == IMPORTED) {
    const std::string oid = (*row)["order_id"].text_or_empty();
    // _news and the payment rule need the copy from before this reading, so _seen, which
    // overwrites it, comes last.
    if (!_news(conn, *row, o, forms).empty()) flag_order_once(out, oid);
    const Json before = kept_before((*row)["data"]);
    auto [form, sub] = _form_of(conn, o, forms, pass ? &pass->here : nullptr);
    _paid_there(conn, ez_id, oid, before, sub, &out);
    _seen(conn, o);
    return;
  }
  // A skipped row that may come back falls through to _try, as do waiting rows and orders with no
  // row.
  if (row && state == SKIPPED && !skipped_comes_back(conn, *row, o, ez_id)) {
    _seen(conn, o);
    return;
  }
  const TryResult r = _try(conn, o, forms, history, &out, pass);
  if (r.state == "imported")
    out.imported.push_back(r.order_id.value_or(""));
  else if (r.state == "waiting")
    out.waiting.push_back(ez_id);
  else if (r.state == "skipped")
    out.skipped.push_back(ez_id);
  else if (r.state == "done")
    out.already.push_back(r.order_id.value_or(""));
  else if (r.state == "deleted")
    out.already.push_back(ez_id);
}

void _one(db::Connection& conn, const Json& o, const Forms* forms, Tally& out, bool history, Pass* pass) {
  // Held in a named variable so that it lasts until _one_order has returned.
  auto open = db::books_unlocked(conn);
  _one_order(conn, o, forms, out, history, pass);
}

}  // namespace kr::ezformz
