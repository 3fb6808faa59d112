// Adding, taking off and bringing back stores.
#include "stores/lifecycle.h"

#include <algorithm>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "stores/current.h"
#include "stores/settings.h"
#include "stores/stores.h"
#include "stores/woo.h"
#include "wording/wording.h"

namespace kr::stores {

namespace {

// The whole number noted in STORE_LAST: 0 when missing or empty, none when
// it holds anything else.
std::optional<int64_t> noted_number(db::Connection& conn) {
  const Value v = db::get_meta(conn, STORE_LAST);
  if (v.is_none()) return 0;
  if (v.is_int()) return v.as_int();
  const std::string text = v.text_or_empty();
  if (text.empty()) return 0;
  return num::parse_int(text);
}

// Lots shown in a leave problem before the rest is cut.
constexpr size_t LOTS_SHOWN = 6;

}  // namespace

int64_t _highest_store(db::Connection& conn) {
  int64_t n = 0;
  const Value top = conn.execute("SELECT MAX(id) FROM woo_stores").scalar();
  if (top.is_int()) n = top.as_int();
  n = std::max(n, noted_number(conn).value_or(0));
  // Records that name a store whose row may be gone. Only whole numbers
  // count: a text that slipped into one of these columns names no store.
  for (const char* sql : {"SELECT MAX(store_id) FROM woo_orders WHERE typeof(store_id) = 'integer'",
                          "SELECT MAX(store_id) FROM lots WHERE typeof(store_id) = 'integer'",
                          "SELECT MAX(store_id) FROM sales_people WHERE typeof(store_id) = 'integer'",
                          "SELECT MAX(sales_store_id) FROM orders WHERE typeof(sales_store_id) = 'integer'"}) {
    try {
      const Value v = conn.execute(sql).scalar();
      if (v.is_int()) n = std::max(n, v.as_int());
    } catch (const db::DbError&) {
      // An older file without that table or column names no store there.
    }
  }
  return n;
}

void _note_store_number(db::Connection& conn, int64_t sid) {
  const auto noted = noted_number(conn);
  if (!noted || *noted < sid) db::set_meta(conn, STORE_LAST, Value(std::to_string(sid)));
}

int64_t add_store(db::Connection& conn, const std::optional<std::string>& name) {
  const int64_t sid = _highest_store(conn) + 1;
  const std::string stored = name && !name->empty() ? *name : text::fill("Store {}", {std::to_string(sid)});
  conn.execute("INSERT INTO woo_stores (id, name, active, created_at) VALUES (?, ?, 1, ?)",
               {Value(sid), Value(stored), Value(clock::now_iso())});
  _note_store_number(conn, sid);
  return sid;
}

std::pair<bool, std::optional<std::string>> can_add_store(db::Connection& conn) {
  if (store_ids(conn).size() >= static_cast<size_t>(MAX_STORES))
    return {false, text::fill("Up to {} stores can be connected.", {std::to_string(MAX_STORES)})};
  return {true, std::nullopt};
}

Added add_store_checked(db::Connection& conn, const std::optional<std::string>& name) {
  db::_write_lock(conn);
  auto [allowed, reason] = can_add_store(conn);
  if (!allowed) return {std::nullopt, reason};
  return {add_store(conn, name), std::nullopt};
}

std::vector<std::string> _free_sales_people(db::Connection& conn, int64_t sid, std::optional<int64_t> to) {
  std::vector<std::string> names;
  try {
    for (const auto& r : conn.execute("SELECT name FROM sales_people WHERE store_id = ? ORDER BY name", {Value(sid)}))
      names.push_back(r[0].text_or_empty());
    conn.execute("UPDATE sales_people SET store_id = ? WHERE store_id = ?", {to ? Value(*to) : Value(), Value(sid)});
  } catch (const db::OperationalError&) {
    return {};  // an older file without the column: nobody to move
  }
  return names;
}

std::vector<std::string> _retire(db::Connection& conn) {
  _listed(conn);
  forget(conn);
  const int64_t sid = _sid(conn);
  conn.execute("UPDATE woo_stores SET active = 0 WHERE id = ?", {Value(sid)});
  // No longer waiting, they stop counting as stock the store has taken.
  conn.execute("UPDATE woo_orders SET state = 'skipped', problem = ? WHERE store_id = ? AND state = 'waiting'",
               {Value(DISCONNECTED), Value(sid)});
  return _free_sales_people(conn, sid);
}

std::vector<std::string> let_go(db::Connection& conn) {
  std::vector<std::string> moved = _retire(conn);
  if (!conn.execute("SELECT 1 FROM woo_stores WHERE active = 1 LIMIT 1").fetchone()) add_store(conn);
  return moved;
}

std::pair<int64_t, std::vector<std::string>> new_store(db::Connection& conn) {
  const int64_t old = _sid(conn);
  // A different store now answers at the address: no tracking is read for
  // the old store's orders again. Disconnect alone leaves this flag.
  conn.execute("UPDATE woo_orders SET track_pending = 0 WHERE store_id = ?", {Value(old)});
  std::vector<std::string> moved = _retire(conn);
  return {add_store(conn), std::move(moved)};
}

std::vector<std::string> lots_left_under(db::Connection& conn, int64_t sid) {
  std::vector<std::string> lots;
  try {
    for (const auto& r : conn.execute(
             "SELECT lot_id FROM v_lot WHERE store_id = ? AND (status = 'On Order' OR vials_on_hand > 0 OR lot_id IN "
             "(SELECT l.lot_id FROM order_lines l JOIN orders o ON o.order_id = l.order_id "
             "WHERE o.status = 'Pending' AND (o.ship_date IS NULL OR o.ship_date = '') AND l.lot_id IS NOT NULL)) "
             "ORDER BY lot_id",
             {Value(sid)}))
      lots.push_back(r[0].text_or_empty());
  } catch (const db::DbError&) {
    return {};
  }
  return lots;
}

std::optional<std::string> leave_problem(db::Connection& conn, int64_t sid) {
  const std::vector<std::string> lots = lots_left_under(conn, sid);
  if (lots.empty()) return std::nullopt;
  const std::vector<std::string> shown(lots.begin(), lots.begin() + std::min(lots.size(), LOTS_SHOWN));
  // The count word goes into the pattern before the values, so a lot id or
  // a store name that happens to say "vial" stays as it is.
  return text::fill(wording::say("{} still has {} lot{} sold under it (its label): {}. Move them to another store "
                                 "or Any store on their Edit pages first, so their vials don't get stranded."),
                    {store_name(conn, sid), std::to_string(lots.size()), lots.size() == 1 ? "" : "s",
                     text::join(shown, ", ") + (lots.size() > LOTS_SHOWN ? ", …" : "")});
}

std::optional<FoundStore> store_at(db::Connection& conn, std::string_view url) {
  const std::string clean = clean_url(url);
  if (clean.empty()) return std::nullopt;
  const int64_t me = _sid(conn);
  for (const StoreSummary& s : stores(conn))
    if (s.id != me && !s.url.empty() && same_store(s.url, clean)) return FoundStore{s.id, s.active};
  return std::nullopt;
}

int64_t lots_under(db::Connection& conn, int64_t sid) {
  try {
    const Value n = conn.execute("SELECT COUNT(*) FROM lots WHERE store_id = ?", {Value(sid)}).scalar();
    return n.is_int() ? n.as_int() : 0;
  } catch (const db::DbError&) {
    return 0;
  }
}

bool can_bring_back(db::Connection& conn, int64_t sid) {
  if (sid == 1 || lots_under(conn, sid) != 0) return false;
  return !conn.execute("SELECT 1 FROM woo_orders WHERE store_id = ? LIMIT 1", {Value(sid)}).fetchone();
}

std::vector<std::string> bring_back(db::Connection& conn, int64_t old, int64_t empty) {
  conn.execute("UPDATE woo_stores SET active = 1 WHERE id = ?", {Value(old)});
  {
    auto in = using_store(old);
    // The check reads orders the store finished while it was away as past
    // orders; prices reach it again only after the owner compares anew.
    edit_record(conn, [](Map& s) {
      s.set("back_at", Value(clock::now_utc_iso()));
      s.erase("prices_ok");
      return true;
    });
  }
  db::Params waiting{Value(BACK), Value(old)};
  for (const char* text : SET_ASIDE) waiting.push_back(Value(text));
  conn.execute(
      "UPDATE woo_orders SET state = 'waiting', problem = ? WHERE store_id = ? AND state = 'skipped' "
      "AND problem IN (" +
          db::placeholders(SET_ASIDE.size()) + ")",
      waiting);
  std::vector<std::string> moved = _free_sales_people(conn, empty, old);
  try {
    conn.execute("UPDATE orders SET sales_store_id = ? WHERE sales_store_id = ?", {Value(old), Value(empty)});
  } catch (const db::OperationalError&) {
    // An older file without the column: no sales person's order to move.
  }
  _note_store_number(conn, empty);
  for (const char* table : {"woo_sku_map", "woo_coupon_map", "woo_customer_map"}) {
    try {
      conn.execute(std::string("DELETE FROM ") + table + " WHERE store_id = ?", {Value(empty)});
    } catch (const db::DbError&) {
      // A table this file lacks holds nothing of the empty store.
    }
  }
  // Every per-store key of the empty store: "woo_", anything, ":" and its
  // number at the very end. The underscore is escaped, or it would match
  // any character.
  conn.execute("DELETE FROM meta WHERE k LIKE 'woo\\_%:' || ? ESCAPE '\\'", {Value(empty)});
  conn.execute("DELETE FROM woo_stores WHERE id = ?", {Value(empty)});
  return moved;
}

}  // namespace kr::stores
