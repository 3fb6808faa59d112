/*
 * Settles one order through a row of tests in which the first that applies stores its outcome and
 * returns. _try turns the order into a submission with _form_of and asks the ledger about its sid
 * before anything else, so an order brought in earlier isn't made a second time. Only one that
 * passes every test reaches jotform::bring_in_one, with the owner's picks from _order_picks. Each
 * outcome goes to the order's row through _keep, waiting ones included, so a later try can start
 * afresh.
 */
#include "ezformz/intake.h"

#include "core/clock.h"
#include "core/json.h"
#include "exchange/ezforms/vocab.h"
#include "exchange/jotform/jotform.h"
#include "exchange/privacy/requests.h"
#include "exchange/privacy/scrub.h"
#include "ezformz/kept_copy.h"
#include "ezformz/payment.h"
#include "ezformz/records.h"
#include "ezformz/settings.h"
#include "ezformz/stock_waits.h"

namespace kr::ezformz {

std::map<std::string, forms::Pick> _order_picks(db::Connection& conn, const std::string& ez_id) {
  std::map<std::string, forms::Pick> out;
  const Json all = _picks(conn);
  if (!all.contains(ez_id) || !all[ez_id].is_object()) return out;
  for (const auto& [key, v] : all[ez_id].items()) {
    if (!v.is_array() || v.empty() || !v[0].is_string() || v[0].get_ref<const std::string&>().empty()) continue;
    // The kit flag is 1 unless a number equal to 0 is given: ["A"] and ["A", 2] give 1, ["A", 0]
    // gives 0.
    int kit = 1;
    if (v.size() > 1 && v[1].is_number()) kit = v[1].get<double>() != 0 ? 1 : 0;
    out[key] = forms::Pick{v[0].get<std::string>(), kit};
  }
  return out;
}

// The reference may lead into this Pass, so it must not outlive it.
const Forms& Pass::forms_or_seen(db::Connection& conn, const Forms* forms) {
  if (forms) return *forms;
  if (!seen) seen = _forms_here(conn);
  return *seen;
}

namespace {

// Row and answer get the same state and reason, so what the caller reports matches what is stored.
TryResult keep_outcome(db::Connection& conn, const Json& o, const forms::Submission& sub, std::string_view state,
                       const std::string& why) {
  _keep(conn, o, sub, {{Col::state, Value(state)}, {Col::problem, Value(why)}});
  return {std::string(state), std::nullopt, why};
}

// Null and "" count as no date sent, so an order without a date isn't held back for an unreadable
// one.
bool sent_created_at(const Json& o) {
  if (!o.contains("created_at")) return false;
  const Json& c = o.at("created_at");
  return !c.is_null() && !(c.is_string() && c.get_ref<const std::string&>().empty());
}

}  // namespace

TryResult _try(db::Connection& conn, const Json& o, const Forms* forms, bool history, Tally* out, Pass* pass) {
  (void)history;  // an order that arrives sent is past unless it takes stock, on every road
  auto [form, sub] = _form_of(conn, o, forms, pass ? &pass->here : nullptr);
  const std::string ez_id = order_id_of(o);

  if (jotform::is_done(conn, sub.sid)) {
    const std::optional<std::string> oid = jotform::have_order(conn, sub.sid);
    // The ledger knows the submission but its order is gone: no id, an empty id, or an id without
    // a row. Stopping here keeps a deleted order from being made again.
    if (!oid || oid->empty() || !conn.execute("SELECT 1 FROM orders WHERE order_id = ?", {Value(*oid)}).fetchone()) {
      _keep(conn, o, sub,
            {{Col::state, Value(SKIPPED)}, {Col::order_id, Value()}, {Col::problem, Value(DELETED_HERE)}});
      return {"deleted", std::nullopt, std::string(DELETED_HERE)};
    }
    Cols cols = {{Col::state, Value(IMPORTED)}, {Col::order_id, Value(*oid)},
                 {Col::problem, Value()},       {Col::imported_at, Value(clock::now_iso())},
                 {Col::history, Value(1)},      {Col::note, Value(FROM_FILE)}};
    // When the customer was removed, the scrubbed order and the replacement name go to _keep, so
    // that this fresh reading doesn't bring the personal details back.
    if (const auto gone = _removed_customer(conn, *oid)) {
      cols.emplace_back(Col::data, Value(privacy::scrub_ezformz_order(json::dumps(o))));
      cols.emplace_back(Col::customer, Value(privacy::removed_name(*gone)));
    }
    _keep(conn, o, sub, cols);
    _paid_there(conn, ez_id, *oid, Json::object(), sub, out);
    return {"done", *oid, std::nullopt};
  }

  const std::string progress = sub.progress.value_or("");
  // Tested after the ledger, so an order that is already here isn't marked skipped when it is
  // cancelled there.
  if (progress == "cancelled") return keep_outcome(conn, o, sub, SKIPPED, std::string(CANCELLED));

  const Json status = o.contains("status") ? o.at("status") : Json();
  if (!ezforms::known_status(Value::from_json(status))) {
    // Text is shown as it stands, another kind of value as JSON, and a missing or null status as
    // none.
    std::optional<std::string> shown;
    if (status.is_string())
      shown = status.get<std::string>();
    else if (!status.is_null())
      shown = json::dumps(status);
    return keep_outcome(conn, o, sub, WAITING, unknown_status(shown));
  }

  const bool paid = sub.paid.value_or(false);
  if (progress == "open" && !paid) {
    const auto s = _meta(conn);
    if (s.contains("open_in") && s["open_in"].is_boolean() && !s["open_in"].get<bool>())
      return keep_outcome(conn, o, sub, WAITING, std::string(NOT_PAID));
  }

  // A day is readable only as a real calendar day: the submission's day is
  // taken from the first characters of date text, whatever they hold.
  if (!clock::parse_day(sub.date) && sent_created_at(o))
    return keep_outcome(conn, o, sub, WAITING, std::string(BAD_DATE));

  if (progress == "open" && _import_first(conn) && _needs_stock(conn, o, forms))
    return keep_outcome(conn, o, sub, WAITING, std::string(IMPORT_FIRST));

  // Has to be set before the bring-in, which receives `sub`; it also decides the history flag
  // below.
  if (progress == "sent" && _takes_stock(conn, o)) sub.take_stock = true;

  const bool approved = lookalike_ok(conn).contains(ez_id);
  const jotform::BroughtIn got =
      jotform::bring_in_one(conn, form, sub, std::nullopt, _order_picks(conn, ez_id), approved);
  if (got.order_id) {
    // An open order gives 0, a sent one that takes stock 0, and a sent one that doesn't 1.
    const bool past = progress != "open" && !sub.take_stock;
    _keep(conn, o, sub,
          {{Col::state, Value(IMPORTED)},
           {Col::order_id, Value(*got.order_id)},
           {Col::problem, Value()},
           {Col::imported_at, Value(clock::now_iso())},
           {Col::history, Value(past ? 1 : 0)}});
    // Emptied only once the order exists; while it waits, the picks stay for the next try.
    _set_picks(conn, ez_id, Json());
    if (paid) _paid_seen(conn, ez_id);
    return {"imported", *got.order_id, std::nullopt};
  }
  return keep_outcome(conn, o, sub, WAITING, got.reason.value_or(""));
}

}  // namespace kr::ezformz
