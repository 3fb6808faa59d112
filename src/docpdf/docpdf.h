// The business documents as PDF files, built in memory: an order's invoice
// (a receipt once paid, a credit note once refunded) and a customer's
// statement. Each call builds its own document and shares nothing, so any
// number of threads may make documents at once.
//
// Records are the plain maps the views give (kr::Value). Empty, zero and
// missing values count as absent; amounts are numbers (or none or ""), and
// an amount given as other text throws docpdf::Error. Any other failure of a
// neighbour or of the drawing passes to the caller; no partial file returns.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"
#include "docpdf/frame.h"
#include "pdfdoc/image.h"

namespace kr::docpdf {

struct InvoiceOptions {
  pdfdoc::ImagePtr logo{};              // drawn in the seller block; null: none
  std::string accent = DEFAULT_ACCENT;  // the title's colour
  std::optional<std::string> terms{};   // shown after the due date, as "(Net 30)"
  std::optional<std::string> today{};   // ISO day of the overdue test; none: the local date
  std::optional<std::string> ruo{};     // the research-use line of the footer
  Value refunds{};                      // the order's refunds (calc::refunds_for), oldest first
};

// The PDF of one order: `order` a v_order row, `lines` its v_order_line_full
// rows in line order, `customer` its v_customer row or none, `payments` its
// payments oldest first, `meta` the settings map (company_* keys).
std::string invoice(const Value& order, const Value& lines, const Value& customer, const Value& payments,
                    const Value& meta, const InvoiceOptions& options = {});

struct StatementOptions {
  pdfdoc::ImagePtr logo{};
  std::string accent = DEFAULT_ACCENT;  // the "STATEMENT" heading's colour
  std::optional<std::string> ruo{};
};

// The PDF of a customer's statement context: a map with `meta`, `customer`,
// `today`, `mode` ("open" or the full history), `billed`, `paid`, `due`,
// `credit` (may be missing), `buckets` ((label, amount) pairs), `open_items`
// ((order, age) pairs), `events` and `recent_payments`. A missing key other
// than `credit`, or a missing field of a row, throws Error.
std::string statement(const Value& ctx, const StatementOptions& options = {});

}  // namespace kr::docpdf
