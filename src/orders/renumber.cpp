/*
 * Gives an order another number across the listed tables, and takes a deleted order apart row by
 * row. A renumbering goes through renumber, which runs the rewrites with foreign keys off and
 * either commits them all or undoes them; good_number and number_taken are the checks to make on
 * the new number first, since renumber makes none. delete_order_rows leaves the commit to its
 * caller and starts with the store credit that credit_links finds.
 */
#include "orders/renumber.h"

#include "core/clock.h"
#include "db/keys_off.h"

namespace kr::orders {

namespace {

// Every column that carries an order's number, rewritten in this order.
// Table and column names come from this list only, never from a request.
struct Link {
  const char* table;
  const char* column;
};
// orders stands here twice: once for the order's own number and once for reship_of, so its reships
// still point at it under the new number.
constexpr Link RENUMBER_LINKS[] = {
    {"orders", "order_id"},
    {"order_lines", "order_id"},
    {"payments", "order_id"},
    {"order_photos", "order_id"},
    {"payment_proofs", "order_id"},
    {"orders", "reship_of"},
    {"refunds", "order_id"},
    {"store_credit", "order_id"},
    {"woo_orders", "order_id"},
    {"ezformz_orders", "order_id"},
    {"email_log", "order_id"},
    {"money_history", "order_id"},
    {"jotform_submissions", "order_id"},
    {"custom_coa_files", "order_id"},
    {"sales_payments", "order_id"},
    {"own_sales", "settlement_order_id"},
    {"stock_moves", "order_id"},
};

// The seventeen rewrites.
void renumber_rows(db::Connection& c, const std::string& from, const std::string& to) {
  // A table or column name can't be a bound parameter, so these are joined into the text from the
  // list, while both numbers are bound.
  for (const auto& l : RENUMBER_LINKS)
    c.execute(std::string("UPDATE ") + l.table + " SET " + l.column + " = ? WHERE " + l.column + " = ?",
              {Value(to), Value(from)});
}

}  // namespace

// "A-12.b" passes and "-12" fails on its first character. The ranges are plain ASCII, so accented
// letters are refused, and so are spaces.
bool good_number(std::string_view n) {
  if (n.empty() || n.size() > 40) return false;
  auto alnum = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); };
  if (!alnum(n[0])) return false;
  for (char ch : n)
    if (!alnum(ch) && ch != '.' && ch != '_' && ch != '-') return false;
  return true;
}

bool number_taken(db::Connection& conn, const std::string& number) {
  return conn.execute("SELECT 1 FROM orders WHERE order_id = ? COLLATE NOCASE", {Value(number)}).fetchone().has_value();
}

void renumber(db::Connection& c, const std::string& from, const std::string& to) {
  db::ForeignKeysOff off(c);
  try {
    renumber_rows(c, from, to);
  } catch (...) {
    // Nothing half-done stays, and the connection is whole again before
    // the refusal is answered.
    off.undo();
    throw;
  }
  off.commit();
}

std::optional<Value> order_and_status(db::Connection& conn, const std::string& order_id) {
  auto found = conn.execute("SELECT order_id, status FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!found) return std::nullopt;
  return found->to_value();
}

std::vector<std::string> reships_of(db::Connection& c, const Value& oid) {
  std::vector<std::string> out;
  // The second condition leaves out an order marked as a reship of itself.
  for (const auto& r :
       c.execute("SELECT order_id FROM orders WHERE reship_of = ? AND order_id <> ? ORDER BY order_id", {oid, oid})
           .fetchall())
    out.push_back(r[0].str());
  return out;
}

calc::CreditLinks credit_links(db::Connection& c, const Value& oid) {
  calc::CreditLinks links;
  links.orders.push_back(oid);
  for (const auto& r : c.execute("SELECT id FROM payments WHERE order_id = ?", {oid}).fetchall())
    links.payments.push_back(r[0]);
  for (const auto& r : c.execute("SELECT id FROM refunds WHERE order_id = ?", {oid}).fetchall())
    links.refunds.push_back(r[0]);
  return links;
}

void delete_order_rows(db::Connection& c, const Value& oid) {
  const std::string today = clock::today();
  // First, because credit_links finds the credit through payments and refunds rows that are
  // deleted further down.
  calc::remove_credit(c, credit_links(c, oid));
  c.execute("UPDATE woo_orders SET order_id = NULL, state = 'skipped', problem = ? WHERE order_id = ?",
            {Value("Deleted here on " + today + "."), oid});
  c.execute(
      "UPDATE ezformz_orders SET order_id = NULL, state = 'skipped', push_error = NULL, problem = ? "
      "WHERE order_id = ?",
      {Value("Deleted here on " + clock::today() + "."), oid});
  c.execute("UPDATE jotform_submissions SET order_id = NULL WHERE order_id = ?", {oid});
  c.execute("UPDATE custom_coa_files SET order_id = NULL, order_line_id = NULL WHERE order_id = ?", {oid});
  // Reaches the returned items through their refunds, so it has to run while those still exist.
  c.execute("DELETE FROM returned_items WHERE refund_id IN (SELECT id FROM refunds WHERE order_id = ?)", {oid});
  c.execute("DELETE FROM refunds WHERE order_id = ?", {oid});
  c.execute("DELETE FROM payments WHERE order_id = ?", {oid});
  c.execute("DELETE FROM order_lines WHERE order_id = ?", {oid});
  c.execute("DELETE FROM orders WHERE order_id = ?", {oid});
  // The history is kept: "A-12" becomes "A-12 (deleted)", a text good_number refuses for its space
  // and brackets, so it can't be mistaken for a later order's number.
  c.execute("UPDATE money_history SET order_id = order_id || ' (deleted)' WHERE order_id = ?", {oid});
  c.execute("DELETE FROM order_photos WHERE order_id = ?", {oid});
  c.execute("DELETE FROM payment_proofs WHERE order_id = ?", {oid});
}

}  // namespace kr::orders
