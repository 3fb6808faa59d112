// The lot change guards and the IDs a new lot gets.
#include "lots/guards.h"

#include <algorithm>

#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "lots/lots.h"
#include "stores/stores.h"
#include "stores/woo.h"
#include "vocab/vocab.h"

namespace kr::lots {

namespace {

// The match is exact, letter case included, so a status spelled differently from the vocabulary
// doesn't count as blocking.
bool blocking(const std::string& status) {
  const auto& b = vocab::BLOCKING_STATUSES;
  return std::find(b.begin(), b.end(), status) != b.end();
}

// Up to five distinct open orders with a line on the lot, matching `tail`.
std::vector<std::string> open_orders(db::Connection& conn, const std::string& tail, const db::Params& params) {
  // `tail` goes into the SQL text itself, so callers pass fixed SQL and bind its values through
  // `params`: the lot ID first, for the placeholder in the fixed part, then the values of `tail`
  // in order. An order counts as open while it is Pending and its ship date is null or empty.
  std::vector<std::string> ids;
  for (const auto& r : conn.execute("SELECT DISTINCT o.order_id FROM order_lines ol JOIN orders o "
                                    "ON o.order_id = ol.order_id WHERE ol.lot_id = ? AND o.status = 'Pending' "
                                    "AND COALESCE(o.ship_date, '') = '' " +
                                        tail + " ORDER BY o.order_id LIMIT 5",
                                    params)
                           .fetchall())
    ids.push_back(r[0].str());
  return ids;
}

}  // namespace

bool _lot_in_use(db::Connection& conn, const std::string& lot_id) {
  // Each probe names its parameter ?1, so the one bound value also serves the probe that compares
  // two columns. The first five compare with the plain column, the last three lower both sides and
  // so match in either letter case.
  static const char* PROBES[] = {
      "SELECT 1 FROM order_lines WHERE lot_id = ?1 LIMIT 1",
      "SELECT 1 FROM returned_items WHERE lot_id = ?1 LIMIT 1",
      "SELECT 1 FROM qc_entries WHERE lot_id = ?1 LIMIT 1",
      "SELECT 1 FROM coa_files WHERE lot_id = ?1 LIMIT 1",
      "SELECT 1 FROM coa_reports WHERE lot_id = ?1 LIMIT 1",
      "SELECT 1 FROM stock_moves WHERE lower(from_lot) = lower(?1) OR lower(to_lot) = lower(?1) LIMIT 1",
      "SELECT 1 FROM own_sale_lines WHERE lower(lot_id) = lower(?1) LIMIT 1",
      "SELECT 1 FROM lots WHERE lower(parent_lot_id) = lower(?1) LIMIT 1",
  };
  for (const char* sql : PROBES)
    if (conn.execute(sql, {Value(lot_id)}).fetchone()) return true;
  return false;
}

std::optional<std::string> _lot_store_blocked(db::Connection& conn, const Map& lot, const Map& form) {
  // A form that doesn't post the field leaves the store alone, which differs from posting it
  // blank: blank becomes 0 below, meaning Any store.
  if (!form.contains("store_id")) return std::nullopt;
  const std::string t = text::strip(form.get("store_id").text_or_empty());
  int64_t store = 0;
  if (!t.empty()) {
    auto n = num::parse_int(t);
    if (!n) return "pick a store from the list.";
    store = *n;
  }
  const Value current = lot.get("store_id");
  // This exit comes before the store list is read, so a lot can keep its own store even when the
  // list no longer has it. The number test keeps a lot without a store from being taken for store
  // 0.
  if (store == 0 || (current.is_number() && static_cast<int64_t>(current.as_real()) == store)) return std::nullopt;
  const auto ids = stores::store_ids(conn);
  if (std::find(ids.begin(), ids.end(), store) == ids.end()) return "pick a store from the list.";
  const std::string lot_id = lot.get("lot_id").text_or_empty();

  // Two different rules tie an order to a store: here the imported web order's store, further down
  // the order's own sales store. Values are bound in the order of the placeholders, lot first,
  // then store.
  auto orders = open_orders(conn,
                            "AND EXISTS (SELECT 1 FROM woo_orders w WHERE w.order_id = o.order_id "
                            "AND w.state = 'imported' AND w.store_id <> ?)",
                            {Value(lot_id), Value(store)});
  if (!orders.empty())
    return text::fill("lot {} is on open orders from another store ({}). Ship them or move them to another lot first.",
                      {lot_id, text::join(orders, ", ")});

  const Value holder = lot.get("holder");
  if (holder.truthy()) {
    auto person = conn.execute("SELECT name, store_id FROM sales_people WHERE id = ?", {holder}).fetchone();
    // A holder without a store, or one whose row is gone, doesn't block the move. With a holder of
    // store 2, posting 3 is refused, while posting 2 passes.
    if (person && (*person)[1].is_number() && static_cast<int64_t>((*person)[1].as_real()) != store) {
      const std::string where = stores::store_name(conn, static_cast<int64_t>((*person)[1].as_real()));
      return text::fill(
          "lot {} is held by {}, who works for {}. Move it back from them first, or choose {} or Any store.",
          {lot_id, (*person)[0].text_or_empty(), where, where});
    }
  }

  try {
    orders =
        open_orders(conn, "AND o.sales_store_id IS NOT NULL AND o.sales_store_id <> ?", {Value(lot_id), Value(store)});
  } catch (const db::OperationalError&) {
    // When this query fails with an operational error, the check counts as having found no orders,
    // so the move isn't refused on this ground. Other exceptions go on to the caller.
    orders.clear();
  }
  if (!orders.empty())
    return text::fill(
        "lot {} is on a sales person's open orders for another store ({}). Ship them or move them to another lot "
        "first.",
        {lot_id, text::join(orders, ", ")});
  return std::nullopt;
}

std::optional<std::string> _held_lot_problem(db::Connection& conn, const Map& lot,
                                             const std::optional<std::string>& status, const Map* form) {
  const std::string parent = lot.get("parent_lot_id").text_or_empty();
  // A lot without a parent isn't a share, so neither rule below concerns it.
  if (parent.empty()) return std::nullopt;
  const std::string lot_id = lot.get("lot_id").text_or_empty();
  auto batch = conn.execute("SELECT lot_id, status FROM lots WHERE lot_id = ?", {Value(parent)}).fetchone();
  // The received count is read from the table, not from the caller's `lot`, so the posted figure
  // is compared with what is stored now.
  auto own = conn.execute("SELECT vials_received FROM lots WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (status && batch) {
    const std::string batch_status = (*batch)[1].text_or_empty();
    // Only a step from a blocked batch to a non-blocking status is refused. A share can still go
    // from one blocking status to another, and a missing batch row skips the test.
    if (blocking(batch_status) && !blocking(*status))
      return text::fill(
          "lot {} is a sales person's share of batch {}, which is {}. Clear the batch first: their lot "
          "follows it.",
          {lot_id, (*batch)[0].text_or_empty(), batch_status});
  }
  if (form && form->contains("vials_received")) {
    // Blank or unreadable text counts as 0. With 10 vials stored, a blank field therefore differs
    // by 10 and is refused, while a stored 0 passes. The comparison allows for SLACK because both
    // figures are floating point.
    const double posted = helpers::num_or_none(Value(form->get("vials_received").text_or_empty())).value_or(0.0);
    const double stored = own ? figure((*own)[0]) : 0.0;
    if (std::abs(posted - stored) > SLACK)
      return text::fill(
          "lot {} is a sales person's share of a batch: its vials change only by moving stock to them or back "
          "(Catalog \u2192 Sales people).",
          {lot_id});
  }
  return std::nullopt;
}

std::string _pair_words(const std::string& lot_id, const std::string& other) {
  return text::fill(
      "Both halves of this split shipment were cleared: lot {} is one batch with lot {}, which was recalled or on "
      "hold, so lot {} is Available again too.",
      {lot_id, other, other});
}

std::pair<std::string, std::string> _coa_lot_id(db::Connection& conn, const std::optional<std::string>& sku,
                                                const std::optional<std::string>& batch) {
  const std::string b = batch.value_or("");
  const size_t dash = b.rfind('-');
  // Batch "AB-2024-0315" gives "0315", a batch without a dash is used whole, and one that ends in
  // a dash gives an empty tail.
  const std::string last = dash == std::string::npos ? b : b.substr(dash + 1);
  std::string tail;
  for (char ch : last)
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.') tail += ch;
  const std::string s = sku.value_or("");
  const std::string base = text::join_filled({s, tail}, "-");
  if (base.empty()) return {"", tail};
  std::string id = base;
  // The number is always added to `base`, never to the last try: with "X-0315" and "X-0315-2"
  // taken, the result is "X-0315-3". The tail is returned without this number.
  for (int n = 2; conn.execute("SELECT 1 FROM lots WHERE lot_id = ?", {Value(id)}).fetchone(); ++n)
    id = base + "-" + std::to_string(n);
  return {id, tail};
}

std::optional<std::string> lot_id_clash(const std::string& lot_id) {
  const std::string id = text::ascii_lower(lot_id);
  // These two must match the whole ID, the endings below only its end: "renew" passes, "a/Edit"
  // clashes.
  bool clash = id == "new" || id == "new/coa";
  for (const char* end :
       {"/edit", "/status", "/receive", "/fill-waiting", "/recall", "/recall.xlsx", "/recall/email"}) {
    const std::string e(end);
    // The length test must come first: for an ID shorter than the ending the unsigned subtraction
    // would wrap round, and compare would throw for a position past the end.
    if (id.size() >= e.size() && id.compare(id.size() - e.size(), e.size(), e) == 0) clash = true;
  }
  if (!clash) return std::nullopt;
  return text::fill(
      "lot ID {} can't be used: its page would clash with the lot pages' own addresses (new, or ending in /edit, "
      "/status, /receive, /fill-waiting or /recall). Choose another lot ID.",
      {lot_id});
}

}  // namespace kr::lots
