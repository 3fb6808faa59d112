// The customer area: its address table, the customer list and its columns,
// the customer page, the store account links, store credit by hand and the
// statement download. The forms and blocking are in
// routes_customers_forms.cpp.
#include "pages/customers/routes.h"

#include <cmath>

#include "calc/credit.h"
#include "calc/customers.h"
#include "calc/invoice.h"
#include "calc/ruo.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "custom_coa/for_customer.h"
#include "db/db.h"
#include "exchange/privacy/removal.h"
#include "helpers/context.h"
#include "helpers/helpers.h"
#include "helpers/lists.h"
#include "helpers/toolkit.h"
#include "pages/shared/change.h"
#include "pages/shared/documents.h"
#include "pages/customers/internal/common.h"
#include "pages/shared/placeholder.h"
#include "site/effects.h"
#include "stores/customers.h"

namespace kr::pages::routes_customers {

using web::Request;
using web::Response;

namespace {

// The area's addresses, in the order they are registered.
const std::vector<RouteRow>& ROUTES() {
  static const std::vector<RouteRow> table{
      {"/customers/columns", "customer_columns", {"POST"}},
      {"/customers", "customers", {"GET"}},
      {"/customers/new", "customer_new", {"GET", "POST"}},
      {"/customers/<customer_id>", "customer_detail", {"GET"}},
      {"/customers/<customer_id>/tax-certificates", "tax_cert_add", {"POST"}},
      {"/customers/<customer_id>/tax-certificates/<int:fid>", "tax_cert", {"GET"}},
      {"/customers/<customer_id>/tax-certificates/<int:fid>/delete", "tax_cert_delete", {"POST"}},
      {"/customers/<customer_id>/agreements", "ruo_add", {"POST"}},
      {"/customers/<customer_id>/agreements/files/<int:fid>", "ruo_file", {"GET"}},
      {"/customers/<customer_id>/agreements/files/<int:fid>/delete", "ruo_file_delete", {"POST"}},
      {"/agreements/<int:rid>/delete", "ruo_delete", {"POST"}},
      {"/customers/<customer_id>/statement", "customer_statement", {"GET"}},
      {"/customers/<customer_id>/edit", "customer_edit", {"GET", "POST"}},
      {"/customers/<customer_id>/store-value", "customer_store_value", {"POST"}},
      {"/customers/<customer_id>/store-account", "customer_store_account", {"POST"}},
      {"/customers/<customer_id>/export", "customer_export", {"GET"}},
      {"/customers/<customer_id>/remove-details", "customer_remove_details", {"POST"}},
      {"/customers/<customer_id>/block", "customer_block", {"POST"}},
      {"/customers/<customer_id>/statement.pdf", "customer_statement_pdf", {"GET"}},
      {"/customers/<customer_id>/email-coas", "customer_email_coas", {"GET", "POST"}},
      {"/customers/<customer_id>/email-statement", "customer_email_statement", {"GET", "POST"}},
      {"/customers/<customer_id>/credit", "customer_credit_add", {"POST"}},
  };
  return table;
}

using ForCustomer = Response (*)(Request&, const std::string&);

web::Handler with_id(ForCustomer fn) {
  return [fn](Request& req) { return fn(req, req.view_arg("customer_id")); };
}

// The two fixed orders of the list, chosen by the person's list view.
constexpr const char* COMPACT_ORDER =
    " ORDER BY outstanding_balance > 0.005 DESC, outstanding_balance DESC, COALESCE(last_order_date, '') DESC, "
    "name COLLATE NOCASE";
constexpr const char* DETAILED_ORDER = " ORDER BY lifetime_revenue DESC, name COLLATE NOCASE";

List all_rows(db::Connection& c, const std::string& sql, const db::Params& params = {}) {
  List out;
  for (const auto& r : c.execute(sql, params).fetchall()) out.push_back(r.to_value());
  return out;
}

std::string customer_page(Request& req, const Value& id, const std::string& anchor = "") {
  Map values{{"customer_id", id}};
  if (!anchor.empty()) values.set("_anchor", Value(anchor));
  return req.app().url_for("customer_detail", std::move(values));
}

}  // namespace

namespace {

// The handlers of the customer's documents (routes_customers_docs.cpp).
std::optional<web::Handler> documents_handler(const std::string& endpoint) {
  using Filed = Response (*)(Request&, const std::string&, int64_t);
  auto filed = [](Filed fn) -> web::Handler {
    return [fn](Request& req) { return fn(req, req.view_arg("customer_id"), std::stoll(req.view_arg("fid"))); };
  };
  if (endpoint == "customer_statement") return with_id(customer_statement);
  if (endpoint == "customer_email_statement") return with_id(customer_email_statement);
  if (endpoint == "tax_cert_add") return with_id(tax_cert_add);
  if (endpoint == "tax_cert") return filed(tax_cert);
  if (endpoint == "tax_cert_delete") return filed(tax_cert_delete);
  if (endpoint == "ruo_add") return with_id(ruo_add);
  if (endpoint == "ruo_file") return filed(ruo_file);
  if (endpoint == "ruo_file_delete") return filed(ruo_file_delete);
  if (endpoint == "ruo_delete")
    return web::Handler([](Request& req) { return ruo_delete(req, std::stoll(req.view_arg("rid"))); });
  if (endpoint == "customer_email_coas") return with_id(customer_email_coas);
  if (endpoint == "customer_export") return with_id(customer_export);
  if (endpoint == "customer_remove_details") return with_id(customer_remove_details);
  return std::nullopt;
}

}  // namespace

void register_routes(web::App& app) {
  for (const auto& r : ROUTES()) {
    const std::string endpoint = r.endpoint;
    web::Handler h = not_built;
    if (endpoint == "customer_columns")
      h = customer_columns;
    else if (endpoint == "customers")
      h = customers;
    else if (endpoint == "customer_new")
      h = customer_new;
    else if (endpoint == "customer_detail")
      h = with_id(customer_detail);
    else if (endpoint == "customer_edit")
      h = with_id(customer_edit);
    else if (endpoint == "customer_store_value")
      h = with_id(customer_store_value);
    else if (endpoint == "customer_store_account")
      h = with_id(customer_store_account);
    else if (endpoint == "customer_block")
      h = with_id(customer_block);
    else if (endpoint == "customer_statement_pdf")
      h = with_id(customer_statement_pdf);
    else if (endpoint == "customer_credit_add")
      h = with_id(customer_credit_add);
    else if (auto doc = documents_handler(endpoint))
      h = std::move(*doc);
    app.route(r.rule, endpoint, r.methods, std::move(h));
  }
}

// ---------------------------------------------------------------- the list

Response customers(Request& req) {
  db::Connection& c = req.conn();
  const std::string q = text::strip(req.args.value("q"));
  const bool blocked = req.args.value("show") == "blocked";
  std::string sql = "SELECT * FROM v_customer WHERE COALESCE(status, '') ";
  sql += blocked ? "= 'Blocked'" : "<> 'Blocked'";
  db::Params params;
  if (!q.empty()) {
    sql += " AND (name LIKE ? OR customer_id LIKE ? OR COALESCE(email,'') LIKE ? OR COALESCE(phone,'') LIKE ?)";
    for (int i = 0; i < 4; ++i) params.push_back(Value("%" + q + "%"));
  }
  Map layout = helpers::_list_layout(c, "customers");
  sql += layout.get("list_view").str() == "compact" ? COMPACT_ORDER : DETAILED_ORDER;
  List rows = all_rows(c, sql, params);
  auto [drawn, link] = helpers::_first_rows(std::vector<Value>(rows.begin(), rows.end()));
  Map price_lists;
  for (const auto& r : c.execute("SELECT id, name FROM price_lists").fetchall())
    price_lists.set(r["id"].str(), r["name"]);
  Map ctx;
  ctx.set("customers", Value(List(drawn.begin(), drawn.end())));
  ctx.set("customers_all", Value(std::move(rows)));
  ctx.set("show_all", link ? Value(*link) : Value());
  ctx.set("q", Value(q));
  ctx.set("ruo_current", Value(calc::ruo_current_version(c)));
  ctx.set("ruo_on", Value(calc::ruo_warnings_on(c)));
  ctx.set("blocked", Value(blocked));
  ctx.set("blocked_count", c.execute("SELECT COUNT(*) FROM customers WHERE status = 'Blocked'").scalar());
  ctx.set("price_list_names", Value(std::move(price_lists)));
  for (auto& [k, v] : layout) ctx.set(k, std::move(v));
  return req.app().render(req, "customers.html", std::move(ctx));
}

Response customer_columns(Request& req) {
  return helpers::_save_columns(req, "customers", "Customer", req.app().url_for("customers"));
}

// ---------------------------------------------------------------- the customer page

Map _ruo_files(db::Connection& c, const Value& customer_id) {
  Map out;
  for (const auto& r :
       c.execute("SELECT * FROM ruo_files WHERE customer_id = ? ORDER BY id", {customer_id}).fetchall()) {
    const Value aid = r["agreement_id"];
    if (aid.is_none()) continue;
    Value& group = out[aid.str()];
    if (!group.is_list()) group = Value(List{});
    group.as_list().push_back(r.to_value());
  }
  return out;
}

Response customer_detail(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  auto cust = c.execute("SELECT * FROM v_customer WHERE customer_id = ?", {Value(customer_id)}).fetchone();
  if (!cust) throw web::HttpError(404);
  const Value id = (*cust)["customer_id"];
  const std::string current = calc::ruo_current_version(c);
  List lookalikes;
  if ((*cust)["status"].is_none() || (*cust)["status"].str() != "Blocked") {
    auto row = c.execute("SELECT * FROM customers WHERE customer_id = ?", {id}).fetchone();
    if (row) {
      const calc::BlockedContext context = calc::_blocked_context_for(c, id);
      lookalikes = internal::hits_value(calc::lookalike_hits(c, row->to_map(), &context));
    }
  }
  Map labels;
  for (const auto& [k, label] : stores::CUSTOMER_LABELS()) labels.set(k, Value(label));
  Map ctx;
  ctx.set("customer", cust->to_value());
  ctx.set("store_notes", Value(stores::store_notes(c, id)));
  ctx.set("store_history", Value(stores::customer_history(c, id)));
  ctx.set("store_accounts", Value(stores::linked_accounts(c, id)));
  ctx.set("store_labels", Value(std::move(labels)));
  ctx.set("privacy", Value(privacy::what_is_removed(c, id)));
  ctx.set("removed_at", c.execute("SELECT removed_at FROM customers WHERE customer_id = ?", {id}).scalar());
  ctx.set("tax_certs", Value(all_rows(c, "SELECT * FROM tax_certificates WHERE customer_id = ? ORDER BY id", {id})));
  ctx.set("custom_coas", Value(custom_coa::for_customer(c, id)));
  ctx.set(
      "orders",
      Value(all_rows(c, "SELECT * FROM v_order WHERE customer_id = ? ORDER BY order_date DESC, order_id DESC", {id})));
  ctx.set("payments",
          Value(all_rows(c, "SELECT * FROM v_payment WHERE customer_id = ? ORDER BY COALESCE(date,'') DESC, id DESC",
                         {id})));
  ctx.set("credit", Value(calc::credit_balance(c, id)));
  ctx.set("credit_rows", Value(all_rows(c,
                                        "SELECT * FROM store_credit WHERE customer_id = ? ORDER BY COALESCE(date,'') "
                                        "DESC, id DESC LIMIT 50",
                                        {id})));
  ctx.set("agreements", Value(all_rows(c,
                                       "SELECT * FROM ruo_agreements WHERE customer_id = ? ORDER BY "
                                       "COALESCE(accepted_date, '') DESC, id DESC",
                                       {id})));
  ctx.set("ruo", Value(calc::ruo_state(cust->to_value(), current)));
  ctx.set("ruo_current", Value(current));
  ctx.set("ruo_mode", Value(calc::ruo_mode(c)));
  ctx.set("ruo_terms_url", Value(calc::ruo_terms_url(c)));
  ctx.set("ruo_files", Value(_ruo_files(c, id)));
  ctx.set("lookalikes", Value(std::move(lookalikes)));
  return req.app().render(req, "customer_detail.html", std::move(ctx));
}

// ---------------------------------------------------------------- store account links

Response customer_store_value(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  const Value id = c.execute("SELECT customer_id FROM customers WHERE customer_id = ?", {Value(customer_id)}).scalar();
  if (id.is_none()) throw web::HttpError(404);
  const std::string field = req.form().value("field");
  if (stores::use_store_value(c, id, field, helpers::_who())) {
    c.commit();
    web::flash(req, *stores::customer_label(field) + " is now the store's.", "ok");
  } else {
    web::flash(req, "Nothing to take from the store for that.", "warn");
  }
  return Response::redirect(customer_page(req, id, "from-store"));
}

namespace {

// A posted whole number as Python's int() reads it (blanks around, a sign);
// 0 when absent or blank; none for anything else.
std::optional<int64_t> whole_number(const std::string& posted) {
  std::string s = text::strip(posted);
  if (s.empty()) return 0;
  size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  std::string digits = s.substr(start);
  if (!text::is_ascii_digits(digits) || digits.size() > 18) return std::nullopt;
  int64_t n = std::stoll(digits);
  return s[0] == '-' ? -n : n;
}

}  // namespace

Response customer_store_account(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  auto cust =
      c.execute("SELECT customer_id, name FROM customers WHERE customer_id = ?", {Value(customer_id)}).fetchone();
  if (!cust) throw web::HttpError(404);
  const bool theirs = req.form().value("action") == "theirs";
  auto store_id = whole_number(req.form().value("store_id"));
  auto account = whole_number(req.form().value("account"));
  if (!store_id || !account) throw web::HttpError(400);
  const Value id = (*cust)["customer_id"];
  const std::string name = (*cust)["name"].is_none() ? std::string() : (*cust)["name"].str();
  if (stores::confirm_account(c, id, *store_id, *account, theirs)) {
    c.commit();
    const std::string n = std::to_string(*account);
    web::flash(req,
               theirs ? "Store account " + n + " is now " + name + "'s: its changes come in as usual."
                      : "Store account " + n + " is no longer linked to " + name +
                            ". If it orders again, it's matched by email as new.",
               "ok");
  } else {
    web::flash(req, "That store account isn't linked to this customer.", "warn");
  }
  return Response::redirect(customer_page(req, id, "store-accounts"));
}

// ---------------------------------------------------------------- store credit by hand

Response customer_credit_add(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  auto cust =
      c.execute("SELECT customer_id, name FROM customers WHERE customer_id = ?", {Value(customer_id)}).fetchone();
  if (!cust) throw web::HttpError(404);
  const Value id = (*cust)["customer_id"];
  const std::string name = (*cust)["name"].is_none() ? std::string() : (*cust)["name"].str();
  const std::string back = customer_page(req, id, "credit");
  auto typed = helpers::num_or_none(Value(req.form().value("amount")));
  if (!typed || *typed <= 0) {
    req.refused = true;
    web::flash(req, "Enter an amount (more than zero).", "error");
    return Response::redirect(back);
  }
  double amount = num::round(*typed, 2);
  pages::Change ch(req);
  if (auto again = ch.claim()) return *again;
  ch.lock();
  if (req.form().value("way") == "take") {
    const double balance = calc::credit_balance(c, id);
    if (!calc::credit_covers(balance, amount))
      return ch.refuse(name + " only has " + helpers::_money(Value(balance)) + " of store credit.", back);
    amount = -amount;
  }
  calc::credit_by_hand(c, id, amount, req.form().value("note"), helpers::_who_name());
  ch.commit(back);
  ch.say(std::string("Store credit ") + (amount > 0 ? "added:" : "taken off:") + " " +
         helpers::_money(Value(std::fabs(amount))) + ": " + name + " has " +
         helpers::_money(Value(calc::credit_balance(c, id))) + " now.");
  return ch.go(back);
}

// ---------------------------------------------------------------- statements

std::vector<std::string> _open_invoice_ids(db::Connection& c, const std::string& customer_id) {
  // The whole row, so the read runs as the customer's-orders fast read: the
  // customer's own orders, not every order of the business worked out first
  // (it runs under the write lock).
  std::vector<std::string> ids;
  for (const auto& r : c.execute("SELECT * FROM v_order WHERE customer_id = ? AND "
                                 "COALESCE(status, '') <> 'Cancelled' AND balance_due > 0.005",
                                 {Value(customer_id)})
                           .fetchall())
    ids.push_back(r["order_id"].str());
  return ids;
}

void _number_open_invoices(db::Connection& c, const std::string& customer_id) {
  if (!helpers::_can("edit_orders")) return;
  const web::Request* req = web::App::current();
  if (req && req->header("Sec-Fetch-Site") == "cross-site") return;
  db::_write_lock(c);
  try {
    for (const auto& id : _open_invoice_ids(c, customer_id)) calc::issue_invoice(c, id);
    c.commit();
  } catch (...) {
    c.rollback();
    throw;
  }
}

web::Response customer_statement_pdf(web::Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  const Value stored =
      c.execute("SELECT customer_id FROM v_customer WHERE customer_id = ?", {Value(customer_id)}).scalar();
  if (stored.is_none()) throw web::HttpError(404);
  // Numbered for the stored id, as the page and the email do, whatever
  // letter case the address spells it in.
  _number_open_invoices(c, stored.str());
  const auto cust = c.execute("SELECT * FROM v_customer WHERE customer_id = ?", {Value(customer_id)}).fetchone();
  if (!cust) throw web::HttpError(404);
  const std::string mode = req.args.value("mode") == "activity" ? "activity" : "open";
  DocFile doc = _statement_pdf(c, cust->to_value(), mode);
  return web::Response::download(doc.name, "application/pdf", std::move(doc.bytes));
}

}  // namespace kr::pages::routes_customers
