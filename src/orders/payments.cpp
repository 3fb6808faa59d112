/*
 * Records, lists and removes payments, with their proof files and the store credit tied to them.
 * Proof uploads save the file before its row, while removal deletes and commits the rows before
 * touching files, so a stored row is not left naming a file already dropped. add_payment and
 * keep_overpaid_credit write their own row first because the credit entry needs its id; neither
 * commits here, whereas _save_proofs, delete_proof and remove_payment do. The rest are reads for
 * the order page and for the payments list with its filter choices.
 */
#include "orders/payments.h"

#include <algorithm>
#include <set>

#include "access/access.h"
#include "calc/customers/blocked.h"
#include "calc/customers/credit.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "files/access.h"
#include "files/kinds.h"
#include "helpers/stored.h"

namespace kr::orders {

double _goodwill_credit_left(db::Connection& conn, const Value& customer_id) {
  return calc::goodwill_credit_left(conn, customer_id);
}

// Looks for a blocked customer, other than the order's own, who has used the same account, and
// returns a warning for the first one found. No account on the payment, or no match, gives none.
std::optional<std::string> _payer_check(db::Connection& conn, const Value& order, const Value& paid_from) {
  const std::string account = calc::norm_payer(paid_from);
  if (account.empty()) return std::nullopt;
  const Value own = order.get("customer_id");
  const std::string own_id = own.is_none() ? std::string() : own.str();
  const calc::PayerMap payers = calc::payer_accounts(conn);
  // IS NOT treats NULL as a value. With no customer on the order NULL is bound and every blocked
  // customer with an id is still checked, where <> would match no rows at all.
  for (const auto& r : conn.execute("SELECT * FROM customers WHERE status = 'Blocked' AND customer_id IS NOT ?",
                                    {own_id.empty() ? Value() : Value(own_id)})
                           .fetchall()) {
    const std::string id = r["customer_id"].is_none() ? std::string() : r["customer_id"].str();
    bool match = false;
    // The accounts known from payments are tried first, looked up by the id in lower case. Only if
    // that fails is the account compared with the customer's own email and phone.
    if (auto it = payers.find(text::ascii_lower(id)); it != payers.end()) match = it->second.contains(account);
    if (!match) {
      const calc::PersonKeys keys = calc::_who(r.to_map());
      match = account == keys.email || account == keys.phone;
    }
    if (!match) continue;
    return "This payment came from the same account as blocked customer " + id + " " + r["name"].text_or_empty() +
           ". Check before shipping.";
  }
  return std::nullopt;
}

// Each upload is handled on its own: a refused or repeated file leaves a note and the rest go on.
// The single commit at the end also commits whatever the caller had pending on this connection.
ProofsFiled _save_proofs(db::Connection& conn, int64_t payment_id, const Value& order_id,
                         const std::vector<files::Upload>& proofs, const access::Viewer& viewer,
                         const std::string& refusal) {
  const std::optional<std::string> by = viewer.recorded_name();
  const std::string oid = order_id.text_or_empty();
  const auto root = files::roots()->proof;
  ProofsFiled out;
  for (const auto& up : proofs) {
    const std::string name = up.filename.value_or(std::string());
    files::Record rec;
    try {
      // The file has to be saved first, because the hash and stored name used below come from the
      // saved record.
      rec = files::save_proof(oid, up);
    } catch (const files::UploadError& e) {
      out.notes.push_back({"Proof not added: " + name + ": " + e.what(), refusal});
      continue;
    }
    // Repeats are judged by content hash and only within this payment, so the same picture may be
    // filed on another one. Rows inserted earlier in this loop count too, so a file sent twice in
    // one batch is added once.
    const bool again = conn.execute("SELECT 1 FROM payment_proofs WHERE payment_id = ? AND sha256 = ?",
                                    {Value(payment_id), Value(rec.sha256)})
                           .fetchone()
                           .has_value();
    if (again) {
      // The repeat's file goes only when no proof row names it; otherwise the proof already filed
      // would lose its file.
      if (!conn.execute("SELECT 1 FROM payment_proofs WHERE stored_name = ?", {Value(rec.stored_name)}).fetchone())
        files::delete_file(rec.stored_name, root);
      out.notes.push_back({"Proof not added: " + name + " is already on this payment.", refusal});
      continue;
    }
    Map row = rec.to_map();
    row.set("payment_id", Value(payment_id));
    row.set("order_id", order_id);
    row.set("uploaded_at", Value(clock::now_iso()));
    row.set("uploaded_by", by ? Value(*by) : Value());
    db::insert(conn, "payment_proofs", row);
    ++out.added;
  }
  conn.commit();
  return out;
}

int64_t add_payment(db::Connection& conn, const Map& row, const Value& customer_id,
                    std::optional<double> credit_balance, const std::optional<std::string>& who) {
  const int64_t pid = db::insert(conn, "payments", row);
  // A balance is passed when the payment draws on store credit; without one only the payment row
  // is written.
  if (credit_balance) {
    const double amount = row.get("amount").as_real();
    const double goodwill = calc::payment_goodwill(amount, *credit_balance, _goodwill_credit_left(conn, customer_id));
    // Amounts of 0.004 or less are rounding residue below half a cent and are not recorded as
    // goodwill.
    if (goodwill > 0.004) conn.execute("UPDATE payments SET goodwill = ? WHERE id = ?", {Value(goodwill), Value(pid)});
    // Read back from the table, so the credit entry carries the date the payment row really has.
    const Value date = conn.execute("SELECT date FROM payments WHERE id = ?", {Value(pid)}).scalar();
    calc::credit_spent(conn, customer_id, row.get("order_id"), pid, amount, date, who);
  }
  return pid;
}

void keep_overpaid_credit(db::Connection& conn, const Value& order, double extra,
                          const std::optional<std::string>& who) {
  const Value oid = order.get("order_id");
  // The overpaid sum is recorded as a refund of kind "credit" with excess set to 1. Its new id is
  // then handed on, so the credit entry can point to this refund.
  const int64_t rid = db::insert(conn, "refunds",
                                 Map{{"order_id", oid},
                                     {"date", Value(clock::today())},
                                     {"amount", Value(extra)},
                                     {"kind", Value("credit")},
                                     {"excess", Value(int64_t{1})},
                                     {"reason", Value("Overpaid")},
                                     {"created_at", Value(clock::now_iso())},
                                     {"created_by", who ? Value(*who) : Value()}});
  calc::credit_from_overpayment(conn, order.get("customer_id"), oid, rid, extra, who);
}

std::optional<Value> credit_row(db::Connection& conn, int64_t credit_id) {
  auto row = conn.execute("SELECT * FROM store_credit WHERE id = ?", {Value(credit_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

void delete_credit(db::Connection& conn, int64_t credit_id) {
  conn.execute("DELETE FROM store_credit WHERE id = ?", {Value(credit_id)});
}

// Keyed by the payment's id as text. The proofs of each payment keep their id order, and a payment
// without proofs has no entry.
Map _proofs_by_payment(db::Connection& conn, std::string_view order_id) {
  Map out;
  for (const auto& r : conn.execute("SELECT id, payment_id, filename, mime, size_bytes, uploaded_at "
                                    "FROM payment_proofs WHERE order_id = ? ORDER BY id",
                                    {Value(order_id)})
                           .fetchall()) {
    const std::string key = r["payment_id"].str();
    // The empty list must be in place before the next line, which follows the pointer from find
    // without checking it.
    if (!out.contains(key)) out.set(key, Value(List{}));
    out.find(key)->as_list().push_back(r.to_value());
  }
  return out;
}

std::optional<Value> payment_row(db::Connection& conn, int64_t payment_id) {
  auto row = conn.execute("SELECT * FROM payments WHERE id = ?", {Value(payment_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

// Both ids must match, so a proof's id paired with another payment's id gives none.
std::optional<Value> proof_row(db::Connection& conn, int64_t payment_id, int64_t proof_id) {
  auto row =
      conn.execute("SELECT * FROM payment_proofs WHERE id = ? AND payment_id = ?", {Value(proof_id), Value(payment_id)})
          .fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

// The row's deletion is committed before the file is considered, because drop_if_unnamed has to
// find the name no longer in use by this row.
void delete_proof(db::Connection& conn, const Value& proof) {
  conn.execute("DELETE FROM payment_proofs WHERE id = ?", {proof.get("id")});
  conn.commit();
  helpers::drop_if_unnamed(conn, helpers::Stored::payment_proof, proof.get("stored_name"), files::roots()->proof);
}

// Tells whether taking this payment away would leave the order's paid amount below zero. With 100
// paid and a payment of 185.25, 100 - 185.25 = -85.25 gives true; with 185.25 paid the rest is 0
// and gives false. The half-cent margin absorbs floating-point error, and an order that isn't
// found gives false.
bool payment_refunded(db::Connection& conn, const Value& payment) {
  auto row = conn.execute("SELECT amount_paid FROM v_order WHERE order_id = ?", {payment.get("order_id")}).fetchone();
  if (!row) return false;
  const Value paid = (*row)[0];
  const Value amount = payment.get("amount");
  const double left = (paid.is_number() ? paid.as_real() : 0.0) - (amount.is_number() ? amount.as_real() : 0.0);
  return left < -0.005;
}

// The stored names are collected before their rows are deleted, as nothing else here would still
// know them. The proof rows and the credit tied to the payment go before the payment itself, all
// in the one commit.
void remove_payment(db::Connection& conn, const Value& payment) {
  const Value pid = payment.get("id");
  std::vector<Value> stored;
  for (const auto& r : conn.execute("SELECT stored_name FROM payment_proofs WHERE payment_id = ?", {pid}).fetchall())
    stored.push_back(r[0]);
  conn.execute("DELETE FROM payment_proofs WHERE payment_id = ?", {pid});
  calc::remove_credit(conn, calc::CreditLinks{{}, {}, {pid}});
  conn.execute("DELETE FROM payments WHERE id = ?", {pid});
  conn.commit();
  // Files go only once the rows naming them are gone for good.
  for (const auto& name : stored)
    helpers::drop_if_unnamed(conn, helpers::Stored::payment_proof, name, files::roots()->proof);
}

// ---------------------------------------------------------------- the list

PaymentList payments_list(db::Connection& conn, const PaymentFilter& filter) {
  // "1=1" lets each filter add its own AND. Conditions and arguments must be added in the same
  // order, since the placeholders are matched by position.
  std::string where = "1=1";
  db::Params args;
  const std::string q = text::strip(filter.q);
  if (!q.empty()) {
    where +=
        " AND (p.order_id LIKE ? OR COALESCE(p.customer_name,'') LIKE ? OR COALESCE(p.reference,'') LIKE ? "
        "OR COALESCE(p.method,'') LIKE ? OR COALESCE(p.paid_from,'') LIKE ?)";
    // One argument for each of the five placeholders above.
    for (int i = 0; i < 5; ++i) args.emplace_back("%" + q + "%");
  }
  // Only text shaped like "2026-01" is used as a month; "2026-1" has six characters and is
  // ignored, so the list is then not narrowed by month.
  if (filter.month.size() == 7 && filter.month[4] == '-') {
    where += " AND substr(COALESCE(p.date,''),1,7) = ?";
    args.emplace_back(filter.month);
  }
  if (!filter.method.empty()) {
    where += " AND COALESCE(p.method,'') = ?";
    args.emplace_back(filter.method);
  }
  PaymentList out;
  out.rows =
      conn.execute("SELECT p.* FROM v_payment p WHERE " + where + " ORDER BY COALESCE(p.date,'') DESC, p.id DESC", args)
          .fetchall_values();
  // Totals in one pass; a stable sort keeps equal totals in first-seen order.
  for (const Value& r : out.rows) {
    // An amount that isn't a number counts as 0 in the totals, but its row is still listed.
    const Value amount = r.get("amount");
    const double a = amount.is_number() ? amount.as_real() : 0.0;
    out.total += a;
    const Value m = r.get("method");
    // Payments with no method are added up together under a dash.
    const std::string key = m.is_none() || m.text_or_empty().empty() ? "\u2014" : m.str();
    auto at = std::find_if(out.by_method.begin(), out.by_method.end(), [&](const auto& e) { return e.first == key; });
    if (at == out.by_method.end())
      out.by_method.emplace_back(key, a);
    else
      at->second += a;
  }
  std::stable_sort(out.by_method.begin(), out.by_method.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

// Each payment's lowest proof id and its number of proofs: a payment with proofs 12 and 15 gives
// (12, 2).
Map proof_first(db::Connection& conn) {
  Map out;
  for (const auto& r :
       conn.execute("SELECT payment_id, MIN(id), COUNT(*) FROM payment_proofs GROUP BY payment_id").fetchall())
    out.set(r[0].str(), Value::tuple({r[1], r[2]}));
  return out;
}

// The GLOB passes over dates that don't begin with a year and month in digits. "2026-01-06" gives
// "2026-01", the form payments_list accepts as its month filter.
std::vector<std::string> payment_months(db::Connection& conn) {
  std::vector<std::string> out;
  for (const auto& r : conn.execute("SELECT DISTINCT substr(date,1,7) AS m FROM payments "
                                    "WHERE date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]*' ORDER BY m DESC")
                           .fetchall())
    out.push_back(r[0].str());
  return out;
}

// The methods exactly as stored, since payments_list compares its method filter with the stored
// text for equality.
std::vector<std::string> payment_methods(db::Connection& conn) {
  std::vector<std::string> out;
  for (const auto& r : conn.execute("SELECT DISTINCT method FROM payments "
                                    "WHERE method IS NOT NULL AND method <> '' ORDER BY method")
                           .fetchall())
    out.push_back(r[0].str());
  return out;
}

}  // namespace kr::orders
