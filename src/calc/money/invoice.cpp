/*
 * Numbers orders for invoicing, works out their due dates, and words their terms and document
 * kind. Issuing reads the settings from meta, looks for a free number from the stored counter
 * upwards, writes the number and both dates in one UPDATE, then moves the counter past it. A
 * customer's own terms come before the standard ones. The plain issue leaves the commit to its
 * caller, while the locked variant runs it inside a write transaction of its own.
 */
#include "calc/money/invoice.h"

#include "calc/money/money.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"

namespace kr::calc {

namespace {

// A stored whole number: an integer, a real's whole part, or text that reads
// as a whole number (blanks around allowed). 12.5 as text or "abc" is not.
std::optional<int64_t> whole(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_real()) return static_cast<int64_t>(v.as_real());
  if (v.is_string()) return num::parse_int(v.str());
  return std::nullopt;
}

// The customer's stored terms: nullopt when the customer has none (or
// doesn't exist); an unreadable stored value is reported as `bad`.
std::optional<int64_t> own_terms(db::Connection& conn, const Value& customer_id, bool& bad) {
  // Stays false for a customer without terms, so the caller can tell "use the standard terms" from
  // "the stored value doesn't read".
  bad = false;
  if (is_blank(customer_id)) return std::nullopt;
  auto row = conn.execute("SELECT payment_terms_days FROM customers WHERE customer_id = ?", {customer_id}).fetchone();
  if (!row || (*row)[0].is_null()) return std::nullopt;
  auto n = whole((*row)[0]);
  if (!n) {
    bad = true;
    return std::nullopt;
  }
  return std::max<int64_t>(0, *n);
}

}  // namespace

std::string terms_label(const Value& days) {
  int64_t n = 0;
  // A value that doesn't read as whole goes through num_or and loses its fraction in the cast. An
  // empty value leaves n at 0, which the table labels.
  if (days.truthy()) n = whole(days).value_or(static_cast<int64_t>(num_or(days, 0.0)));
  for (const auto& t : INVOICE_TERMS)
    if (t.days == n) return std::string(t.label);
  // The table has already matched 0, so this catches negative spans, such as a due date before the
  // invoice date.
  if (n <= 0) return "Due on receipt";
  return "Net " + std::to_string(n);
}

std::string invoice_terms_label(db::Connection& conn, const Value& order) {
  auto due = day_of(text_or(order.get("due_date")));
  auto inv = day_of(text_or(order.get("invoice_date")));
  // The invoice's own dates come first, so a later change of terms doesn't reword it: 1 March to
  // 31 March is 30 days, "Net 30".
  if (due && inv) return terms_label(Value(clock::days_from_civil(*due) - clock::days_from_civil(*inv)));
  return terms_label(Value(terms_for(conn, order.get("customer_id"))));
}

InvoiceSettings invoice_settings(db::Connection& conn) {
  // These defaults stand for each key that has no row in meta.
  InvoiceSettings s{"INV-", 1001, 0, true};
  auto cur = conn.execute(
      "SELECT k, v FROM meta WHERE k IN ('invoice_prefix', 'invoice_next', 'invoice_terms', 'invoice_pdf')");
  for (const auto& row : cur) {
    std::string k = row[0].str();
    const Value& v = row[1];
    if (k == "invoice_prefix") {
      s.prefix = text_or(v);
    } else if (k == "invoice_next") {
      auto n = is_blank(v) ? std::nullopt : whole(v);
      // Blank or unreadable falls back to 1001, but a readable 0 or negative number is raised to
      // 1.
      s.next = n ? std::max<int64_t>(1, *n) : 1001;
    } else if (k == "invoice_terms") {
      auto n = is_blank(v) ? std::nullopt : whole(v);
      s.terms = n ? std::max<int64_t>(0, *n) : 0;
    } else if (k == "invoice_pdf") {
      s.attach_pdf = text_or(v) != "0";
    }
  }
  return s;
}

void save_invoice_settings(db::Connection& conn, const InvoiceSettings& s) {
  // Deleting an empty prefix would bring back the standard one.
  conn.execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('invoice_prefix', ?)", {Value(s.prefix)});
  db::set_meta(conn, "invoice_next", Value(std::to_string(s.next)));
  db::set_meta(conn, "invoice_terms", Value(std::to_string(s.terms)));
  db::set_meta(conn, "invoice_pdf", Value(s.attach_pdf ? "1" : "0"));
}

bool invoice_number_taken(db::Connection& conn, const std::string& number) {
  return conn.execute("SELECT 1 FROM orders WHERE invoice_number = ? LIMIT 1", {Value(number)}).fetchone().has_value();
}

std::optional<Map> last_invoice(db::Connection& conn) {
  auto r = conn.execute(
                   "SELECT invoice_number, invoice_date FROM orders WHERE invoice_number IS NOT NULL "
                   "AND invoice_number != '' ORDER BY rowid DESC LIMIT 1")
               .fetchone();
  if (!r) return std::nullopt;
  return std::move(*r).to_map();
}

int64_t terms_for(db::Connection& conn, const Value& customer_id) {
  bool bad = false;
  auto own = own_terms(conn, customer_id, bad);
  // The optional is tested, not the number: a stored 0 is a real term and isn't replaced by the
  // standard one.
  if (own) return *own;
  return invoice_settings(conn).terms;
}

std::optional<std::string> issue_invoice(db::Connection& conn, const std::string& order_id) {
  auto row = conn.execute(
                     "SELECT order_id, status, customer_id, order_date, invoice_number, due_date, invoice_date "
                     "FROM orders WHERE order_id = ?",
                     {order_id})
                 .fetchone();
  if (!row) return std::nullopt;
  // Kept as read, so the restore after the last failed attempt can put back the same value.
  const Value number = (*row)["invoice_number"];
  // An order that already has a number gets it back with nothing written, so repeated calls agree;
  // a cancelled order still reports the number it holds.
  if (!is_blank(number) || text_or((*row)["status"]) == "Cancelled") {
    if (is_blank(number)) return std::nullopt;
    return number.str();
  }
  const InvoiceSettings s = invoice_settings(conn);
  const std::string key = (*row)["order_id"].str();
  // Before the write any holder blocks a number. After it the order itself is a holder, so
  // others_only leaves its own row out.
  auto taken = [&](int64_t candidate, bool others_only) {
    std::string sql = "SELECT 1 FROM orders WHERE invoice_number = ?";
    if (others_only) sql += " AND order_id <> ?";
    db::Params p{Value(s.prefix + std::to_string(candidate))};
    if (others_only) p.emplace_back(key);
    return conn.execute(sql, p).fetchone().has_value();
  };
  // The counter is only a starting point: with next at 1001 and numbers 1001 and 1002 in use, the
  // search stops at 1003.
  int64_t candidate = s.next;
  while (taken(candidate, false)) ++candidate;

  Value invoice_date = (*row)["order_date"];
  if (is_blank(invoice_date)) invoice_date = Value(clock::today());
  Value due_date = (*row)["due_date"];
  if (is_blank(due_date)) {
    // Blank text becomes null, so an order left without a due date fails the IS NOT NULL test in
    // overdue_orders.
    due_date = Value();
    auto day = day_of(invoice_date.str());
    bool bad = false;
    auto own = own_terms(conn, (*row)["customer_id"], bad);
    if (day && !bad) {
      // An invoice dated 2024-01-20 on 15 days is due 2024-02-04. Unreadable customer terms don't
      // get here and leave the due date null.
      int64_t terms = own ? *own : s.terms;
      due_date = Value(clock::iso(clock::add_days(*day, terms)));
    }
  }

  for (int attempt = 0; attempt < 50; ++attempt) {
    std::string mine = s.prefix + std::to_string(candidate);
    try {
      conn.execute("UPDATE orders SET invoice_number = ?, invoice_date = ?, due_date = ? WHERE order_id = ?",
                   {Value(mine), invoice_date, due_date, Value(key)});
    } catch (const db::IntegrityError&) {
      // A constraint refused the write, so the order is unchanged and the next number is tried.
      ++candidate;
      continue;
    }
    // Looks again after the write, which catches a duplicate even where no constraint forbids it.
    if (taken(candidate, true)) {
      ++candidate;
      continue;
    }
    // Counts on from the number really used, so skipped ones aren't searched again: issuing 1003
    // stores 1004.
    conn.execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('invoice_next', ?)",
                 {Value(std::to_string(candidate + 1))});
    return mine;
  }
  // Every attempt clashed with another writer: leave the order as it was
  // rather than holding a number another order also holds.
  conn.execute("UPDATE orders SET invoice_number = ?, invoice_date = ?, due_date = ? WHERE order_id = ?",
               {number, (*row)["invoice_date"], (*row)["due_date"], Value(key)});
  return std::nullopt;
}

std::optional<std::string> issue_invoice_locked(db::Connection& conn, const std::string& order_id) {
  // SQLite refuses BEGIN inside an open transaction. What the caller had pending is committed
  // here, so the rollback below doesn't undo it.
  if (conn.in_transaction()) conn.commit();
  // Takes the write lock before the first read, so the counter and the free number can't go stale
  // before they are written.
  conn.execute_plain("BEGIN IMMEDIATE");
  try {
    auto n = issue_invoice(conn, order_id);
    conn.commit();
    return n;
  } catch (...) {
    conn.rollback();
    throw;
  }
}

std::string doc_kind(const Value& order) {
  double total = num_or(order.get("order_total"));
  double refunded = num_or(order.get("refunded"));
  if (text_or(order.get("status")) == "Refunded") return "Credit note";
  // The first test keeps an order with a total of 0 and no refund from reading as a credit note.
  if (refunded > HALF_CENT && refunded >= total - HALF_CENT) return "Credit note";
  double paid = num_or(order.get("payments_total")) - num_or(order.get("refunded_out"));
  // Money kept is set against what is still charged: total 100, refunded 20, paid in 100 and paid
  // back 20 gives 80 against 80, a receipt.
  if (paid > HALF_CENT && paid >= total - refunded - HALF_CENT) return "Receipt";
  return "Invoice";
}

// Due dates are compared as text, which follows date order only while they are stored as
// YYYY-MM-DD.
std::vector<db::Row> overdue_orders(db::Connection& conn) {
  // Past their due date by the orders table, then owing by their figures.
  return db::orders_meeting(conn,
                            "due_date IS NOT NULL AND due_date < date('now', 'localtime') AND status <> 'Cancelled'",
                            {}, "WHERE " + OVERDUE_SQL.text() + " ORDER BY due_date ASC");
}

}  // namespace kr::calc
