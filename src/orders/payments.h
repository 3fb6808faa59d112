// kr::orders: payments and their proof files, as the order page's payment
// form and the money pages share them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/viewer.h"
#include "core/value.h"
#include "db/connection.h"
#include "files/files.h"
#include "orders/orders.h"

namespace kr::orders {

// Credit given by hand to the customer and not spent yet, never below 0.
double _goodwill_credit_left(db::Connection& conn, const Value& customer_id);

// One warning (for the page to flash as "warn") when `paid_from` names, once
// normalised as a payment account, the payment account, email or phone of a
// blocked customer other than the order's own (`order`: its v_order row);
// the first such customer in the database's order. Changes nothing.
std::optional<std::string> _payer_check(db::Connection& conn, const Value& order, const Value& paid_from);

// What filing proofs did: how many were added, and a note for each file
// left out.
struct ProofsFiled {
  int added = 0;
  Notes notes;
};
// Files the posted proof files (each with its name) as proofs of one
// payment, in the order posted, in the order's folder of the payment-proof
// store, recorded as uploaded by `viewer`. A file the store refuses, or one
// already on this payment (same SHA-256; no stray copy is left behind), is
// noted as "Proof not added: ..." with `refusal` as its category and the
// others are still filed. Commits, also when nothing was added.
ProofsFiled _save_proofs(db::Connection& conn, int64_t payment_id, const Value& order_id,
                         const std::vector<files::Upload>& proofs, const access::Viewer& viewer,
                         const std::string& refusal = "error");

// Records a payment (`row`: a payments row without its id, its amount
// rounded) and returns its id. A payment that spends store credit
// (`credit_balance`: the customer's balance, read under the write lock)
// stores its goodwill share and takes the credit off, recorded as `who`.
// Does not commit.
int64_t add_payment(db::Connection& conn, const Map& row, const Value& customer_id,
                    std::optional<double> credit_balance, const std::optional<std::string>& who);

// Keeps `extra` of an overpaid order (its v_order row) as store credit for
// its customer: a refund of kind credit, marked excess and "Overpaid",
// dated today, and the credit it gives. Does not commit.
void keep_overpaid_credit(db::Connection& conn, const Value& order, double extra,
                          const std::optional<std::string>& who);

// The whole store_credit row, or none.
std::optional<Value> credit_row(db::Connection& conn, int64_t credit_id);
// Removes a row of store credit. Does not commit.
void delete_credit(db::Connection& conn, int64_t credit_id);

// Payment id (as text) to that payment's proof files (id, payment_id,
// filename, mime, size_bytes, uploaded_at), in the order added; a payment
// without proofs has no entry.
Map _proofs_by_payment(db::Connection& conn, std::string_view order_id);

// The whole payments row, or none for an unknown payment.
std::optional<Value> payment_row(db::Connection& conn, int64_t payment_id);
// The whole payment_proofs row of that payment with that id, or none (a
// proof of another payment included).
std::optional<Value> proof_row(db::Connection& conn, int64_t payment_id, int64_t proof_id);

// Deletes one proof row and commits, then removes its file once no proof
// row names it.
void delete_proof(db::Connection& conn, const Value& proof);

// The part of a payment that refunds on its order have already given back
// keeps it: true when the order's amount paid less the payment's amount is
// below -0.005 (an order the order view doesn't list never is).
bool payment_refunded(db::Connection& conn, const Value& payment);
// Deletes the payment with its proof rows and the store credit it spent in
// one transaction and commits, then removes each proof file no proof row
// names any more. A refused write (the closed books) rolls back before
// any file is touched and reaches the caller.
void remove_payment(db::Connection& conn, const Value& payment);

// ---- the payments list ----

// What the payments list is filtered by, as the person typed it: `q` is
// matched (trimmed) anywhere in the order id, customer, reference, method
// or payer with LIKE's wildcards kept; `month` ("YYYY-MM") only when it is
// exactly 7 characters with "-" fifth; `method` exactly.
struct PaymentFilter {
  std::string q, month, method;
};
// Every matching payment (v_payment rows, newest date first, undated last,
// highest id first within a day), their total (a missing amount as 0) and
// the total per method ("—" for none), largest first with equal totals in
// the order their methods first come up. One statement.
struct PaymentList {
  List rows;
  double total = 0;
  std::vector<std::pair<std::string, double>> by_method;
};
PaymentList payments_list(db::Connection& conn, const PaymentFilter& filter);
// Payment id (as text) to [lowest proof id, number of proofs], over every
// payment that has proofs. One grouped statement.
Map proof_first(db::Connection& conn);
// The months ("YYYY-MM") the payments table has dates in, newest first.
std::vector<std::string> payment_months(db::Connection& conn);
// The distinct non-empty payment methods, in ascending text order.
std::vector<std::string> payment_methods(db::Connection& conn);

}  // namespace kr::orders
