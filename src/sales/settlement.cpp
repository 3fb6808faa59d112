// Settling own sales on the business's order: the business's stock a sales
// person sells on their own sale is the business's sale to them, one
// settlement order per own sale.
#include "calc/money/money.h"
#include "calc/reports/books.h"
#include "core/clock.h"
#include "db/db.h"
#include "db/savepoint.h"
#include "sales/internal/helpers.h"
#include "sales/own.h"
#include "sales/sales.h"

namespace kr::sales {

namespace {

// Needed because an own sale can still name a settlement order whose row has since been removed.
bool order_exists(db::Connection& conn, const std::string& order_id) {
  return conn.execute("SELECT 1 FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone().has_value();
}

}  // namespace

// Puts one line of an own sale on the order through which the person owes the business for that
// stock. The first line settled creates the order and later lines of the sale join it. Links are
// written both ways: the sale names its order, and the sale's line names its order line.
void settle_line(db::Connection& conn, const Map& sale, int64_t line_id) {
  auto p = person(conn, sale.get("sales_person_id").as_int());
  if (!p) throw MoveError("There's no such sales person.");
  // The line must exist: value() throws on an empty result, and that would not be a MoveError.
  auto line = conn.execute("SELECT sku, lot_id, quantity FROM own_sale_lines WHERE id = ?", {Value(line_id)})
                  .fetchone()
                  .value();
  // The record passed in may be older than a settlement made this same step.
  const Value sale_id = sale.get("id");
  std::string order_id =
      conn.execute("SELECT settlement_order_id FROM own_sales WHERE id = ?", {sale_id}).scalar().text_or_empty();
  // A new order is made in two cases: the sale has none yet, or the one it names no longer exists.
  // It takes the sale's own date, or today when the sale has none.
  if (order_id.empty() || !order_exists(conn, order_id)) {
    std::string day = sale.get("sale_date").text_or_empty();
    if (day.empty()) day = clock::today();
    order_id = _order_to_person(conn, *p, day,
                                "What " + p->get("name").text_or_empty() + " owes for the stock on their own sale " +
                                    std::to_string(sale_id.as_int()));
    // Saved straight away so that the next call for this sale finds the order instead of making a
    // second one.
    conn.execute("UPDATE own_sales SET settlement_order_id = ? WHERE id = ?", {Value(order_id), sale_id});
  }
  auto [price, order_line] =
      _add_line(conn, order_id, line[0], line[1].text_or_empty(), line[2].as_real(), p->get("price_list_id"));
  (void)price;
  conn.execute("UPDATE own_sale_lines SET settlement_line_id = ? WHERE id = ?", {Value(order_line), Value(line_id)});
}

// Returns quietly when the sale's day is still open, and otherwise throws one of two messages,
// depending on whether a new sale would help.
void _open_day(db::Connection& conn, const Map& sale) {
  const std::string day = sale.get("sale_date").text_or_empty();
  auto closed = _closed_day(conn, day);
  if (!closed) return;
  // Dates are compared as year-first text, which sorts in date order. With books closed through
  // the 30th, on the 30th itself a new sale would be just as closed, so only the owner can help.
  // On the 31st a sale dated today is possible, and the second message suggests it.
  if (clock::today() <= *closed)
    throw MoveError("The business's books are closed through " + calc::_longdate(*closed) +
                    ", today included, so the business's stock can't go on a sale or come off one until the owner "
                    "opens them again. Ask the owner.");
  throw MoveError("This sale is dated " + day + ", and the business's books are closed through " +
                  calc::_longdate(*closed) +
                  ", so the business's stock can't go on it or come off it now. Start a new sale (it's dated "
                  "today), or ask the owner.");
}

// Takes the given lines off a sale's settlement order and removes the order once nothing is left
// on it. The ids are deleted without checking which order they sit on, so the caller must pass
// only this sale's order lines.
void _drop_settlement(db::Connection& conn, int64_t sale_id, const std::vector<int64_t>& order_line_ids) {
  const std::string order_id =
      conn.execute("SELECT settlement_order_id FROM own_sales WHERE id = ?", {Value(sale_id)}).scalar().text_or_empty();
  // Opens a transaction when none is open, so that releasing it leaves the
  // work uncommitted; any failure below takes back only what was done here.
  db::Savepoint own_settle(conn);
  {
    // The unlock lasts until the end of this block, so it is over before the savepoint is
    // released.
    auto open = db::sales_unlocked(conn);
    for (int64_t id : order_line_ids) conn.execute("DELETE FROM order_lines WHERE id = ?", {Value(id)});
    if (!order_id.empty()) {
      const Value order(order_id);
      // Asked after the deletes, so it is true when the lines just removed were the last ones.
      const bool emptied = !conn.execute("SELECT 1 FROM order_lines WHERE order_id = ?", {order}).fetchone();
      if (emptied && conn.execute("SELECT 1 FROM refunds WHERE order_id = ?", {order}).fetchone())
        throw MoveError("The owner has recorded a refund on order " + order_id +
                        " for this sale, so its last line can't come off and it can't be cancelled. Ask the owner "
                        "to remove that refund first (on order " +
                        order_id + ").");
      // Also read after the deletes, so it shows the order as it would be left. With lines of 40
      // and 50 and 60 paid, taking off the 50 leaves 20 overpaid, and the throw puts the lines
      // back.
      auto row = conn.execute("SELECT amount_paid, overpaid FROM v_order WHERE order_id = ?", {order}).fetchone();
      if (row) {
        const double paid = (*row)[0].is_number() ? (*row)[0].as_real() : 0.0;
        const double over = (*row)[1].is_number() ? (*row)[1].as_real() : 0.0;
        if (over > calc::HALF_CENT)
          throw MoveError("The owner has recorded " + calc::fmt_money(paid) + " paid on order " + order_id +
                          " for this sale, so taking this off would leave it paid more than it costs. Ask the owner "
                          "to refund the difference on " +
                          order_id + " first.");
      }
      // An emptied order that still has payment rows, such as ones that cancel each other out, is
      // kept along with its link, so settle_line will use it again. Otherwise the order goes, and
      // the link is cleared with it.
      if (emptied && !conn.execute("SELECT 1 FROM payments WHERE order_id = ?", {order}).fetchone()) {
        conn.execute("DELETE FROM orders WHERE order_id = ?", {order});
        conn.execute("UPDATE own_sales SET settlement_order_id = NULL WHERE id = ?", {Value(sale_id)});
      }
    }
  }
  own_settle.release();
}

}  // namespace kr::sales
