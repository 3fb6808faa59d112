// The business's orders to a sales person: the person as the business's
// customer, the order already sent, its lines at their price list's price.
#include "calc/money/prices.h"
#include "calc/money/tax.h"
#include "calc/reports/books.h"
#include "core/clock.h"
#include "db/db.h"
#include "sales/internal/helpers.h"
#include "sales/sales.h"

namespace kr::sales {

// Returns the linked customer if that row still exists, and otherwise creates one and links it.
// The map p isn't updated, so a later call needs a freshly read row to find the new link.
std::string person_customer(db::Connection& conn, const Map& p) {
  const std::string linked = p.get("customer_id").text_or_empty();
  if (!linked.empty() && conn.execute("SELECT 1 FROM customers WHERE customer_id = ?", {Value(linked)}).fetchone())
    return linked;
  // None yet, or the linked one was removed: a new one replaces the link.
  const std::string id = db::next_id(conn, "customers", "customer_id", "C-", 3);
  // The customer is marked tax exempt.
  conn.execute(
      "INSERT INTO customers (customer_id, name, email, phone, status, country, tax_exempt, notes) "
      "VALUES (?, ?, ?, ?, 'Active', 'US', 1, ?)",
      {Value(id), Value(p.get("name").text_or_empty()), p.get("email"), p.get("phone"),
       Value("Sales person: what they buy from you up front, or owe as they sell")});
  conn.execute("UPDATE sales_people SET customer_id = ? WHERE id = ?", {Value(id), p.get("id")});
  return id;
}

// Writes the order head alone and returns its id; _add_line adds the lines.
std::string _order_to_person(db::Connection& conn, const Map& p, const std::string& day, const std::string& note) {
  const std::string customer = person_customer(conn, p);
  const std::string id = db::next_id(conn, "orders", "order_id", "ORD-", 4);
  // The rate found now is stored on the order, so the order keeps its own figure.
  const Value rate = calc::tax_rate_for(conn, Value(customer)).rate;
  // The order is Delivered from the start, with the same day as order date and ship date.
  // my_home's open orders and open_commission_orders therefore don't pick it up.
  conn.execute(
      "INSERT INTO orders (order_id, order_date, customer_id, status, discount, ship_date, tax_rate, price_list_id, "
      "notes) VALUES (?, ?, ?, 'Delivered', 0, ?, ?, ?, ?)",
      {Value(id), Value(day), Value(customer), Value(day), rate, p.get("price_list_id"), Value(note)});
  return id;
}

// Returns the price found, if there is one, with the new line's row id, so the caller can act on a
// missing price.
std::pair<std::optional<double>, int64_t> _add_line(db::Connection& conn, const std::string& order_id, const Value& sku,
                                                    const std::string& lot_id, double vials,
                                                    const Value& price_list_id) {
  const std::optional<double> price = calc::line_list_price(conn, price_list_id, sku);
  const int64_t seq =
      conn.execute("SELECT COALESCE(MAX(seq), 0) FROM order_lines WHERE order_id = ?", {Value(order_id)})
          .scalar()
          .as_int() +
      1;
  // A settlement order an own sale names refuses new lines without this.
  auto open = db::sales_unlocked(conn);
  // The insert must run while `open` is still in scope. When no price was found the line is stored
  // with a null price.
  const int64_t line =
      conn.execute(
              "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity, price_list_price) "
              "VALUES (?, ?, ?, ?, ?, ?)",
              {Value(order_id), Value(seq), sku, Value(lot_id), Value(vials), price ? Value(*price) : Value()})
          .lastrowid();
  return {price, line};
}

// Returns quietly when the person's list has a price for the product and throws otherwise. It
// writes nothing, so it can run ahead of a change, as own_sale_add does.
void _priced(db::Connection& conn, const Map& p, const Value& sku, bool theirs_reading) {
  const Value list = p.get("price_list_id");
  // This asks whether a price exists, not how large it is, so a price of 0 counts as one. A person
  // without a price list goes straight on to the refusal.
  if (!list.is_none() && calc::line_list_price(conn, list, sku)) return;
  auto named = conn.execute("SELECT product_name FROM products WHERE sku = ?", {sku}).fetchone();
  const std::string product = named && !(*named)[0].is_none() ? (*named)[0].str() : sku.text_or_empty();
  // The same refusal has two readers: the sales person is told to ask the owner, while the owner
  // is told which list to add the price to.
  if (theirs_reading)
    throw MoveError("Your price list has no price for " + product +
                    " yet, and that price is what you pay the business for it. Ask the owner to add one.");
  std::string list_name;
  // The list's name is added in brackets when it has one; with no list or no name the sentence
  // still reads properly without it.
  if (!list.is_none()) {
    auto row = conn.execute("SELECT name FROM price_lists WHERE id = ?", {list}).fetchone();
    if (row && !(*row)[0].is_none()) list_name = " (" + (*row)[0].str() + ")";
  }
  throw MoveError(p.get("name").text_or_empty() + "'s price list" + list_name + " has no price for " + product +
                  ", and that price is what they pay you. Add one to it first (Catalog, Price lists).");
}

// Gives back the day the books are closed through when `day` falls on or before it, so the caller
// can name it; nothing means the day is open.
std::optional<std::string> _closed_day(db::Connection& conn, const std::optional<std::string>& day) {
  if (!day || day->empty()) return std::nullopt;
  auto closed = calc::books_closed(conn);
  // ISO days compare correctly as text. With the books closed through 2024-03-31, that day itself
  // is closed and 2024-04-01 is open.
  if (closed && !closed->empty() && *day <= *closed) return closed;
  return std::nullopt;
}

}  // namespace kr::sales
