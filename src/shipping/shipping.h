// kr::shipping: sending orders out. The carrier rules (carriers.h), the
// readiness rule (ready.h), the batched reads (batch.h), the ship queue
// (queue.h), the label-service files (export.h), the packing slips
// (slips.h), and here the "your order has shipped" email.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::shipping {

// The standard wording, used while the owner's template is missing or empty.
extern const char* const DEFAULT_SUBJECT;
extern const char* const DEFAULT_BODY;
// The placeholder names the templates may use, in order.
extern const std::vector<std::string> PLACEHOLDERS;

// The shipped email for an order (a v_order row) and its customer (a
// customers row, or none), in the words of `meta` (the order's settings:
// company_name, ship_email_subject, ship_email_body): {to, subject, body,
// mailto}. The body is tidied (never two empty lines in a row, no blank
// edges) and ends in one line feed; the mailto link carries all three,
// percent-encoded.
//
// `lines` are the order's v_order_line rows in line order. Without them the
// lines are read here and the order's lab-results page key is made when it
// is missing (committed at once by coa_share); a caller that passes them
// never causes a write. A caller writing many emails passes `lab_links`
// too (coa_share::page_urls of its orders): the lab-results link is then
// taken from there rather than asked of the database per order.
Map tracking_email(db::Connection& conn, const Value& order, const Value& customer, const Map& meta,
                   const std::vector<db::Row>* lines = nullptr,
                   const std::map<std::string, std::string>* lab_links = nullptr);
// Stamps the shipped email as sent now, clock::now_iso() (an unknown id
// changes nothing). Does not commit.
void mark_tracking_emailed(db::Connection& conn, const std::string& order_id);

// Each {word} (word characters of any alphabet) whose word `values` holds
// becomes its value, in one pass; other placeholders stay as typed. An
// absent template gives "".
std::string fill(const Value& tpl, const Map& values);

// A date or moment as the customer reads it ("Oct 3, 2026"); none stays
// none and anything that is not a date comes back unchanged.
Value _longdate(const Value& iso);

}  // namespace kr::shipping
