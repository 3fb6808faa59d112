// The business's stock coming back from a sales person: moving it back, and
// undoing a mistaken move up front.
#include <cmath>

#include "calc/money/money.h"
#include "calc/reports/books.h"
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "sales/internal/helpers.h"
#include "sales/sales.h"

namespace kr::sales {

namespace {

// Vial counts are stored as doubles, so they are compared with this slack: 5 and 5.0000000001 are
// the same count, 5 and 5.001 are not.
constexpr double SAME_VIALS = 1e-9;

// Tells whether the query gives a row at all, whatever is in it. A COUNT query would therefore be
// found even at 0, which is why the checks select 1.
bool found(db::Connection& conn, const char* sql, const db::Params& params) {
  return conn.execute(sql, params).fetchone().has_value();
}

// The uses of a lot that mean some of it was sold or used, in the order
// their labels are named.
struct Check {
  const char* label;
  const char* sql;
  int ids;  // how many times the lot id is given
};
// Each query takes the lot id as its placeholder. A line on a cancelled own sale doesn't count as
// a use, and undo_move relies on that: it deletes such lines together with the lot. A sale with a
// NULL status counts as not cancelled.
constexpr Check USES[] = {
    {"an own sale",
     "SELECT 1 FROM own_sale_lines sl JOIN own_sales s ON s.id = sl.sale_id WHERE sl.lot_id = ? "
     "AND COALESCE(s.status, '') <> 'Cancelled' LIMIT 1",
     1},
    {"a move from it", "SELECT 1 FROM stock_moves WHERE from_lot = ? LIMIT 1", 1},
    {"an order", "SELECT 1 FROM order_lines WHERE lot_id = ? LIMIT 1", 1},
    {"a return", "SELECT 1 FROM returned_items WHERE lot_id = ? LIMIT 1", 1},
    {"a QC entry", "SELECT 1 FROM qc_entries WHERE lot_id = ? LIMIT 1", 1},
    {"a lot split from it", "SELECT 1 FROM lots WHERE parent_lot_id = ? COLLATE NOCASE LIMIT 1", 1},
    {"a movement typed by hand", "SELECT 1 FROM movements WHERE lot_id = ? AND source = 'Manual' LIMIT 1", 1},
};
// The records a lot can have of its own, which removing the lot would
// orphan. Older files may lack some of these tables.
constexpr Check RECORDS[] = {
    {"a COA", "SELECT 1 FROM coa WHERE lot_id = ? LIMIT 1", 1},
    {"a lab report", "SELECT 1 FROM coa_reports WHERE lot_id = ? LIMIT 1", 1},
    {"a COA file", "SELECT 1 FROM coa_files WHERE lot_id = ? LIMIT 1", 1},
    {"a receipt", "SELECT 1 FROM receipts WHERE lot_id = ? LIMIT 1", 1},
    {"a supplier claim", "SELECT 1 FROM supplier_claims WHERE lot_id = ? LIMIT 1", 1},
    {"a form's lot list", "SELECT 1 FROM ezformz_form_lots WHERE lot_id = ? LIMIT 1", 1},
    {"a recall notice", "SELECT 1 FROM recall_notices WHERE lot_id = ? LIMIT 1", 1},
    {"an incoming shipment", "SELECT 1 FROM inbound_lines WHERE business_lot = ? OR person_lot = ? LIMIT 1", 2},
};

// Repeats the lot id once per placeholder: a check with ids 2, such as the incoming shipment's,
// gets the same lot for business_lot and person_lot.
db::Params ids(const std::string& lot, int n) { return db::Params(static_cast<size_t>(n), Value(lot)); }

// Goes by the start of SQLite's message, so other operational errors, a locked database for one,
// don't match and aren't taken for a missing table.
bool no_such_table(const db::OperationalError& e) { return text::starts_with(e.what(), "no such table"); }

double real_or_zero(const Value& v) { return v.is_number() ? v.as_real() : 0.0; }

// The lines of the order that are this move's: from the batch, of its
// product, of the same count; newest last.
std::vector<int64_t> move_lines(db::Connection& conn, const std::string& order, const std::string& batch,
                                double vials) {
  // The product is the batch's sku as it stands now, so a line whose sku no longer agrees with the
  // batch isn't matched. With the batch gone there is nothing to match and the list is empty.
  const auto sku = _lot_sku(conn, batch);
  std::vector<int64_t> out;
  if (!sku) return out;
  for (const auto& r : conn.execute("SELECT id FROM order_lines WHERE order_id = ? AND lot_id = ? AND sku = ? "
                                    "AND ABS(quantity - ?) <= ? ORDER BY id",
                                    {Value(order), Value(batch), Value(*sku), Value(vials), Value(SAME_VIALS)}))
    out.push_back(r[0].as_int());
  return out;
}

}  // namespace

// Works by adding a 'back' row from the split lot to its parent and rebuilding the movements of
// both lots from the records; it changes no row in lots itself. The checks all come before the
// insert, so a refusal leaves nothing written.
void move_back(db::Connection& conn, const std::string& child_lot_id, const Value& vials,
               const std::optional<std::string>& by, const std::optional<std::string>& note) {
  // Only unreadable input stops here. A readable but unusable count such as 2.5 goes on, so a
  // wrong lot is named before a wrong count.
  const std::optional<double> count = read_count(vials);
  if (!count) throw MoveError("Type how many vials to move back.");
  auto lot = _lot(conn, child_lot_id);
  if (!lot || lot->get("holder").is_none() || lot->get("parent_lot_id").text_or_empty().empty())
    throw MoveError("Lot " + child_lot_id + " isn't held by a sales person.");
  // Vials bought up front were sold on an order, so they can't come back as a plain move;
  // undo_move is the way for a mistaken one.
  if (lot->get("owned_by_holder").truthy())
    throw MoveError("Lot " + child_lot_id +
                    " is theirs (they bought it up front), so its vials don't move back: they're theirs to sell. "
                    "A refund of money only on the order they bought it on can give money back.");
  // Refuses 0, negatives, fractions and infinity before the count is compared with what they hold.
  if (!whole_count(*count)) throw MoveError("Move back a whole number of vials, 1 or more.");
  const double available = real_or_zero(lot->get("vials_available"));
  if (*count > available)
    throw MoveError("They hold " + g(available) + " of lot " + child_lot_id + "; " + g(*count) + " can't move back.");
  const Value holder = lot->get("holder");
  const std::string parent = lot->get("parent_lot_id").str();
  // The person may be gone while the lot still names them; the move is then stored with no
  // money_mode instead of failing.
  auto p = person(conn, holder.as_int());
  conn.execute(
      "INSERT INTO stock_moves (date, kind, from_lot, to_lot, sales_person_id, vials, money_mode, unit_price, note, "
      "created_at, created_by) VALUES (?, 'back', ?, ?, ?, ?, ?, NULL, ?, ?, ?)",
      {Value(clock::today()), Value(child_lot_id), Value(parent), holder, Value(*count),
       p ? p->get("money_mode") : Value(), note ? Value(*note) : Value(), Value(_now()), by ? Value(*by) : Value()});
  // The first list, of orders, is empty because this step touches no order. Both lots are named
  // because vials leave one and enter the other.
  calc::regenerate_movements(conn, calc::Ids{}, calc::Ids{child_lot_id, parent});
}

// Writes nothing and gives the first reason found, or none when the move can be undone. The order
// of the tests decides which message is shown: whose move it is, its kind, the lot's uses and
// records, then the order, the books and the money.
std::optional<std::string> undo_problem(db::Connection& conn, const std::optional<Map>& move,
                                        std::optional<int64_t> person_id) {
  if (!move) return "There's no such move.";
  const Value mover = move->get("sales_person_id");
  // Another person's move gets the same words as a missing one, so the answer doesn't tell that it
  // exists. Without a person_id this test is skipped.
  if (person_id && !(mover.is_int() && mover.as_int() == *person_id)) return "There's no such move.";
  const std::string order = move->get("order_id").text_or_empty();
  if (move->get("kind").text_or_empty() != "out" || move->get("money_mode").text_or_empty() != "upfront" ||
      order.empty())
    return "Only a move to someone paid up front can be undone here. The business's stock they hold comes back with "
           "Move back.";
  const std::string lot = move->get("to_lot").text_or_empty();
  const std::string batch = move->get("from_lot").text_or_empty();
  const double vials = real_or_zero(move->get("vials"));

  std::vector<std::string> labels;
  // Goes through the whole table instead of stopping at the first hit, so the message names each
  // use.
  for (const auto& c : USES)
    if (found(conn, c.sql, ids(lot, c.ids))) labels.push_back(c.label);
  auto row = conn.execute("SELECT vials_available FROM v_lot WHERE lot_id = ?", {Value(lot)}).fetchone();
  // Catches vials that went without leaving a listed use. For a move of 5, 5 available passes and
  // 4 is refused; if a second move put 3 more into the same lot, 8 are available and either move
  // passes. A lot that is missing from the view is refused too.
  if (!labels.empty() || !row || real_or_zero((*row)[0]) < vials - SAME_VIALS)
    return "Some of lot " + lot + " has been sold or used already (" +
           (labels.empty() ? std::string("fewer vials are left") : text::join(labels, ", ")) +
           "), so this move can't be undone. A refund of money only on order " + order + " can give money back.";

  labels.clear();
  for (const auto& c : RECORDS) {
    // A missing table means the lot can have no such record, so the loop goes on to the next
    // check. Any other error is thrown on, as swallowing it would let a lot with records be
    // removed.
    try {
      if (found(conn, c.sql, ids(lot, c.ids))) labels.push_back(c.label);
    } catch (const db::OperationalError& e) {
      if (!no_such_table(e)) throw;
    }
  }
  if (!labels.empty())
    return "Lot " + lot + " has records of its own now (" + text::join(labels, ", ") +
           "), so this move can't be undone: undoing it removes the lot. A refund of money only on order " + order +
           " can give money back.";

  auto o =
      conn.execute("SELECT order_id, order_date, status FROM orders WHERE order_id = ?", {Value(order)}).fetchone();
  if (!o || (*o)[2].text_or_empty() == "Cancelled")
    return "Its order " + order + " is gone or cancelled, so this move can't be undone here.";
  // The order's date and the move's own date can differ, so both are tested; either one in closed
  // books is enough to refuse.
  auto closed = _closed_day(conn, (*o)[1].is_none() ? std::nullopt : std::optional<std::string>((*o)[1].str()));
  if (!closed)
    closed = _closed_day(
        conn, move->get("date").is_none() ? std::nullopt : std::optional<std::string>(move->get("date").str()));
  if (closed)
    return "The books are closed through " + calc::_longdate(*closed) + ", and this move and its order " + order +
           " are in them, so it can't be undone.";
  if (found(conn, "SELECT 1 FROM refunds WHERE order_id = ? LIMIT 1", {Value(order)}))
    return "A refund is recorded on order " + order + ". Remove it first (on the order), then undo the move.";
  // Counts all the order's lines, not just this move's. One line or fewer means the undo will
  // empty the order and cancel it, which the payment test below depends on.
  const int64_t lines =
      conn.execute("SELECT COUNT(*) FROM order_lines WHERE order_id = ?", {Value(order)}).scalar().as_int();
  if (found(conn, "SELECT 1 FROM sales_payments WHERE order_id = ? AND status = 'waiting' LIMIT 1", {Value(order)}))
    return "They've recorded a payment on order " + order +
           " that's waiting for your OK. Turn it down first, then undo the move.";
  // With other lines left the payment may still be covered by them, so it doesn't refuse here;
  // undo_move looks at the overpayment once the line is off.
  if (lines <= 1 && found(conn, "SELECT 1 FROM payments WHERE order_id = ? LIMIT 1", {Value(order)}))
    return "A payment is recorded on order " + order +
           ". Remove it first (on the order), then undo the move: what they paid would be left on a cancelled order.";
  // undo_move takes the last of these lines without testing for an empty list, so this check has
  // to stay.
  if (move_lines(conn, order, batch, vials).empty())
    return "Order " + order + " no longer has this move's line on it, so it can't be undone here.";
  return std::nullopt;
}

// Reverses what move_out did up front: the move and its order line go, the split lot gives the
// vials back, and the movements are rebuilt last from what is left. It must run inside the
// caller's transaction, because the overpaid refusal comes after rows were deleted and counts on a
// rollback.
Undone undo_move(db::Connection& conn, int64_t move_id, int64_t person_id) {
  auto row = conn.execute("SELECT * FROM stock_moves WHERE id = ?", {Value(move_id)}).fetchone();
  std::optional<Map> move;
  if (row) move = std::move(*row).to_map();
  // A move that wasn't found is refused here as well, so move can be dereferenced from here on.
  if (auto why = undo_problem(conn, move, person_id)) throw MoveError(*why);
  Undone u;
  u.order_id = move->get("order_id").str();
  u.lot = move->get("to_lot").str();
  u.batch = move->get("from_lot").str();
  u.vials = real_or_zero(move->get("vials"));
  const int64_t line = move_lines(conn, u.order_id, u.batch, u.vials).back();  // the newest
  // Counted before the delete, so 1 means the line about to go is the last one.
  u.cancelled =
      conn.execute("SELECT COUNT(*) FROM order_lines WHERE order_id = ?", {Value(u.order_id)}).scalar().as_int() <= 1;
  {
    auto open = db::sales_unlocked(conn);
    conn.execute("DELETE FROM stock_moves WHERE id = ?", {Value(move_id)});
    conn.execute("DELETE FROM order_lines WHERE id = ?", {Value(line)});
    // An emptied order isn't deleted: it stays as Cancelled, with a note that says why.
    if (u.cancelled) {
      const std::string why = "Up-front move undone on " + clock::today() + ": " + g(u.vials) + " vial(s) of lot " +
                              u.batch + " went back on the batch, and their line came off this order.";
      // The reason is bound twice, once for each branch of the CASE: alone when the notes are NULL
      // or empty, else on a new line after them.
      conn.execute(
          "UPDATE orders SET status = 'Cancelled', notes = CASE WHEN COALESCE(notes, '') = '' THEN ? "
          "ELSE notes || char(10) || ? END WHERE order_id = ?",
          {Value(why), Value(why), Value(u.order_id)});
    } else {
      // Read after the line is deleted, so the view works from the lines that remain. Differences
      // up to HALF_CENT pass as rounding.
      const Value over = conn.execute("SELECT overpaid FROM v_order WHERE order_id = ?", {Value(u.order_id)}).scalar();
      // Still inside the caller's transaction: its rollback puts the move
      // and the line back.
      if (real_or_zero(over) > calc::HALF_CENT)
        throw MoveError("What's paid on order " + u.order_id +
                        " would then be more than it costs. Refund the difference on it first, then undo the move.");
    }
  }
  bool gone = false;
  {
    auto open = db::books_unlocked(conn);
    // Takes off what move_out added: a split that received 5 and then 3 goes from 8 to 5 when the
    // move of 3 is undone.
    conn.execute("UPDATE lots SET vials_received = COALESCE(vials_received, 0) - ? WHERE lot_id = ?",
                 {Value(u.vials), Value(u.lot)});
    // This move's row is already deleted, so a hit means another move in or out still needs the
    // lot, and it stays.
    gone = !found(conn, "SELECT 1 FROM stock_moves WHERE to_lot = ? OR from_lot = ? LIMIT 1",
                  {Value(u.lot), Value(u.lot)});
    if (gone) {
      // Rows that name the lot go before the lot itself. The own-sale lines left can only be those
      // of cancelled sales, since undo_problem refused the others.
      conn.execute("DELETE FROM movements WHERE lot_id = ?", {Value(u.lot)});
      conn.execute(
          "DELETE FROM own_sale_lines WHERE lot_id = ? AND sale_id IN (SELECT id FROM own_sales "
          "WHERE status = 'Cancelled')",
          {Value(u.lot)});
      conn.execute("DELETE FROM lots WHERE lot_id = ?", {Value(u.lot)});
    }
  }
  // The batch is rebuilt in both cases; the split lot joins the list only while it still exists.
  calc::Ids lots{u.batch};
  if (!gone) lots.push_back(u.lot);
  calc::regenerate_movements(conn, calc::Ids{u.order_id}, lots);
  return u;
}

}  // namespace kr::sales
