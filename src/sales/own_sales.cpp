// Own sales: starting one, the lots it takes from, adding to it, and the
// person's list of them.
#include <cmath>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "sales/internal/helpers.h"
#include "sales/own.h"
#include "sales/sales.h"

namespace kr::sales {

namespace {

// The lots of the product the person holds that an own sale may take,
// oldest first: the business's (owned false) and their own. Read in one
// pass over the lot view, whose stock figures are worked out for every lot
// whatever the filter.
struct Sellable {
  // A lot goes into exactly one list or neither, and both lists keep the query's order, so walking
  // from the front uses up the oldest stock first.
  std::vector<Map> business, own;
};

// Holder and SKU pick the rows, with the SKU matched without regard to case, and the ownership
// flag then splits them. Nothing here looks at the person's money mode; takes_from applies that
// afterwards.
Sellable sellable(db::Connection& conn, int64_t person_id, const std::string& sku) {
  Sellable out;
  for (auto& r : conn.execute("SELECT * FROM v_lot WHERE holder = ? AND sku = ? COLLATE NOCASE AND " +
                                  std::string(_SELLABLE) + " ORDER BY date_received, lot_id",
                              {Value(person_id), Value(sku)})
                     .fetchall()) {
    Map lot = std::move(r).to_map();
    // Held as its own Value because the lot map is moved into a list below.
    const Value owned = lot.get("owned_by_holder");
    // A missing flag counts as the business's, the same as 0. A value other than null, 0 or 1 puts
    // the lot in neither list, so it can't be sold through here.
    if (owned.is_none() || (owned.is_number() && owned.as_real() == 0))
      out.business.push_back(std::move(lot));
    else if (owned.is_number() && owned.as_real() == 1)
      out.own.push_back(std::move(lot));
  }
  return out;
}

// The person's lots an own sale takes from, in the order it takes them.
std::vector<std::pair<Map, bool>> takes_from(const std::optional<Map>& p, Sellable lots) {
  std::vector<std::pair<Map, bool>> out;
  // A person who wasn't found counts as not on commission.
  const bool commission = p && p->get("money_mode").text_or_empty() == "commission";
  // Business stock blocks a commission person's own lots entirely: with one business lot and two
  // of their own the result is empty. own_sale_add tells this apart from holding nothing and words
  // its refusal to match.
  if (commission && !lots.business.empty()) return out;
  // Business lots go in ahead of the person's own, flagged false. own_sale_add relies on this
  // order when it looks at the front entry alone to learn whether business stock is involved.
  if (!commission)
    for (auto& lot : lots.business) out.emplace_back(std::move(lot), false);
  for (auto& lot : lots.own) out.emplace_back(std::move(lot), true);
  return out;
}

// Falls back to the SKU itself when the product has no row or no name, so messages still have
// something to show.
std::string product_name(db::Connection& conn, const std::string& sku) {
  auto row = conn.execute("SELECT product_name FROM products WHERE sku = ?", {Value(sku)}).fetchone();
  if (row && !(*row)[0].is_none()) return (*row)[0].str();
  return sku;
}

}  // namespace

// A sale that doesn't exist and a sale of somebody else both come back as nothing, so a caller
// can't tell the two apart. Without a person_id the owner isn't checked.
std::optional<Map> own_sale(db::Connection& conn, int64_t sale_id, std::optional<int64_t> person_id) {
  auto row = conn.execute("SELECT * FROM own_sales WHERE id = ?", {Value(sale_id)}).fetchone();
  if (!row) return std::nullopt;
  Map sale = std::move(*row).to_map();
  if (person_id) {
    const Value owner = sale.get("sales_person_id");
    if (!owner.is_number() || owner.as_int() != *person_id) return std::nullopt;
  }
  return sale;
}

// Starts an empty sale dated today and returns its id; own_sale_add puts the lines on it later.
int64_t own_sale_new(db::Connection& conn, int64_t person_id, const Value& customer_id,
                     const std::optional<std::string>& by) {
  // COALESCE lets a customer with no status through: a bare comparison with null would be neither
  // true nor false and would drop the row.
  const bool theirs = conn.execute(
                              "SELECT 1 FROM customers WHERE customer_id = ? AND sales_person_id = ? AND "
                              "COALESCE(status, '') <> 'Blocked'",
                              {customer_id, Value(person_id)})
                          .fetchone()
                          .has_value();
  if (!theirs) throw MoveError("Pick one of your customers first (or add them under Customers).");
  return conn
      .execute(
          "INSERT INTO own_sales (sales_person_id, customer_id, sale_date, status, created_at, created_by) "
          "VALUES (?, ?, ?, 'Open', ?, ?)",
          {Value(person_id), customer_id, Value(clock::today()), Value(_now()), by ? Value(*by) : Value()})
      .lastrowid();
}

// Uses the same two helpers as own_sale_add, so what it lists is what a sale would draw on, in the
// same order.
std::vector<std::pair<Map, bool>> own_lots_for(db::Connection& conn, int64_t person_id, const std::string& sku) {
  return takes_from(person(conn, person_id), sellable(conn, person_id, sku));
}

// Spreads one quantity over the person's lots, oldest first within each kind, and writes one line
// per lot touched. The input, stock, price list and day checks come before the first insert.
void own_sale_add(db::Connection& conn, int64_t sale_id, const std::string& sku, const Value& quantity,
                  const Value& price) {
  auto sale = own_sale(conn, sale_id);
  if (!sale || sale->get("status").text_or_empty() != "Open" || !sale->get("ship_date").text_or_empty().empty())
    throw MoveError("That sale is sent or cancelled: nothing more can go on it.");
  const std::optional<double> qty = read_count(quantity);
  if (!qty) throw MoveError("Type how many vials.");
  // "inf" and "nan" read as numbers but are no count of vials.
  if (!std::isfinite(*qty)) throw MoveError("Type how many vials as a plain number, e.g. 3.");
  if (!whole_count(*qty)) throw MoveError("Sell a whole number of vials, 1 or more.");
  // Stays null when no price is given. Such a line is left out of the total in own_sales_of and
  // counted under unpriced.
  Value line_price;
  if (!price.is_none()) {
    std::optional<double> p;
    if (price.is_number())
      p = price.as_real();
    else if (price.is_string())
      p = num::parse_float(price.str());
    if (!p) throw MoveError("Type the price as an amount, e.g. 80.");
    // Written so that a value that is not a number is refused as well.
    if (!(*p >= 0 && *p < 1e8)) throw MoveError("Type the price as an amount of 0 or more, e.g. 80.");
    line_price = Value(*p);
  }
  const int64_t person_id = sale->get("sales_person_id").as_int();
  auto p = person(conn, person_id);
  const std::string name = product_name(conn, sku);
  Sellable held = sellable(conn, person_id, sku);
  // Read before the lists are moved into takes_from, since the refusal below still needs to know
  // it.
  const bool holds_business = !held.business.empty();
  auto lots = takes_from(p, std::move(held));
  if (lots.empty()) {
    if (p && p->get("money_mode").text_or_empty() == "commission" && holds_business)
      throw MoveError("You still hold the business's " + name +
                      ": sell that first, on an ordinary order (Orders). Your own " + name + " sells once it's gone.");
    throw MoveError("You don't hold any " + name + " to sell.");
  }
  // Vial counts match within 1e-9.
  double have = 0;
  // Sums what is available over the lots this sale may take from, so stock that takes_from held
  // back doesn't count.
  for (const auto& [lot, theirs] : lots) have += lot.get("vials_available").as_real();
  if (*qty > have + 1e-9) throw MoveError("You hold " + g(have) + " vials of " + name + ", not " + g(*qty) + ".");
  // One look at the first lot is enough, because business lots come first. They need a price on
  // the person's list and an open day, since their lines are settled with the business; a sale
  // from own lots skips both checks.
  if (!lots.front().second) {
    _priced(conn, *p, Value(sku), true);
    _open_day(conn, *sale);
  }
  // With lots of 3 and 5 vials and a quantity of 6, the first line takes 3, the second takes
  // min(3, 5) = 3, and the loop stops at 0.
  double left = *qty;
  for (const auto& [lot, theirs] : lots) {
    if (left <= 0) break;
    const double take = std::min(left, lot.get("vials_available").as_real());
    // counts_stock is 1 for the person's own lot and 0 for the business's, whose line goes on to
    // settle_line instead.
    const int64_t line = conn.execute(
                                 "INSERT INTO own_sale_lines (sale_id, sku, lot_id, quantity, price, counts_stock) "
                                 "VALUES (?, ?, ?, ?, ?, ?)",
                                 {Value(sale_id), Value(sku), lot.get("lot_id"), Value(take), line_price,
                                  Value(int64_t{theirs ? 1 : 0})})
                             .lastrowid();
    // Needs the line's id, so the insert has to come first.
    if (!theirs) settle_line(conn, *sale, line);
    left -= take;
  }
}

// A sale of 2 vials at 80 and 1 vial without a price gives vials 3, total 160 and unpriced 1. With
// no lines, vials and total are null while unpriced is 0. The left join keeps a sale whose
// customer row is gone.
List own_sales_of(db::Connection& conn, int64_t person_id) {
  return conn
      .execute(
          "SELECT s.*, c.name AS customer_name, "
          "(SELECT SUM(quantity) FROM own_sale_lines WHERE sale_id = s.id) AS vials, "
          "(SELECT SUM(quantity * price) FROM own_sale_lines WHERE sale_id = s.id AND price IS NOT NULL) AS total, "
          "(SELECT COUNT(*) FROM own_sale_lines WHERE sale_id = s.id AND price IS NULL) AS unpriced "
          "FROM own_sales s LEFT JOIN customers c ON c.customer_id = s.customer_id "
          "WHERE s.sales_person_id = ? ORDER BY s.sale_date DESC, s.id DESC",
          {Value(person_id)})
      .fetchall_values();
}

// Runs the step only when the sale belongs to this person; otherwise it returns nothing and the
// step never runs. The row returned was read before the step, so it doesn't show what the step
// changed.
std::optional<Map> as_person(db::Connection& conn, int64_t sale_id, int64_t person_id,
                             const std::function<void()>& step) {
  auto sale = own_sale(conn, sale_id, person_id);
  if (sale) step();
  return sale;
}

}  // namespace kr::sales
