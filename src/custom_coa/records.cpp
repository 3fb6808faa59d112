/*
 * Reads, links and deletes the records of custom COA files. Full records come from files_where,
 * which adds one fixed condition and the newest-first order to the shared SELECT, so a caller's
 * value reaches the database as a bound parameter and never as SQL text. A link is worked out by
 * resolve before relink writes anything, so one that can't be made throws and leaves the record as
 * it was. Deleting hands back a stored name for the caller to act on after its own commit.
 */
#include "custom_coa/records.h"

#include "core/text.h"

namespace kr::custom_coa {

// The aliases f, c, l and o are what the texts in condition() refer to, so the two must change
// together. The left joins keep a file in the results when its customer, line or order is missing.
const char* const _SELECT =
    "SELECT f.*, c.name AS customer_name, l.coa_client, l.coa_batch, l.coa_sample, l.coa_manufacturer, "
    "o.order_date, o.status AS order_status FROM custom_coa_files f "
    "LEFT JOIN customers c ON c.customer_id = f.customer_id LEFT JOIN order_lines l ON l.id = f.order_line_id "
    "LEFT JOIN orders o ON o.order_id = f.order_id";

namespace {

// The texts are fixed SQL that follows WHERE. IS in the by_order case also matches when both
// customers are NULL, which = would not.
const char* condition(Where where) {
  switch (where) {
    case Where::all:
      return "1 = 1";
    case Where::not_sent:
      return "COALESCE(f.sent_at, '') = ''";
    case Where::sent:
      return "COALESCE(f.sent_at, '') <> ''";
    case Where::not_linked:
      return "f.order_id IS NULL";
    case Where::by_id:
      return "f.id = ?";
    case Where::by_order:
      // Made for the order's present customer: one business never gets the
      // certificate that bears another's name.
      return "f.order_id = ? AND f.customer_id IS o.customer_id";
    case Where::by_customer:
      return "f.customer_id = ?";
  }
  // Reached only by a value outside the enumerators: it matches no row, and takes_value binds
  // nothing for it.
  return "1 = 0";
}

// Must name exactly the cases whose condition holds a "?": otherwise the number of bound values
// and of placeholders would differ.
bool takes_value(Where where) {
  return where == Where::by_id || where == Where::by_order || where == Where::by_customer;
}

// Blank or missing: not given.
std::optional<std::string> given(const Value& v) {
  // The text is returned untrimmed, so callers strip it for the lookup and can still quote it in a
  // message as it was typed.
  if (v.is_none()) return std::nullopt;
  const std::string s = v.str();
  if (text::strip(s).empty()) return std::nullopt;
  return s;
}

}  // namespace

List files_where(db::Connection& conn, Where where, const Value& value) {
  db::Params args;
  if (takes_value(where)) args.push_back(value);
  // The id settles the order of files uploaded at the same moment, the later record first.
  return conn
      .execute(std::string(_SELECT) + " WHERE " + condition(where) + " ORDER BY f.uploaded_at DESC, f.id DESC", args)
      .fetchall_values();
}

std::optional<Map> get(db::Connection& conn, int64_t fid) {
  List rows = files_where(conn, Where::by_id, Value(fid));
  if (rows.empty()) return std::nullopt;
  return rows.front().as_map();
}

List customer_choices(db::Connection& conn) {
  return conn
      .execute("SELECT customer_id, name FROM customers WHERE COALESCE(removed_at, '') = '' ORDER BY name, customer_id")
      .fetchall_values();
}

Link resolve(db::Connection& conn, const Value& line_id, const Value& order_id, const Value& customer_id) {
  // A line decides everything: order_id and customer_id are ignored even if they name something
  // else.
  if (auto line = given(line_id)) {
    Value id = line_id;
    // A number is bound as it is. Text is trimmed first, so " 12 " looks up "12", and text that
    // matches no line ends in the error below.
    if (!line_id.is_number()) {
      // A line id typed as text: only a whole number can name one.
      auto n = text::strip(*line);
      id = Value(n);
    }
    // The inner join means a line whose order row has gone is reported as not existing.
    auto row = conn.execute(
                       "SELECT l.id, l.order_id, o.customer_id FROM order_lines l JOIN orders o ON o.order_id = "
                       "l.order_id WHERE l.id = ?",
                       {id})
                   .fetchone();
    if (!row) throw LinkError("That order line doesn't exist any more.");
    if (!(*row)[2].truthy())
      throw LinkError(text::fill("Order {} has no customer: pick its customer first.", {(*row)[1].text_or_empty()}));
    return {(*row)[0], (*row)[1], (*row)[2]};
  }
  if (auto order = given(order_id)) {
    auto row = conn.execute("SELECT order_id, customer_id FROM orders WHERE order_id = ?", {Value(text::strip(*order))})
                   .fetchone();
    if (!row) throw LinkError(text::fill("There's no order {}.", {*order}));
    if (!(*row)[1].truthy())
      throw LinkError(text::fill("Order {} has no customer: pick its customer first.", {(*row)[0].text_or_empty()}));
    auto open = conn.execute(
                        "SELECT l.id FROM order_lines l WHERE l.order_id = ? AND l.custom_coa = 1 AND NOT EXISTS "
                        "(SELECT 1 FROM custom_coa_files f WHERE f.order_line_id = l.id) ORDER BY l.seq, l.id",
                        {(*row)[0]})
                    .fetchall();
    return {open.size() == 1 ? open.front()[0] : Value(), (*row)[0], (*row)[1]};
  }
  if (auto customer = given(customer_id)) {
    auto row = conn.execute("SELECT customer_id FROM customers WHERE customer_id = ?", {Value(text::strip(*customer))})
                   .fetchone();
    if (!row) throw LinkError(text::fill("There's no customer {}.", {*customer}));
    return {Value(), Value(), (*row)[0]};
  }
  throw LinkError("Pick the order (or the customer) this custom COA belongs to.");
}

// All three columns are overwritten, so relinking to a customer alone clears the order and line
// the record had.
void relink(db::Connection& conn, int64_t fid, const Value& line_id, const Value& order_id, const Value& customer_id) {
  const Link link = resolve(conn, line_id, order_id, customer_id);
  conn.execute("UPDATE custom_coa_files SET order_line_id = ?, order_id = ?, customer_id = ? WHERE id = ?",
               {link.line_id, link.order_id, link.customer_id, Value(fid)});
}

std::optional<std::string> remove(db::Connection& conn, int64_t fid) {
  auto row = conn.execute("SELECT stored_name FROM custom_coa_files WHERE id = ?", {Value(fid)}).fetchone();
  if (!row) return std::nullopt;
  // The name is taken before the row goes, and the search for other users of the file runs after
  // the delete so that this record doesn't count itself. With two records naming one file, the
  // first removal returns none and the second returns the name.
  const Value stored = (*row)[0];
  conn.execute("DELETE FROM custom_coa_files WHERE id = ?", {Value(fid)});
  if (conn.execute("SELECT 1 FROM custom_coa_files WHERE stored_name = ? LIMIT 1", {stored}).fetchone())
    return std::nullopt;
  return stored.text_or_empty();
}

}  // namespace kr::custom_coa
