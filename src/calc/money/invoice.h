// Invoices: numbering, payment terms, document kind and overdue orders.
//
// An order gets its invoice number, invoice date and due date once, the
// first time its invoice is needed; they never move afterwards.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "calc/base/base.h"
#include "calc/base/vocab.h"

namespace kr::calc {

struct Terms {
  int days;
  std::string_view label;
};
inline constexpr std::array<Terms, 6> INVOICE_TERMS{{
    {0, "Due on receipt"},
    {7, "Net 7"},
    {15, "Net 15"},
    {30, "Net 30"},
    {45, "Net 45"},
    {60, "Net 60"},
}};

// A condition on v_order: due before today (the database's local date),
// more than half a cent still owed, not cancelled.
inline const SqlFragment OVERDUE_SQL =
    "(due_date IS NOT NULL AND due_date < date('now', 'localtime') AND balance_due > 0.005 "
    "AND status <> 'Cancelled')";

struct InvoiceSettings {
  std::string prefix;  // "INV-" when unset; an empty stored prefix stays empty
  int64_t next;        // at least 1
  int64_t terms;       // days, at least 0
  bool attach_pdf;     // false only when invoice_pdf is "0"
};

// The label of a number of days: the standard label, "Net N", or
// "Due on receipt" for 0 or fewer (and for an empty value).
std::string terms_label(const Value& days);
// The terms an invoice was issued on (due date minus invoice date), or the
// customer's current terms when its dates don't read as days. `order` is a
// v_order row as a map (invoice_date, due_date, customer_id).
std::string invoice_terms_label(db::Connection& conn, const Value& order);
InvoiceSettings invoice_settings(db::Connection& conn);
// Writes the four invoice keys in this order: the prefix as given (an
// empty prefix is kept as the empty text, so invoices carry none), the
// next number and the terms in plain decimal digits, and invoice_pdf "1"
// or "0". Never commits.
void save_invoice_settings(db::Connection& conn, const InvoiceSettings& s);
// Whether an order already holds exactly this invoice number.
bool invoice_number_taken(db::Connection& conn, const std::string& number);
// The invoice number and date of the order written last (by row id) that
// has an invoice number: {invoice_number, invoice_date}; none when no order
// has one.
std::optional<Map> last_invoice(db::Connection& conn);
// The customer's own terms (at least 0), else the standard terms.
int64_t terms_for(db::Connection& conn, const Value& customer_id);

// Gives the order its invoice number, invoice date and due date the first
// time and moves the counter; returns the number the order holds, or none
// for a missing order or a cancelled one without a number. Joins the
// caller's transaction; the caller commits.
std::optional<std::string> issue_invoice(db::Connection& conn, const std::string& order_id);

// Numbers the order under the database write lock: begins an immediate
// transaction (after committing anything the caller left open), numbers,
// and commits straight away, so two requests numbering at once both succeed
// with different numbers. Rolls back and rethrows on failure.
std::optional<std::string> issue_invoice_locked(db::Connection& conn, const std::string& order_id);

// "Invoice", "Receipt" or "Credit note" for a v_order row (as a map).
std::string doc_kind(const Value& order);

// v_order rows meeting OVERDUE_SQL, earliest due date first.
std::vector<db::Row> overdue_orders(db::Connection& conn);

}  // namespace kr::calc
