// The stock a store may sell, what the stores took for orders not in here
// yet, and the stock plan and push.
#include "woo/stock.h"

#include <algorithm>
#include <cmath>

#include "calc/base/base.h"
#include "calc/stock/lot_status.h"
#include "calc/stock/pick.h"
#include "core/clock.h"
#include "core/json.h"
#include "stores/current.h"
#include "stores/rest.h"
#include "stores/woo.h"
#include "woo/batches.h"
#include "woo/items.h"
#include "woo/json.h"
#include "woo/on_hold.h"
#include "woo/problems.h"

namespace kr::woo {

namespace {

// Today less `days`, as ISO text.
std::string waiting_cutoff(int64_t days) { return clock::iso(clock::add_days(clock::today_day(), -days)); }

// What a store item of a line stands for here: its SKU and the vials in one
// of it. Lines repeat the same items, and an order without choices of its
// own finds the same answer for the same item in one count, so those are
// kept for the count's length.
struct LineAnswer {
  // Left empty when nothing matches. That outcome is remembered too, so a repeated unmatched item
  // isn't looked up again, yet each line with it still marks its order.
  std::optional<std::string> sku;
  std::optional<int64_t> kit;
};
using LineMemo = std::map<std::string, LineAnswer>;

// The unit separator between the parts keeps neighbouring fields from running together: product 1
// with variation 23 and product 12 with variation 3 get different keys. Items that differ only in
// sku_inherited are also kept apart.
std::string memo_key(const stores::StoreItem& item) {
  return item.sku + '\x1f' + std::to_string(item.product_id) + '\x1f' + std::to_string(item.variation_id) + '\x1f' +
         item.name + (item.sku_inherited ? "\x1f1" : "\x1f0");
}

// One store order line into `t`; true when the line can't be counted.
// `overrides` are the order's own choices (null in the On-hold memory).
bool count_waiting_line(db::Connection& conn, const Json& line, const Json& overrides, Taken& t, LineMemo& memo) {
  int64_t q = 0;
  try {
    q = _qty(field(line, "quantity"));
  } catch (const QuantityError&) {
    return true;
  }
  // A line of zero or fewer items takes no vials, and it doesn't make its order uncounted either.
  if (q <= 0) return false;
  const stores::StoreItem item = stores::item_of(line);
  // Choices belong to a single order. An answer found with them must be neither read from the memo
  // nor stored in it, or it would carry over to other orders selling the same item.
  const bool plain = overrides.is_null() || (overrides.is_object() && overrides.empty());
  LineAnswer answer;
  auto known = plain ? memo.find(memo_key(item)) : memo.end();
  if (known != memo.end()) {
    answer = known->second;
  } else {
    answer.sku = match_sku(conn, item, true, overrides);
    if (answer.sku) {
      std::optional<std::string> unit;
      // A choice made for this item in this order settles the unit, whatever unit it holds; the
      // unit saved for the item is asked for only when there is no such choice. Null overrides
      // skip the question altogether.
      const auto pick = overrides.is_null() ? std::nullopt : _pick(overrides, conn, item);
      if (pick)
        unit = pick->unit;
      else
        unit = store_unit(conn, line_key(conn, item));
      answer.kit = item_kit(conn, answer.sku, unit);
    }
    if (plain) memo.emplace(memo_key(item), answer);
  }
  if (!answer.sku) return true;
  // The line's quantity is turned into vials here: 2 of an item with a kit of 10 add 20, while 2
  // of an item with no kit size add 2.
  t.vials[*answer.sku] += static_cast<double>(q * (answer.kit ? *answer.kit : 1));
  return false;
}

bool status_holds_stock(std::string_view status) {
  return std::find(WAITING_COUNTS.begin(), WAITING_COUNTS.end(), status) != WAITING_COUNTS.end();
}

bool past_status(std::string_view status) {
  for (const auto& [k, v] : HISTORY_STATUS())
    if (k == status) return true;
  return false;
}

}  // namespace

// Sums the sellable lots under this store or under no store, takes off the vials waiting in v_sku,
// and then adds what is left of the pre-sale lots. Vials that stores took for orders not in here
// yet are not taken off; stock_plan does that with the waiting_stock figures.
std::optional<int64_t> available_here(db::Connection& conn, std::string_view sku, std::optional<int64_t> store) {
  const int64_t sid = store ? *store : stores::_sid(conn);
  const calc::Range expiry = calc::past_expiry_sql(conn);
  db::Params args{Value(sku), Value(sid)};
  args.insert(args.end(), expiry.args.begin(), expiry.args.end());
  double have = conn.execute(
                        "SELECT COALESCE(SUM(vials_available), 0) FROM v_lot WHERE sku = ? AND status = 'Available' "
                        "AND not_for_sale = 0 AND holder IS NULL AND (store_id IS NULL OR store_id = ?)" +
                            expiry.sql,
                        args)
                    .scalar()
                    .as_real();
  // A SKU with no row in v_sku has nothing taken off, and neither does one whose waiting figure
  // isn't a number.
  if (conn.execute("SELECT 1 FROM v_sku WHERE sku = ?", {Value(sku)}).fetchone()) {
    const Value waiting =
        conn.execute("SELECT COALESCE(waiting_vials, 0) FROM v_sku WHERE sku = ?", {Value(sku)}).scalar();
    have -= waiting.is_number() ? waiting.as_real() : 0.0;
  }
  // The floor at zero has to come before the pre-sale vials are added. With 5 vials in lots and 8
  // waiting this gives 0, so 10 pre-sale vials still show as 10 and not as 7.
  have = std::max(have, 0.0);
  for (const auto& lot : calc::presale_lots(conn, sku, sid)) {
    // One open pre-sale lot settles the answer, whatever has been added up so far. Callers must
    // read none as "no limit" and not as zero.
    if (calc::presale_open(lot)) return std::nullopt;
    const Value left = lot.get("vials_available");
    if (left.is_number()) have += std::max(left.as_real(), 0.0);
  }
  // Part vials are dropped, so 7.5 becomes 7 and the store is never offered more than is held.
  return static_cast<int64_t>(std::floor(have));
}

Taken _waiting_stock_here(db::Connection& conn, std::optional<int64_t> max_days) {
  Taken t;
  LineMemo memo;
  const std::string cutoff = waiting_cutoff(ON_HOLD_DAYS);
  const Json held = on_hold(conn);
  if (held.is_object())
    for (const auto& [id, entry] : held.items()) {
      const std::string at = text_field(entry, "at");
      // ISO dates sort as text in date order. An entry from the cutoff day itself still counts,
      // also with a time after the date, because the longer text sorts after the bare day.
      if (at.empty() || at < cutoff) continue;
      bool marked = false;
      const Json& items = field(entry, "items");
      // The call stands to the left of || so that it runs for every line. With `marked` first, the
      // lines after an uncountable one would be skipped and their vials lost from the count.
      if (items.is_array())
        for (const auto& line : items) marked = count_waiting_line(conn, line, Json(), t, memo) || marked;
      // Counted once for each order, however many of its lines failed. The lines that could be
      // counted have already added their vials.
      if (marked) ++t.uncounted;
    }

  const std::optional<std::string> since = max_days ? std::optional(waiting_cutoff(*max_days)) : std::nullopt;
  const auto rows =
      conn.execute("SELECT woo_id, woo_status, data FROM woo_orders WHERE store_id = ? AND state = 'waiting'",
                   {Value(stores::_sid(conn))})
          .fetchall();
  for (const auto& r : rows) {
    const std::string data = r[2].text_or_empty();
    Json w = Json::object();
    if (!data.empty()) {
      auto j = json::parse(data);
      if (!j) continue;
      w = std::move(*j);
    }
    // Two statuses are tested: the one on the row and the one in the kept copy. A past status on
    // the row rules the order out even when the copy's status is one that holds stock.
    if (past_status(r[1].text_or_empty())) continue;
    if (!status_holds_stock(text_field(w, "status"))) continue;
    // An order without a creation date has an empty text here, which sorts before any cutoff, so
    // it is left out whenever a day limit is given.
    if (since && text_field(w, "date_created").substr(0, 10) < *since) continue;
    Json overrides = order_matches(conn, r[0].to_json());
    if (overrides.is_null()) overrides = Json::object();
    bool marked = false;
    const Json& items = field(w, "line_items");
    if (items.is_array())
      for (const auto& line : items) marked = count_waiting_line(conn, line, overrides, t, memo) || marked;
    if (marked) ++t.uncounted;
  }
  return t;
}

Taken waiting_stock(db::Connection& conn, std::optional<int64_t> max_days) {
  Taken all;
  // Each store is counted in its own call with its own memo, so answers found under one store
  // aren't used for another. A SKU taken in two stores ends up with the sum of both.
  for (const auto& [sid, t] :
       stores::each_store(conn, [&](db::Connection& c) { return _waiting_stock_here(c, max_days); })) {
    for (const auto& [sku, n] : t.vials) all.vials[sku] += n;
    all.uncounted += t.uncounted;
  }
  return all;
}

// Groups the variations with an inherited SKU by parent product and normalized SKU, and returns
// every key of a group of two or more. Two variations of product 12 that both show its SKU are
// both returned; a single one is not.
std::set<std::string> _shared_sku(const List& products) {
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
  for (const auto& v : products) {
    if (!v.is_map()) continue;
    const Map& p = v.as_map();
    if (!p.get("sku_inherited").truthy()) continue;
    groups[{p.get("product_id").text_or_empty(), stores::_norm(p.get("sku").text_or_empty())}].push_back(
        p.get("key").text_or_empty());
  }
  std::set<std::string> out;
  for (const auto& [k, keys] : groups)
    if (keys.size() >= 2) out.insert(keys.begin(), keys.end());
  return out;
}

// Returns a reference to the one function-local hook, so it is set by assigning to the result of
// this call. An empty hook tests false, and stock_plan then skips it.
std::function<std::map<std::string, double>(db::Connection&)>& held_for_store_hook() {
  static std::function<std::map<std::string, double>(db::Connection&)> hook;
  return hook;
}

List stock_plan(db::Connection& conn, const std::optional<Map>& s, const std::optional<List>& products) {
  const Map settings = s && !s->empty() ? *s : stores::_meta(conn);
  // This covers every store in use and not just the one being planned, since lots under no store
  // are open to all of them: what one store took must lower the count shown in the others.
  std::map<std::string, double> taken = waiting_stock(conn).vials;
  if (const auto& hook = held_for_store_hook())
    for (const auto& [sku, n] : hook(conn)) taken[sku] += n;
  const List items = products ? *products : stores::store_products(settings);
  const std::set<std::string> shared = _shared_sku(items);

  // Variations share SKUs: one plan asks the figure of each SKU once.
  std::map<std::string, std::optional<int64_t>> figures;
  std::map<std::string, bool> had_lots;
  List rows;
  rows.reserve(items.size());
  for (const auto& v : items) {
    if (!v.is_map()) continue;
    const Map& p = v.as_map();
    const std::string key = p.get("key").text_or_empty();
    const bool is_shared = shared.count(key) > 0;
    const auto sku = match_sku(conn, stores::item_of(p));
    std::optional<int64_t> here;
    double waiting = 0;
    if (sku) {
      // The map entry is made before the figure is asked for, so a none (an open pre-sale) is
      // remembered just like a number.
      auto [it, fresh] = figures.try_emplace(*sku);
      if (fresh) it->second = available_here(conn, *sku);
      here = it->second;
      if (auto it = taken.find(*sku); it != taken.end()) waiting = it->second;
    }
    // An open pre-sale stays none whatever is waiting. Otherwise the result is rounded down and
    // held at zero: 12 vials less 2.5 gives 9, and 3 less 5 gives 0.
    if (here && waiting != 0)
      here = std::max<int64_t>(0, static_cast<int64_t>(std::floor(static_cast<double>(*here) - waiting)));
    const Value old = p.get("old_key");
    const auto unit_set =
        store_unit(conn, key, is_shared || old.is_none() ? std::nullopt : std::optional(old.text_or_empty()));
    const auto kit = sku ? item_kit(conn, sku, unit_set) : std::nullopt;
    // From here on the figure counts store items and no longer vials. It must follow the
    // subtraction above, because the waiting figure is in vials: 25 vials left with a kit of 10
    // make 2 items, and the 5 over are not offered.
    if (kit && here && *kit > 0) here = *here / *kit;

    auto lots_of = [&](const std::string& k) {
      auto [it, fresh] = had_lots.try_emplace(k);
      if (fresh)
        it->second = conn.execute("SELECT 1 FROM lots WHERE sku = ? LIMIT 1", {Value(k)}).fetchone().has_value();
      return it->second;
    };
    const Value stock = p.get("stock");
    std::string action;
    // The first reason that fits wins, and the order matters: lots_of needs a matched SKU, and the
    // comparison with the store's stock needs a figure, so no_match and presale_open must be ruled
    // out before those steps.
    if (!sku)
      action = "no_match";
    else if (is_shared && !unit_set)
      action = "needs_unit";
    else if (!lots_of(*sku))
      action = "no_lots";
    else if (!p.get("manage_stock").truthy())
      action = "not_tracked";
    else if (!here)
      action = "presale_open";
    else if (stock == Value(*here))
      action = "same";
    else
      action = "update";

    // The row begins as a copy of the item and its sku is then overwritten with the matched one.
    // That is why store_sku is read from `p`, which still holds the store's own text.
    Map row = p;
    row.set("sku", sku ? Value(*sku) : Value());
    row.set("here", here ? Value(*here) : Value());
    row.set("store", stock);
    row.set("action", Value(action));
    row.set("store_sku", p.get("sku"));
    row.set("kit", kit ? Value(*kit) : Value());
    row.set("unit_set", unit_set ? Value(*unit_set) : Value());
    row.set("waiting", waiting == std::floor(waiting) ? Value(static_cast<int64_t>(waiting)) : Value(waiting));
    rows.push_back(Value(std::move(row)));
  }
  return rows;
}

std::map<std::string, std::string> _batch_errors(const Value& answer) {
  std::map<std::string, std::string> out;
  // An answer of another shape gives an empty map, and entries that aren't records or carry no
  // error are passed over. An error without a usable message is still reported, as "refused".
  if (!answer.is_map()) return out;
  const Value update = answer.as_map().get("update");
  if (!update.is_list()) return out;
  for (const auto& item : update.as_list()) {
    if (!item.is_map()) continue;
    const Value err = item.as_map().get("error");
    if (!err.truthy()) continue;
    std::string reason;
    if (err.is_map()) {
      const Value m = err.as_map().get("message");
      reason = m.is_none() ? std::string() : as_text(m.to_json());
    } else {
      reason = as_text(err.to_json());
    }
    if (reason.empty()) reason = "refused";
    out[id_key(item.as_map().get("id").to_json())] = reason;
  }
  return out;
}

Map push_stock(db::Connection& conn, const std::optional<Map>& s, const std::optional<List>& products) {
  const Map settings = s && !s->empty() ? *s : stores::_meta(conn);
  Map result{{"at", Value(clock::now_iso())}, {"updated", Value(List{})}, {"rows", Value(List{})}, {"error", Value()}};
  // Kept outside the try block so that names gathered before a store error are still in the stored
  // result.
  List updated;
  try {
    const List plan = stock_plan(conn, settings, products);
    std::vector<std::string> refused;
    send_batches(
        settings, plan,
        [](const Map& r) {
          // The quantity sent is the plan's `here`, already reduced by waiting vials and divided
          // into kits.
          return Json{{"id", batch_id(r)}, {"stock_quantity", r.get("here").to_json()}};
        },
        [&](const Map& r) { updated.push_back(r.get("name")); }, refused);
    if (!refused.empty()) result.set("error", Value(refusal_summary(refused)));
    // Set only once sending has ended, so a store error on the way leaves `rows` as the empty
    // list. Refusals of single items don't throw; they are summed up in `error` and the rows are
    // kept.
    result.set("rows", Value(project(plan, STOCK_FIELDS)));
  } catch (const stores::WooError& e) {
    result.set("error", Value(std::string(e.what())));
  }
  result.set("updated", Value(std::move(updated)));
  keep_result(conn, "woo_stock", result);
  return result;
}

std::optional<Map> last_stock(db::Connection& conn) { return kept_result(conn, "woo_stock"); }

}  // namespace kr::woo
