/*
 * Writes, sums and deletes rows of the `store_credit` ledger. Every writer ends in write_row;
 * those tied to a refund or a payment pass through linked_row first, which fills the matching link
 * column. Removal takes two calls, credit_overdrawn_by and then remove_credit: both build their
 * condition with links_where, so given the same CreditLinks the check covers the rows the delete
 * takes. What goodwill_credit_left returns is meant to be passed on to payment_goodwill.
 */
#include "calc/customers/credit.h"

#include <algorithm>

#include "calc/customers/customers.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"

namespace kr::calc {

namespace {

Value who_value(const CreditWho& who) { return who ? Value(*who) : Value(); }

// The map is taken by value, so the two stamps go on this function's own copy.
int64_t write_row(db::Connection& conn, Map row, const CreditWho& who) {
  row.set("created_at", Value(clock::now_iso()));
  row.set("created_by", who_value(who));
  return db::insert(conn, "store_credit", row);
}

// The prefixes end in a space: "Refund on " and order A17 give "Refund on A17".
std::string note_on(const char* prefix, const Value& order_id) { return prefix + order_id.text_or_empty(); }

// A row that belongs to a refund or a payment (`link`: its column).
int64_t linked_row(db::Connection& conn, const Value& customer_id, const Value& order_id, const char* link,
                   int64_t record, double amount, const Value& date, const char* note, const CreditWho& who) {
  // The amount is stored as passed, so callers round and sign it first. Only the column named by
  // `link` is set; the other link column is left out of the insert.
  return write_row(conn,
                   Map{{"customer_id", customer_id},
                       {"date", date},
                       {"amount", Value(amount)},
                       {"order_id", order_id},
                       {link, Value(record)},
                       {"note", Value(note_on(note, order_id))}},
                   who);
}

// "(col IN (?,?)) OR ..." over the non-empty lists, with their values.
std::string links_where(const CreditLinks& links, db::Params& params) {
  // Orders A and B with refund 7 give "order_id IN (?,?) OR refund_id IN (?)" and the values A, B,
  // 7.
  std::string where;
  auto add = [&](const char* column, const std::vector<Value>& ids) {
    // Skipping empty lists leaves `where` empty when there is nothing to match, which both callers
    // test for.
    if (ids.empty()) return;
    if (!where.empty()) where += " OR ";
    where += std::string(column) + " IN (" + db::placeholders(ids.size()) + ")";
    // Values are appended in the same step as their placeholders, because they are bound by
    // position.
    params.insert(params.end(), ids.begin(), ids.end());
  };
  add("order_id", links.orders);
  add("refund_id", links.refunds);
  add("payment_id", links.payments);
  return where;
}

}  // namespace

int64_t credit_by_hand(db::Connection& conn, const Value& customer_id, double amount, const std::string& note,
                       const CreditWho& who) {
  std::string n = text::strip(note);
  // An amount of exactly 0 gets the "Taken off by hand" note.
  if (n.empty()) n = amount > 0 ? CREDIT_ADDED_NOTE : CREDIT_TAKEN_NOTE;
  // No link column is set here; goodwill_credit_left recognises these rows by both links being
  // NULL.
  return write_row(
      conn,
      Map{{"customer_id", customer_id}, {"date", Value(clock::today())}, {"amount", Value(amount)}, {"note", Value(n)}},
      who);
}

int64_t credit_from_refund(db::Connection& conn, const Value& customer_id, const Value& order_id, int64_t refund_id,
                           double amount, const Value& date, const CreditWho& who) {
  return linked_row(conn, customer_id, order_id, "refund_id", refund_id, num::round(amount, 2), date,
                    CREDIT_REFUND_NOTE, who);
}

int64_t credit_from_overpayment(db::Connection& conn, const Value& customer_id, const Value& order_id,
                                int64_t refund_id, double amount, const CreditWho& who) {
  return linked_row(conn, customer_id, order_id, "refund_id", refund_id, num::round(amount, 2), Value(clock::today()),
                    CREDIT_OVERPAID_NOTE, who);
}

int64_t credit_spent(db::Connection& conn, const Value& customer_id, const Value& order_id, int64_t payment_id,
                     double amount, const Value& date, const CreditWho& who) {
  // The caller passes the payment's positive amount: a payment of 25.00 is stored as -25.00,
  // lowering the summed balance by 25.
  return linked_row(conn, customer_id, order_id, "payment_id", payment_id, -num::round(amount, 2), date,
                    CREDIT_USED_NOTE, who);
}

std::optional<std::string> credit_overdrawn_by(db::Connection& conn, const CreditLinks& links) {
  db::Params params;
  const std::string where = links_where(links, params);
  if (where.empty()) return std::nullopt;
  // The brackets round `where` matter: AND binds tighter than OR, so without them the customer
  // filter would apply to the last list only. A row matched by two lists is still summed once.
  for (const auto& r : conn.execute("SELECT customer_id, SUM(amount) FROM store_credit WHERE (" + where +
                                        ") AND COALESCE(customer_id, '') <> '' GROUP BY customer_id "
                                        "ORDER BY customer_id",
                                    params)
                           .fetchall()) {
    const double removed = r[1].is_number() ? r[1].as_real() : 0.0;
    // With a balance of 10 and linked rows summing to 15, -5 would remain, so this customer is
    // returned. Linked rows summing to -20 would raise the balance instead.
    if (!credit_removable(credit_balance(conn, r[0]), removed)) return r[0].str();
  }
  return std::nullopt;
}

// Deletes without looking at balances, so credit_overdrawn_by has to be asked beforehand.
int64_t remove_credit(db::Connection& conn, const CreditLinks& links) {
  db::Params params;
  const std::string where = links_where(links, params);
  // Without this return the statement would end in a bare WHERE.
  if (where.empty()) return 0;
  return conn.execute("DELETE FROM store_credit WHERE " + where, params).rowcount();
}

double goodwill_credit_left(db::Connection& conn, const Value& customer_id) {
  // Credit taken off by hand has neither link too, so its negative rows lower this sum.
  const Value given = conn.execute(
                              "SELECT SUM(amount) FROM store_credit WHERE customer_id = ? AND refund_id IS NULL "
                              "AND payment_id IS NULL",
                              {customer_id})
                          .scalar();
  const Value used = conn.execute(
                             "SELECT SUM(p.goodwill) FROM payments p JOIN orders o ON o.order_id = p.order_id "
                             "WHERE o.customer_id = ?",
                             {customer_id})
                         .scalar();
  // With 50 given, 10 taken off and 15 of goodwill already used in payments, 40 - 15 = 25 is left.
  // A sum over no rows is NULL and counts as 0.
  const double left = (given.is_number() ? given.as_real() : 0.0) - (used.is_number() ? used.as_real() : 0.0);
  return std::max(left, 0.0);
}

double payment_goodwill(double amount, double balance, double goodwill_left) {
  // With a balance of 50 of which 25 is goodwill, 25 is other credit; a payment of 30 uses that up
  // and takes 5 from goodwill. When goodwill exceeds the balance, `other` is 0 and the whole
  // payment counts as goodwill.
  const double other = std::max(balance - goodwill_left, 0.0);
  return num::round(std::max(amount - other, 0.0), 2);
}

}  // namespace kr::calc
