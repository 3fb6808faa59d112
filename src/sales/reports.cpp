// A sales person's commission orders and the payments they report.
#include "sales/reports.h"

#include <algorithm>

#include "calc/money/promo.h"
#include "calc/money/tax.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "sales/sales.h"
#include "vocab/vocab.h"

namespace kr::sales {

namespace {

// Strips the typed text and turns a blank result into null, so a method, reference or note left
// empty is stored as NULL, not as an empty string: "  " becomes null and " cash " becomes "cash".
Value text_or_null(const std::string& s) {
  std::string t = text::strip(s);
  return t.empty() ? Value() : Value(std::move(t));
}

// With no name given, decided_by is written as NULL. A name that is present but empty is passed on
// as it stands.
Value who_value(const std::optional<std::string>& who) { return who ? Value(*who) : Value(); }

// Builds the answer for a decision that wrote nothing: done stays false, which tells the caller to
// roll back. The category is "error" unless the caller says otherwise, as already_decided does
// with "warn".
Decision refused(std::string message, std::string category = "error") {
  return Decision{false, std::move(message), std::move(category)};
}

// A report already decided is answered the same way by both decisions.
std::optional<Decision> already_decided(const Map& report) {
  // Only "waiting" lets a decision go on. "approved" is worded as OK'd, and whatever else the
  // status holds is worded as turned down.
  const std::string status = report.get("status").text_or_empty();
  if (status == "waiting") return std::nullopt;
  return refused(std::string("That payment was already ") + (status == "approved" ? "OK'd" : "turned down") + ".",
                 "warn");
}

}  // namespace

// Gathers the page's data with separate reads on the one connection. The customers are limited to
// this person's unblocked ones, the same condition my_customer checks again when one is picked.
// Orders come newest day first, with the higher id first within a day.
Map my_orders(db::Connection& conn, const Map& p) {
  const Value pid = p.get("id");
  const auto owed = owed_by(conn, p);
  List theirs;
  for (const auto& o : orders_to_person(conn, p)) theirs.push_back(Value(o.to_map()));
  return Map{{"p", Value(p)},
             {"orders", Value(conn.execute("SELECT * FROM v_order WHERE order_id IN (SELECT order_id FROM orders "
                                           "WHERE sales_person_id = ?) ORDER BY order_date DESC, order_id DESC",
                                           {pid})
                                  .fetchall_values())},
             {"customers", Value(conn.execute("SELECT customer_id, name FROM customers WHERE sales_person_id = ? AND "
                                              "status <> 'Blocked' ORDER BY name",
                                              {pid})
                                     .fetchall_values())},
             {"can_start", Value(p.get("money_mode").text_or_empty() == "commission")},
             {"theirs", Value(theirs)},
             {"owed", Value::tuple({Value(owed.first), Value(owed.second)})}};
}

// Collects everything for one order's page. It doesn't check that the order belongs to the person,
// so the caller must have settled that before passing it. "sent" leaves out approved reports
// because approve has already written each of those as a payments row, and listing both would show
// the same money twice. "products" adds up the lots of one sku into one row: two lots with 4 and 6
// vials show as 10. A null owned_by_holder counts as the business's stock, and lots the person
// owns are left out.
Map my_order(db::Connection& conn, const Map& p, const Map& o) {
  const Value oid = o.get("order_id");
  return Map{
      {"p", Value(p)},
      {"o", Value(o)},
      {"today", Value(clock::today())},
      {"lines", Value(conn.execute("SELECT * FROM v_order_line WHERE order_id = ? ORDER BY line_number", {oid})
                          .fetchall_values())},
      {"payments",
       Value(conn.execute("SELECT * FROM payments WHERE order_id = ? ORDER BY date, id", {oid}).fetchall_values())},
      {"sent",
       Value(conn.execute("SELECT * FROM sales_payments WHERE order_id = ? AND status <> 'approved' ORDER BY id", {oid})
                 .fetchall_values())},
      {"products", Value(conn.execute("SELECT v.sku, MAX(v.product_name) AS name, SUM(v.vials_available) AS vials FROM "
                                      "v_lot v WHERE v.holder = ? AND COALESCE(v.owned_by_holder, 0) = 0 AND "
                                      "v.vials_available > 0 AND v.is_sellable = 1 AND v.status <> 'Reserved' GROUP BY "
                                      "v.sku ORDER BY name",
                                      {p.get("id")})
                             .fetchall_values())}};
}

// False covers an unknown customer, someone else's customer and a blocked one alike, so the caller
// can't tell these apart from the answer.
bool my_customer(db::Connection& conn, int64_t person_id, const std::string& customer_id) {
  return conn
      .execute("SELECT 1 FROM customers WHERE customer_id = ? AND sales_person_id = ? AND status <> 'Blocked'",
               {Value(customer_id), Value(person_id)})
      .fetchone()
      .has_value();
}

// Builds the order in three steps that depend on each other: the id is picked, the row goes in,
// then the sales person's fields and the commission rates are put on it. The write lock matters
// from the first step, since another connection could otherwise pick the same id before this row
// is stored.
std::string start_order(db::Connection& conn, const Map& p, const std::string& customer_id) {
  const std::string id = db::next_id(conn, "orders", "order_id", "ORD-", 4);
  db::insert(conn, "orders",
             Map{{"order_id", Value(id)},
                 {"order_date", Value(clock::today())},
                 {"customer_id", Value(customer_id)},
                 {"status", Value("Pending")},
                 {"tax_rate", calc::tax_rate_for(conn, Value(customer_id)).rate},
                 {"promo_code", p.get("promo_code")}});
  // Ties the order to the person and their store. my_orders finds orders by sales_person_id, so
  // without this the new order would be missing from their list.
  conn.execute("UPDATE orders SET sales_person_id = ?, sales_store_id = ?, code_discount = 0 WHERE order_id = ?",
               {p.get("id"), p.get("store_id"), Value(id)});
  // This gets only the order id, so it runs last, when the customer, the code and the sales person
  // are already on the row.
  calc::sync_commission_rates(conn, id);
  return id;
}

// Checks run in turn and the first one that fails gives the refusal. Nothing is written here: the
// caller passes the returned Report to add_report. On success the refusal is empty, so the report
// being present is what tells the outcomes apart.
ReportCheck check_report(db::Connection& conn, const std::string& amount, const std::string& date,
                         const std::string& method, const std::string& reference, const std::string& notes) {
  const std::string how = text::strip(method);
  // Both sides are lower-cased and the typed method is already stripped, so other letter case or
  // outer spaces still match.
  if (text::ascii_lower(how) == text::ascii_lower(vocab::STORE_CREDIT))
    return {std::nullopt, "Not saved: store credit is used by the owner, not here."};
  const auto typed = helpers::num_or_none(Value(amount));
  if (!typed || *typed <= 0) return {std::nullopt, "Enter the amount received (more than zero)."};
  std::string day = text::strip(date);
  if (day.empty()) day = clock::today();
  try {
    // The date goes through the typing of payments.date, the column approve will later write it
    // to, so a bad date is refused while the sales person can still correct it. The value that
    // comes back is the one kept.
    day = db::typed(conn, "payments", Map{{"date", Value(day)}}).get("date").text_or_empty();
  } catch (const db::BadValue&) {
    return {std::nullopt, "Not saved: that date isn't one (YYYY-MM-DD)."};
  }
  // The stored double rounds half to even, so 12.345 (held as 12.3449...)
  // keeps 12.34 and 0.125 becomes 0.12.
  return {Report{num::round(*typed, 2), day, how, text::strip(reference), text::strip(notes)}, ""};
}

// The status is fixed as 'waiting' in the statement, the one state from which approve and decline
// will act. The amount and date are stored as given, so they should come from check_report.
int64_t add_report(db::Connection& conn, const std::string& order_id, int64_t person_id, const Report& r,
                   const std::string& who) {
  return conn
      .execute(
          "INSERT INTO sales_payments (order_id, sales_person_id, date, amount, method, reference, notes, status, "
          "created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, 'waiting', ?, ?)",
          {Value(order_id), Value(person_id), Value(r.date), Value(r.amount), text_or_null(r.method),
           text_or_null(r.reference), text_or_null(r.notes), Value(clock::now_iso()), Value(who)})
      .lastrowid();
}

List waiting_on(db::Connection& conn, const Value& order_id) {
  try {
    // The LEFT JOIN keeps a report whose sales person no longer has a row; its person is then
    // null.
    return conn
        .execute(
            "SELECT sp.*, p.name AS person FROM sales_payments sp LEFT JOIN sales_people p ON p.id = "
            "sp.sales_person_id WHERE sp.order_id = ? AND sp.status = 'waiting' ORDER BY sp.id",
            {order_id})
        .fetchall_values();
  } catch (const db::DbError&) {
    // A failed read looks the same as an order with nothing waiting, so an empty list is no proof
    // that no report exists.
    return {};
  }
}

std::optional<Map> report_locked(db::Connection& conn, int64_t report_id) {
  // The lock comes before the read so that the status can't change between reading and deciding.
  // If two people decide at once, the second reads the row after the first has finished, and
  // already_decided then refuses it.
  db::_write_lock(conn);
  auto row = conn.execute("SELECT * FROM sales_payments WHERE id = ?", {Value(report_id)}).fetchone();
  if (!row) return std::nullopt;
  return std::move(*row).to_map();
}

// Every refusal is returned before the first write. The report should come from report_locked in
// the same transaction, because its status is taken from the map and not read again.
Decision approve(db::Connection& conn, const Map& report, const std::optional<std::string>& who) {
  if (auto d = already_decided(report)) return *d;
  const Value oid = report.get("order_id");
  const std::string order_id = oid.text_or_empty();
  // The order's status and balance are read now, since the order may have been cancelled, paid or
  // removed after the report was sent.
  auto order = conn.execute("SELECT status, balance_due FROM v_order WHERE order_id = ?", {oid}).fetchone();
  if (!order) return refused("Not OK'd: order " + order_id + " is gone.");
  const std::string status = (*order)[0].text_or_empty();
  if (status == "Cancelled" || status == "Refunded")
    return refused("Not OK'd: order " + order_id + " is " + text::lower(status) + ".");
  const double amount = report.get("amount").is_number() ? report.get("amount").as_real() : 0.0;
  const double due = (*order)[1].is_number() ? (*order)[1].as_real() : 0.0;
  // Half a cent of slack absorbs floating-point noise. On an order owing 50.00, a report of 50.00
  // passes, while 50.01 is above 50.005 and is refused. The message shows a negative balance as
  // zero.
  if (amount > due + 0.005)
    return refused("Not OK'd: " + helpers::_money(Value(amount)) + " is more than order " + order_id + " still owes (" +
                   helpers::_money(Value(std::max(0.0, due))) +
                   "). If they did take it, record the payment on the order instead and turn this one down.");
  std::string day = report.get("date").text_or_empty();
  if (day.empty()) day = clock::today();
  const int64_t payment = db::insert(conn, "payments",
                                     Map{{"order_id", oid},
                                         {"date", Value(day)},
                                         {"amount", report.get("amount")},
                                         {"method", report.get("method")},
                                         {"reference", report.get("reference")},
                                         {"notes", report.get("notes")}});
  // The new payment's id is kept on the report, linking the two. Both writes belong in one
  // transaction: a payment without this update would leave the report waiting, and it could be
  // approved again.
  conn.execute(
      "UPDATE sales_payments SET status = 'approved', decided_at = ?, decided_by = ?, payment_id = ? WHERE id = ?",
      {Value(clock::now_iso()), who_value(who), Value(payment), report.get("id")});
  return Decision{true, "OK'd " + helpers::_money(Value(amount)) + " on " + order_id + ": it now counts as paid.",
                  "ok"};
}

// Reads nothing about the order, so a report can still be turned down when its order is cancelled
// or gone. Only the report's row changes.
Decision decline(db::Connection& conn, const Map& report, const std::optional<std::string>& who) {
  if (auto d = already_decided(report)) return *d;
  conn.execute("UPDATE sales_payments SET status = 'declined', decided_at = ?, decided_by = ? WHERE id = ?",
               {Value(clock::now_iso()), who_value(who), report.get("id")});
  return Decision{true,
                  "Turned down " + helpers::_money(report.get("amount")) + " on " +
                      report.get("order_id").text_or_empty() + ": it doesn't count.",
                  "ok"};
}

}  // namespace kr::sales
