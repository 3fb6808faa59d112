// The store-credit ledger: one signed `store_credit` row each time credit is
// given (+), taken off or spent (-). A customer's balance is the sum of their
// rows (credit_balance in customers.h) and is never stored. Every writer and
// remover of the table goes through here so that its rules hold everywhere:
//
//  - the balance never goes below zero: a spend or take-off is at most the
//    balance plus half a cent, a removal leaves at least minus half a cent,
//    both checked under the caller's write lock, held until the commit;
//  - a row linked to a refund or a payment is written with that record and
//    removed only with it; only rows with neither link are removed alone;
//  - positive rows with neither link are goodwill (given by hand).
//
// Nothing here commits or takes the lock: the caller does both. Rows dated on
// or before the closed-books day are refused by the database's guard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calc/base/base.h"

namespace kr::calc {

// Money compares within half a cent.
inline constexpr double CREDIT_TOLERANCE = 0.005;

// The spending check: `amount` (positive) may be spent or taken off a
// balance of `balance`.
inline bool credit_covers(double balance, double amount) { return amount <= balance + CREDIT_TOLERANCE; }
// The removal check: rows summing to `removed` may leave a balance of
// `balance` (removing a negative row always may).
inline bool credit_removable(double balance, double removed) { return balance - removed >= -CREDIT_TOLERANCE; }

// The notes of the kinds of row.
inline constexpr const char* CREDIT_ADDED_NOTE = "Added by hand";
inline constexpr const char* CREDIT_TAKEN_NOTE = "Taken off by hand";
inline constexpr const char* CREDIT_REFUND_NOTE = "Refund on ";
inline constexpr const char* CREDIT_OVERPAID_NOTE = "Overpaid on ";
inline constexpr const char* CREDIT_USED_NOTE = "Used on ";

// Who wrote a row: the signed-in person's name (none when sign-in is off).
using CreditWho = std::optional<std::string>;

// ---- the five kinds of row; each returns the new row's id ----

// Credit added (`amount` > 0) or taken off (< 0) by hand, dated today, with
// the typed note stripped, else "Added by hand" / "Taken off by hand".
int64_t credit_by_hand(db::Connection& conn, const Value& customer_id, double amount, const std::string& note,
                       const CreditWho& who);
// A refund kept as credit: + the refund's amount, dated as the refund.
int64_t credit_from_refund(db::Connection& conn, const Value& customer_id, const Value& order_id, int64_t refund_id,
                           double amount, const Value& date, const CreditWho& who);
// An overpaid order's extra kept as credit, with the refund written for it,
// dated today.
int64_t credit_from_overpayment(db::Connection& conn, const Value& customer_id, const Value& order_id,
                                int64_t refund_id, double amount, const CreditWho& who);
// Credit spent on a payment: - the payment's amount, dated as the payment.
int64_t credit_spent(db::Connection& conn, const Value& customer_id, const Value& order_id, int64_t payment_id,
                     double amount, const Value& date, const CreditWho& who);

// ---- removing rows with their records ----

// The rows a removal takes: those whose order_id, refund_id or payment_id is
// among these (any list may be empty).
struct CreditLinks {
  std::vector<Value> orders, refunds, payments;
};
// The first customer (by id) whose balance would go below -0.005 were the
// rows of `links` removed; none when the removal may go ahead. Rows without
// a customer are passed over.
std::optional<std::string> credit_overdrawn_by(db::Connection& conn, const CreditLinks& links);
// Deletes the rows of `links`; the number deleted.
int64_t remove_credit(db::Connection& conn, const CreditLinks& links);

// ---- goodwill ----

// Credit given by hand and not spent yet: the rows with neither link less
// the goodwill of the payments on the customer's orders, never below 0.
double goodwill_credit_left(db::Connection& conn, const Value& customer_id);
// The share of a store-credit payment of `amount` paid with credit given by
// hand, other credit counting as spent first: `balance` is the balance
// before the payment, `goodwill_left` what goodwill_credit_left gives.
double payment_goodwill(double amount, double balance, double goodwill_left);

}  // namespace kr::calc
