// The invoice and statement PDFs as the pages send and the emails attach
// them: the inputs gathered for kr::docpdf (records, the settings map after
// the store brand, the logo, the print accent, the terms label and the
// research-use line) and the file name. Reads only; never commits.
#pragma once

#include <string>
#include <string_view>

#include "core/value.h"
#include "db/connection.h"
#include "pdfdoc/image.h"

namespace kr::pages {

// A finished document: its download name and the whole PDF.
struct DocFile {
  std::string name;
  std::string bytes;
};

// The logo as a PDF image, or null: switched off at `place`, none stored,
// its file gone, or an image no PDF takes (ImageError, silently). Any other
// failure to read it (damaged data) also gives null, with one WARNING line
// naming the place and the failure, so the document is still made.
pdfdoc::ImagePtr _logo_for_pdf(db::Connection& c, Map* request_g, std::string_view place = "invoices");

// `request_g` is the request's own store (&req.g) where the brand and logo
// found are kept for the rest of the request; null outside one.

// The accent colour of printed documents for a settings map: the print
// accent of its stored theme.
std::string _doc_accent(const Map& meta);

// The invoice, receipt or credit note of a v_order row, named
// "<kind> <invoice number or order id>.pdf".
DocFile _invoice_pdf(db::Connection& c, const Value& order, Map* request_g);

// The statement record of a v_customer row: the 13 keys docpdf::statement
// and the statement page draw from (customer, mode, meta, today,
// open_items, buckets, events, recent_payments, billed, paid, due,
// refunded, credit). Remembers the customer's orders for the store brand.
Map _statement_context(db::Connection& c, const Value& cust, std::string_view mode, Map* request_g);

// The statement in `mode` ("open" or "activity"), named "Statement <name
// kept to letters, numerals, spaces, - and _, trimmed; else the customer
// id> <today>.pdf".
DocFile _statement_pdf(db::Connection& c, const Value& cust, std::string_view mode, Map* request_g);

// The name part of a statement's file name (see _statement_pdf).
std::string _statement_name(const Value& cust);

}  // namespace kr::pages
