// kr::orders: payments and their proof files, as the order page's payment
// form and the money pages share them.
#pragma once

#include <string>
#include <string_view>

#include "core/value.h"
#include "db/connection.h"

namespace kr::web {
class Request;
}

namespace kr::orders {

// Credit given by hand to the customer and not spent yet, never below 0.
double _goodwill_credit_left(db::Connection& conn, const Value& customer_id);

// Flashes one warning ("warn") when `paid_from` names, once normalised as a
// payment account, the payment account, email or phone of a blocked customer
// other than the order's own (`order`: its v_order row); the first such
// customer in the database's order. Changes nothing.
void _payer_check(db::Connection& conn, const Value& order, const Value& paid_from);

// Files the request's "proof" uploads as proofs of one payment, in the order
// posted, in the order's folder of the payment-proof store. A file the store
// refuses, or one already on this payment (same SHA-256; no stray copy is
// left behind), is flashed as "Proof not added: ..." with `refusal` as its
// category and the others are still filed. Commits, also when nothing was
// added; returns the number of proofs added.
int _save_proofs(db::Connection& conn, int64_t payment_id, const Value& order_id, const std::string& refusal = "error");

// Payment id (as text) to that payment's proof files (id, payment_id,
// filename, mime, size_bytes, uploaded_at), in the order added; a payment
// without proofs has no entry.
Map _proofs_by_payment(db::Connection& conn, std::string_view order_id);

// The whole payments row, or the request ends with 404.
Value _payment_or_404(db::Connection& conn, int64_t payment_id);
// The whole payment_proofs row of that payment with that id, or 404 (a proof
// of another payment included).
Value _proof_or_404(db::Connection& conn, int64_t payment_id, int64_t proof_id);

}  // namespace kr::orders
