// Split lots and moving the business's stock out to a sales person.
#include "calc/reports/books.h"
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "db/db.h"
#include "sales/internal/helpers.h"
#include "sales/sales.h"
#include "stores/stores.h"

namespace kr::sales {

// Reads the view, so callers get computed columns such as vials_available beside the lot's own.
std::optional<Map> _lot(db::Connection& conn, const std::string& lot_id) {
  auto row = conn.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!row) return std::nullopt;
  return std::move(*row).to_map();
}

// A lot whose sku is NULL gives an empty text, so none means just that the lot doesn't exist.
std::optional<std::string> _lot_sku(db::Connection& conn, const std::string& lot_id) {
  auto row = conn.execute("SELECT sku FROM lots WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!row) return std::nullopt;
  return (*row)[0].text_or_empty();
}

// Lists the business's own lots with vials to spare in a movable status, narrowed to the person's
// store. It applies the lot tests of move_out but not those on the person, so move_out can still
// refuse a listed lot, for instance when they are switched off.
List lots_they_can_get(db::Connection& conn, int64_t person_id) {
  auto p = person(conn, person_id);
  // An unknown person or one without a store gives none here, and the store filter below is then
  // left out.
  const Value store = p ? p->get("store_id") : Value();
  std::string sql =
      "SELECT lot_id, sku, product_name, vials_available, store_id FROM v_lot WHERE holder IS NULL AND status IN (" +
      db::placeholders(std::size(MOVABLE_STATUSES)) + ") AND vials_available > 0";
  db::Params params;
  // The statuses must be bound before the store, as their placeholders come first in the text.
  for (const char* s : MOVABLE_STATUSES) params.emplace_back(s);
  if (!store.is_none()) {
    // A lot without a store can go to anyone, which matches the store test in move_out.
    sql += " AND (store_id IS NULL OR store_id = ?)";
    params.push_back(store);
  }
  sql += " ORDER BY sku, lot_id";
  return conn.execute(sql, params).fetchall_values();
}

// Finds or makes the person's split of the batch and gives its id. For lot B12 and person 7 that
// is B12-P7 when they own it and B12-S7 when they hold it for the business, so the two kinds of
// stock stay apart. No vials are added here; move_out does that next.
std::string child_lot(db::Connection& conn, const std::string& lot_id, int64_t person_id, bool owned) {
  const std::string id = lot_id + "-" + (owned ? "P" : "S") + std::to_string(person_id);
  auto have = conn.execute(
                      "SELECT holder, parent_lot_id, status, COALESCE(owned_by_holder, 0) FROM lots "
                      "WHERE lot_id = ?",
                      {Value(id)})
                  .fetchone();
  if (have) {
    const Value& holder = (*have)[0];
    // The id alone proves nothing, as a lot can carry that name by chance. Holder, parent and
    // ownership must all agree before vials are put into it.
    const bool theirs = holder.is_int() && holder.as_int() == person_id &&
                        same_id((*have)[1].text_or_empty(), lot_id) && (*have)[3].truthy() == owned;
    if (!theirs) {
      auto p = person(conn, person_id);
      throw MoveError("There's already a lot called " + id + " that isn't " +
                      (p ? p->get("name").text_or_empty() : std::string()) + "'s split of lot " + lot_id +
                      ". Rename it first.");
    }
    const std::string status = (*have)[2].text_or_empty();
    if (!movable_status(status))
      throw MoveError("Their lot " + id + " is " + status + ", so nothing more can move into it.");
    // New vials are about to arrive, so a split that had run out opens again. A repeat move reuses
    // the same lot instead of making a second one.
    if (status == "Sold Out")
      conn.execute("UPDATE lots SET status = 'Available', status_auto = NULL WHERE lot_id = ?", {Value(id)});
    return id;
  }
  // The cost is joined with LEFT JOIN so that a batch without a cost row is still found, and no
  // row means the batch doesn't exist.
  auto batch = conn.execute(
                       "SELECT l.sku, l.cdmo, l.cdmo_lot_number, l.mfg_date, l.expiration_date, l.tested_mg, "
                       "l.purity_pct, l.storage_temp_c, l.released_by, l.released_date, l.date_received, l.store_id, "
                       "c.loaded_vial_cost FROM lots l LEFT JOIN v_lot_cost c ON c.lot_id = l.lot_id "
                       "WHERE l.lot_id = ?",
                       {Value(lot_id)})
                   .fetchone();
  if (!batch) throw MoveError("There's no lot " + lot_id + ".");
  const db::Row& b = *batch;
  auto p = person(conn, person_id);
  const std::string name = p ? p->get("name").text_or_empty() : std::string();
  // The batch's loaded cost per vial becomes the split's own vial_cost, or 0 when it is missing.
  // Shipping is set to 0 in the insert, so it isn't added on top again.
  const Value cost = b["loaded_vial_cost"].truthy() ? b["loaded_vial_cost"] : Value(0.0);
  // Keeps the batch's received day, which may lie in closed books; that is why move_out opens them
  // around this call.
  const Value day = b["date_received"].text_or_empty().empty() ? Value(clock::today()) : b["date_received"];
  const std::string notes = owned ? name + "'s own (bought up front, from lot " + lot_id + ")"
                                  : "Held by " + name + " (from lot " + lot_id + ")";
  // The lot starts with 0 vials received, so move_out can add the count in the same way for a new
  // split and an old one.
  conn.execute(
      "INSERT INTO lots (lot_id, sku, cdmo, cdmo_lot_number, mfg_date, expiration_date, tested_mg, purity_pct, "
      "storage_temp_c, released_by, released_date, date_received, vials_received, status, vial_cost, cost_unit, "
      "received_unit, notes, shipping_and_fees, test_vials_override, testing_fee_override, writeoff_vials_override, "
      "holder, owned_by_holder, parent_lot_id, store_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 'Available', ?, 'vial', 'vial', ?, 0, NULL, NULL, NULL, ?, ?, ?, "
      "?)",
      {Value(id), b["sku"], b["cdmo"], b["cdmo_lot_number"], b["mfg_date"], b["expiration_date"], b["tested_mg"],
       b["purity_pct"], b["storage_temp_c"], b["released_by"], b["released_date"], day, cost, Value(notes),
       Value(person_id), Value(int64_t{owned ? 1 : 0}), Value(lot_id), b["store_id"]});
  return id;
}

// Checks the person, the lot and the count first, then writes: the split lot and its vials, for an
// up-front move an order with one line, then the move row, and at the end the movements rebuilt
// from these. Nothing here commits, so the caller's transaction has to hold all of it together.
// Gives the split lot's id.
std::string move_out(db::Connection& conn, const std::string& lot_id, int64_t person_id, const Value& vials,
                     const std::optional<std::string>& by, const std::optional<std::string>& note) {
  const std::optional<double> count = read_count(vials);
  if (!count) throw MoveError("Type how many vials to move.");
  auto p = person(conn, person_id);
  auto lot = _lot(conn, lot_id);
  if (!p) throw MoveError("There's no such sales person.");
  const std::string name = p->get("name").text_or_empty();
  const std::string mode = p->get("money_mode").text_or_empty();
  if (!p->get("active").truthy()) throw MoveError(name + " is switched off. Switch them on first.");
  // The message shows the mode's wording from MODE_NAMES, or the raw mode when it has none there.
  if (!movable_mode(mode)) {
    const Value wording = MODE_NAMES().get(mode);
    throw MoveError(name + "'s money is set to \"" + (wording.is_none() ? mode : wording.str()) +
                    "\", which can't take stock.");
  }
  if (priced_mode(mode) && p->get("price_list_id").text_or_empty().empty())
    throw MoveError("Choose " + name + "'s price list first (Details, below): it's what they pay you.");
  if (!lot) throw MoveError("There's no lot " + lot_id + ".");
  if (!lot->get("holder").is_none())
    throw MoveError("Lot " + lot_id + " is held by a sales person: only the business's lots move out.");
  const std::string status = lot->get("status").text_or_empty();
  if (!movable_status(status))
    throw MoveError("Lot " + lot_id + " is " + status + ": only stock that's in and cleared to sell can move.");
  const Value works_for = p->get("store_id"), sold_under = lot->get("store_id");
  // Refuses only when both stores are set and differ; a person or a lot without a store fits any.
  if (!works_for.is_none() && !sold_under.is_none() && works_for.as_int() != sold_under.as_int())
    throw MoveError("Lot " + lot_id + " is sold under " + stores::store_name(conn, sold_under.as_int()) + ", and " +
                    name + " works for " + stores::store_name(conn, works_for.as_int()) + ".");
  if (!whole_count(*count)) throw MoveError("Move a whole number of vials, 1 or more.");
  const Value spare = lot->get("vials_available");
  const double available = spare.is_number() ? spare.as_real() : 0.0;
  // Moving everything is allowed: with 10 to spare, 10 passes and 12 is refused.
  if (*count > available)
    throw MoveError("Lot " + lot_id + " has " + g(available) + " vials to spare; " + g(*count) + " can't move.");
  const bool upfront = mode == "upfront";
  const Value sku = lot->get("sku");
  const std::string today = clock::today();
  // These two refusals come before the first write. _priced must also run ahead of _add_line,
  // which would otherwise put a line without a price on the order.
  if (upfront) {
    _priced(conn, *p, sku);
    // The order that sells them the vials is dated today: refused here, in
    // words, rather than by the closed-books guard halfway through.
    if (auto closed = _closed_day(conn, today))
      throw MoveError("The books are closed through " + calc::_longdate(*closed) +
                      ", and a move up front puts an order on today, so stock can't move to " + name +
                      " up front until the books are open for today.");
  }

  std::string split;
  {
    // The split lot may be made or grow when its batch was received in
    // closed books.
    auto open = db::books_unlocked(conn);
    split = child_lot(conn, lot_id, person_id, upfront);
    // Adds to what earlier moves brought: a split at 8 goes to 13 with 5 more, and a new one goes
    // from 0 to 5. undo_move subtracts the same count.
    conn.execute("UPDATE lots SET vials_received = COALESCE(vials_received, 0) + ? WHERE lot_id = ?",
                 {Value(*count), Value(split)});
  }

  // Both stay NULL for a move that isn't up front, as the vials remain the business's and no order
  // is made.
  Value unit_price, order_id;
  Value move_note = note ? Value(*note) : Value();
  if (upfront) {
    const std::string order = _order_to_person(conn, *p, today, "Stock bought up front by " + name);
    // The line names the batch, not the split, because the sale takes the vials from the batch.
    // undo_problem and undo_move find it again by batch, sku and count, so these must agree with
    // the move row below.
    auto [price, line] = _add_line(conn, order, sku, lot_id, *count, p->get("price_list_id"));
    (void)line;
    unit_price = price ? Value(*price) : Value();
    order_id = Value(order);
    // The database finds the order again from this tail when a move lost
    // its order id.
    move_note = Value((note && !note->empty() ? *note + " \u00b7 " : std::string()) + "order " + order);
  }
  conn.execute(
      "INSERT INTO stock_moves (date, kind, from_lot, to_lot, sales_person_id, vials, money_mode, unit_price, note, "
      "created_at, created_by, order_id) VALUES (?, 'out', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {Value(today), Value(lot_id), Value(split), Value(person_id), Value(*count), Value(mode), unit_price, move_note,
       Value(_now()), by ? Value(*by) : Value(), order_id});
  // The order is passed only for an up-front move, as order_id is none otherwise. It must come
  // after the inserts, so that the rebuild sees the new move and line.
  calc::regenerate_movements(conn, upfront ? calc::Ids{order_id.str()} : calc::Ids{}, calc::Ids{lot_id, split});
  return split;
}

}  // namespace kr::sales
