// kr::pages::money: the money pages. The payments received, the P&L with
// closing the books, the year-end package and the stock on a day, the
// balance sheet with the owner's entries, sales and sales-tax thresholds
// by state with each state's record, and the sales-tax report with its
// file. The template global `closed_day` lives here too.
#pragma once

#include <optional>
#include <string>

#include "calc/reports/periods.h"
#include "db/connection.h"
#include "files/files.h"
#include "web/app.h"

namespace kr::pages::money {

// Registers the group's addresses in the order of its table, and the
// template global `closed_day`.
void register_routes(web::App& app);

// The day the books are closed through, or none: asked of the database at
// most once per request (kept in the request, a none included); none and
// nothing read outside a request.
Value _closed_day(web::Request* req);

// The sales-tax filing period of the query: `period` month, quarter or
// year (anything else: quarter); `of` as asked, else the newest period of
// that kind that has ended (else the newest); the label with " (so far)"
// while it runs, "No orders yet" when no start day could be made.
struct FilingPeriod {
  std::string period, of;
  std::optional<std::string> start, end;
  std::string label;
  calc::PeriodOptions options;
};
FilingPeriod _sales_tax_period(web::Request& req, db::Connection& conn);
// The period options as templates take them: {"month": [(value, label)...],
// "quarter": [...], "year": [...]}.
Value _options_value(const calc::PeriodOptions& options);

// ---- payments ----
// GET: the payments matching q, month and method, at most LIST_LIMIT drawn
// unless `all`; totals over every match.
web::Response payments_page(web::Request& req);

// ---- the P&L and what sits on it ----
web::Response pnl_page(web::Request& req);
// GET: the year-end zip of the period asked (last calendar year when none),
// streamed from its unlinked file.
web::Response pnl_year_end(web::Request& req);
// POST: close (through `day`), accept or open the books.
web::Response pnl_close_books(web::Request& req);
// GET: the lots in stock at the end of `day` at cost, as CSV; 404 for a
// day that isn't strictly YYYY-MM-DD.
web::Response inventory_on_csv(web::Request& req);

// ---- the balance sheet ----
web::Response balance_sheet_page(web::Request& req);
web::Response balance_entry_add(web::Request& req);
web::Response balance_entry_delete(web::Request& req, int64_t entry_id);

// ---- sales by state and the state records ----
web::Response sales_by_state(web::Request& req);
web::Response state_registered(web::Request& req, const std::string& code);
web::Response state_tax_edit(web::Request& req);

// ---- the sales-tax report ----
web::Response sales_tax_page(web::Request& req);
web::Response sales_tax_csv(web::Request& req);

// ---- payment proofs and removing a payment ----
web::Response payment_proof_add(web::Request& req, int64_t pid);
web::Response payment_proof(web::Request& req, int64_t pid, int64_t fid);
web::Response payment_proof_delete(web::Request& req, int64_t pid, int64_t fid);
web::Response payment_delete(web::Request& req, int64_t pid);

// ---- expenses ----
// GET: the list with its totals; POST: records an expense and its receipts.
web::Response expenses_page(web::Request& req);
web::Response expense_delete(web::Request& req, int64_t expense_id);

// ---- the receipts library ----
web::Response receipts_page(web::Request& req);
web::Response receipt_upload(web::Request& req);
web::Response receipt_view(web::Request& req, int64_t rid);
web::Response receipt_download(web::Request& req, int64_t rid);
web::Response receipt_edit(web::Request& req, int64_t rid);
web::Response receipt_verify(web::Request& req, int64_t rid);
web::Response receipt_delete(web::Request& req, int64_t rid);

// ---- the workbook import's findings ----
// GET: every stored finding, errors first, with the count of each
// severity; 404 while the workbook tools are off.
web::Response reconciliation(web::Request& req);

// The files posted under `field` that carry a file name, in order (a part
// sent with no file chosen is left out). They read from the request's
// temporary files, so they must not outlive it.
std::vector<files::Upload> _posted_files(web::Request& req, std::string_view field);

}  // namespace kr::pages::money
