// kr::pages::routes_customers: the customer area. The customer list and its
// columns, the new-customer and edit forms (one template), the customer
// page, blocking with the lookalike checks of blocked customers, the store
// account links, store credit by hand, statements as a page, PDF and email,
// tax-exempt certificates, research-use agreements, COAs by email and
// privacy requests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "access/viewer.h"
#include "calc/customers/blocked.h"
#include "db/connection.h"
#include "web/app.h"

namespace kr::pages::routes_customers {

// Registers the area's 22 addresses, in the order of its table.
void register_routes(web::App& app);

// ---- the customer list ----

// GET: unblocked customers (show=blocked: the blocked ones), searched by
// name, id, email or phone, in the person's list view's order, at most
// LIST_LIMIT rows drawn unless `all` is given.
web::Response customers(web::Request& req);
// POST: saves the person's choice of customer-list columns.
web::Response customer_columns(web::Request& req);

// ---- blocked customers ----

inline constexpr const char* FORM_BLOCK_REASON = "Blocked from the customer form";

// True (with its message flashed) when a serious hit stops the save: no
// choice made, or "override" by a person without `unblock`.
bool _blocked_gate(web::Request& req, const std::vector<calc::BlockedMatch>& hits, const web::MultiDict& form);
// Writes the operator's choice into the values: "block" stamps a ban (by the
// viewer) naming the first serious hit; "override" adds the serious hits'
// ids to those already cleared on `existing` (a stored row; null for a new
// customer).
void _apply_blocked_choice(Map& data, const web::MultiDict& form, const std::vector<calc::BlockedMatch>& hits,
                           const Map* existing, const access::Viewer& viewer);
// Notes, as a warning that stops nothing, a blocked customer with only the
// same name.
void _note_weak_matches(web::Request& req, const std::vector<calc::BlockedMatch>& hits);
// POST: block (any action but the two below), "unblock" (needs `unblock`)
// or "clear" a lookalike (needs `admin`); 403 without the capability.
web::Response customer_block(web::Request& req, const std::string& customer_id);

// ---- the forms ----

// True when the cleaned values name a price list that doesn't exist.
bool _no_such_price_list(db::Connection& c, const Map& data);
// GET: the form; POST: makes the customer (a one-time form), optionally
// for the order `for_order`, which it then goes onto.
web::Response customer_new(web::Request& req);
// GET: the form filled with the customer; POST: saves what changed.
web::Response customer_edit(web::Request& req, const std::string& customer_id);

// ---- the customer page ----

// GET: everything about one customer; 404 for an unknown id.
web::Response customer_detail(web::Request& req, const std::string& customer_id);
// POST: the store's value for one followed detail; back to #from-store.
web::Response customer_store_value(web::Request& req, const std::string& customer_id);
// POST: a linked store account confirmed or unlinked; 400 for a store id
// or account that is not a whole number; back to #store-accounts.
web::Response customer_store_account(web::Request& req, const std::string& customer_id);
// POST: store credit by hand, added or taken off (a one-time form).
web::Response customer_credit_add(web::Request& req, const std::string& customer_id);

// ---- statements ----

// Gives the customer's still-owing orders their invoice numbers when the
// person may change orders and the request is not cross-site.
void _number_open_invoices(web::Request& req, const std::string& customer_id);

// The statement as a download: mode "activity" only when the query's
// `mode` is exactly that, else "open"; 404 for an unknown customer.
web::Response customer_statement_pdf(web::Request& req, const std::string& customer_id);
// GET: the statement page in the query's mode, its open invoices numbered
// first; 404 for an unknown customer.
web::Response customer_statement(web::Request& req, const std::string& customer_id);
// GET/POST: the statement email's compose page and its sending, with the
// open-invoices PDF attached when the box is ticked.
web::Response customer_email_statement(web::Request& req, const std::string& customer_id);

// ---- filed documents: tax-exempt certificates and signed agreements ----
// Served by (id, customer id) only, inline or with ?download=1 as an
// attachment under "<customer>-tax-certificate-<id><ext>" (or
// "-research-use-agreement-"), conditional and with byte ranges, with
// nosniff and a Content-Security-Policy that runs nothing. A stored file
// is removed after its row's deletion is committed, and only when no row
// names it any more.

// The customer's certificate row; 404 when it is not theirs.
Map _tax_cert_or_404(db::Connection& c, const std::string& customer_id, int64_t fid);
// POST: every file under `certificate` filed; refusals and content already
// on file flashed one by one; one commit after the last.
web::Response tax_cert_add(web::Request& req, const std::string& customer_id);
web::Response tax_cert(web::Request& req, const std::string& customer_id, int64_t fid);
web::Response tax_cert_delete(web::Request& req, const std::string& customer_id, int64_t fid);

// The customer's signed copy row; 404 when it is not theirs.
Map _ruo_file_or_404(db::Connection& c, const std::string& customer_id, int64_t fid);
// Files the copies posted under `signed_copy` for the agreement (refusals
// flashed), inserts their rows and commits; the number stored.
int _save_ruo_copies(web::Request& req, db::Connection& c, int64_t agreement_id, const std::string& customer_id);
// POST: the agreement (blank date: today; blank method: "Other"),
// committed before its copies.
web::Response ruo_add(web::Request& req, const std::string& customer_id);
web::Response ruo_file(web::Request& req, const std::string& customer_id, int64_t fid);
web::Response ruo_file_delete(web::Request& req, const std::string& customer_id, int64_t fid);
// POST: the agreement and its copies; the files after the commit.
web::Response ruo_delete(web::Request& req, int64_t rid);

// ---- COAs by email and privacy requests ----

// GET/POST: the published COAs of the batches the customer received and
// their custom COAs, through the compose page; only custom COAs whose file
// went are stamped as sent, and what was left out is named after the send.
web::Response customer_email_coas(web::Request& req, const std::string& customer_id);
// GET: the privacy zip as a download, with its activity row committed.
web::Response customer_export(web::Request& req, const std::string& customer_id);
// POST: with the customer number typed (any case, blanks around): a
// snapshot, the removal, the commit, the files, the movement rebuild.
web::Response customer_remove_details(web::Request& req, const std::string& customer_id);

}  // namespace kr::pages::routes_customers
