// The invoice email of one order: what the compose page (compose.h) needs
// to show and send it.
#pragma once

#include <string>

#include "core/value.h"
#include "db/connection.h"

namespace kr::pages {

struct InvoiceEmail {
  // The record drawn under the message: kind "invoice", order, customer
  // (the v_customer row or none), lines, payments, meta (with the store
  // brand in place), refunds and doc_title.
  Map record;
  // The invoice wording's placeholders: first_name, name, order, invoice,
  // order_date, due_date, doc, total, balance, due_line, company.
  Map values;
  // The plain text under the message: a blank line, the document and
  // order, a line per order line, the total, the balance due and the
  // research-use line.
  std::string summary;
};

// For a v_order row. Remembers the order's store brand on the request;
// writes nothing.
InvoiceEmail _invoice_email(db::Connection& c, const Value& order, Map* request_g);

}  // namespace kr::pages
