// The customer area: its address table, the customer list and its columns,
// the customer page, the store account links, store credit by hand and the
// statement download. The forms and blocking are in forms.cpp, the filed
// documents in docs.cpp.
#include "pages/customers/routes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "calc/customers/blocked.h"
#include "calc/customers/credit.h"
#include "calc/customers/customers.h"
#include "core/money.h"
#include "core/num.h"
#include "core/text.h"
#include "customers/read.h"
#include "customers/write.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "page_context/context.h"
#include "page_context/lists.h"
#include "page_context/toolkit.h"
#include "pages/shared/change.h"
#include "pages/shared/documents.h"
#include "pages/shared/placeholder.h"
#include "site/effects.h"
#include "site/tables.h"
#include "site/viewer.h"
#include "stores/customers.h"

namespace kr::pages::routes_customers {

using web::Request;
using web::Response;

namespace {

using Filed = Response (*)(Request&, const std::string&, int64_t);

// Fits a page function that takes a customer and a file number to the one-argument shape the
// address table needs, reading both from the address.
web::Handler filed(Filed fn) {
  return [fn](Request& req) { return fn(req, req.view_arg("customer_id"), req.int_view_arg("fid")); };
}

// The area's addresses, in the order they are registered.
std::vector<Route> routes() {
  // The second value of a row is the name url_for is called with, here and in forms.cpp, so
  // renaming "customer_detail" or "customer_edit" means changing those calls too. with_text and
  // filed hand the named parts of the address to the page function.
  return {
      {"/customers/columns", "customer_columns", {"POST"}, customer_columns},
      {"/customers", "customers", {"GET"}, customers},
      {"/customers/new", "customer_new", {"GET", "POST"}, customer_new},
      {"/customers/<customer_id>", "customer_detail", {"GET"}, with_text(customer_detail, "customer_id")},
      {"/customers/<customer_id>/tax-certificates", "tax_cert_add", {"POST"}, with_text(tax_cert_add, "customer_id")},
      {"/customers/<customer_id>/tax-certificates/<int:fid>", "tax_cert", {"GET"}, filed(tax_cert)},
      {"/customers/<customer_id>/tax-certificates/<int:fid>/delete",
       "tax_cert_delete",
       {"POST"},
       filed(tax_cert_delete)},
      {"/customers/<customer_id>/agreements", "ruo_add", {"POST"}, with_text(ruo_add, "customer_id")},
      {"/customers/<customer_id>/agreements/files/<int:fid>", "ruo_file", {"GET"}, filed(ruo_file)},
      {"/customers/<customer_id>/agreements/files/<int:fid>/delete",
       "ruo_file_delete",
       {"POST"},
       filed(ruo_file_delete)},
      {"/agreements/<int:rid>/delete",
       "ruo_delete",
       {"POST"},
       [](Request& req) { return ruo_delete(req, req.int_view_arg("rid")); }},
      {"/customers/<customer_id>/statement",
       "customer_statement",
       {"GET"},
       with_text(customer_statement, "customer_id")},
      {"/customers/<customer_id>/edit", "customer_edit", {"GET", "POST"}, with_text(customer_edit, "customer_id")},
      {"/customers/<customer_id>/store-value",
       "customer_store_value",
       {"POST"},
       with_text(customer_store_value, "customer_id")},
      {"/customers/<customer_id>/store-account",
       "customer_store_account",
       {"POST"},
       with_text(customer_store_account, "customer_id")},
      {"/customers/<customer_id>/export", "customer_export", {"GET"}, with_text(customer_export, "customer_id")},
      {"/customers/<customer_id>/remove-details",
       "customer_remove_details",
       {"POST"},
       with_text(customer_remove_details, "customer_id")},
      {"/customers/<customer_id>/block", "customer_block", {"POST"}, with_text(customer_block, "customer_id")},
      {"/customers/<customer_id>/statement.pdf",
       "customer_statement_pdf",
       {"GET"},
       with_text(customer_statement_pdf, "customer_id")},
      {"/customers/<customer_id>/email-coas",
       "customer_email_coas",
       {"GET", "POST"},
       with_text(customer_email_coas, "customer_id")},
      {"/customers/<customer_id>/email-statement",
       "customer_email_statement",
       {"GET", "POST"},
       with_text(customer_email_statement, "customer_id")},
      {"/customers/<customer_id>/credit",
       "customer_credit_add",
       {"POST"},
       with_text(customer_credit_add, "customer_id")},
  };
}

// The anchor is the section of the page to land on, and is left out of the address when empty.
std::string customer_page(Request& req, const Value& id, const std::string& anchor = "") {
  Map values{{"customer_id", id}};
  if (!anchor.empty()) values.set("_anchor", Value(anchor));
  return req.app().url_for("customer_detail", std::move(values));
}

// A customer's id and name as stored; 404 for an unknown id.
std::pair<Value, std::string> id_and_name(db::Connection& c, const std::string& customer_id) {
  auto row = customers::stored_row(c, customer_id);
  if (!row) throw web::HttpError(404);
  // The stored id is returned rather than the one asked for, so links and writes made from it use
  // the stored spelling.
  return {row->get("customer_id"), row->get("name").text_or_empty()};
}

}  // namespace

void register_routes(web::App& app) { add_routes(app, routes()); }

// ---------------------------------------------------------------- the list

Response customers(Request& req) {
  db::Connection& c = req.conn();
  customers::ListQuery query;
  query.q = text::strip(req.args.value("q"));
  query.blocked = req.args.value("show") == "blocked";
  Map layout = page_context::_list_layout(req, c, "customers");
  // Read here because the loop near the end moves the values out of layout.
  query.compact = layout.get("list_view").str() == "compact";
  // The page asked for: LIST_LIMIT rows from its first, one more to tell
  // whether another page follows.
  const bool all = !req.args.value("all").empty();
  // Showing all rows counts as page 1, which makes the offset 0, and the limit of -1 then asks for
  // every row.
  const int64_t at = all ? 1 : page_context::_list_page(&req);
  // With a LIST_LIMIT of 100, page 3 starts at offset 200 and asks for 101 rows.
  query.offset = (at - 1) * site::LIST_LIMIT;
  query.limit = all ? -1 : site::LIST_LIMIT + 1;
  Map ctx = customers::list_facts(c, query);
  const int64_t count = ctx.get("customer_count").as_int();
  List& rows = ctx["customers"].as_list();
  // Getting the extra row proves there is a further page. It is then dropped, and since rows
  // refers to the list inside ctx, the page draws at most LIST_LIMIT rows.
  const bool older = !all && rows.size() > static_cast<size_t>(site::LIST_LIMIT);
  if (older) rows.pop_back();
  const std::optional<std::string> link = page_context::_all_rows_link(&req, static_cast<size_t>(count));
  ctx.set("show_all", link ? Value(*link) : Value());
  // The number of the first row shown, counted from 1: offset 200 of 250 customers gives 201. For
  // a page past the end the count takes the offset's place, so 30 customers give 31.
  ctx.set("first_shown", Value(std::min(count, query.offset) + 1));
  // Null means there is no such page: none newer on page 1, and none older when the extra row
  // didn't come.
  ctx.set("newer", at > 1 ? Value(*page_context::_page_link(&req, at - 1)) : Value());
  ctx.set("older", older ? Value(*page_context::_page_link(&req, at + 1)) : Value());
  ctx.set("q", Value(query.q));
  ctx.set("blocked", Value(query.blocked));
  // Layout values are set last and replace anything in ctx under the same key. They are moved, so
  // layout can't be read after this.
  for (auto& [k, v] : layout) ctx.set(k, std::move(v));
  return req.app().render(req, "customers.html", std::move(ctx));
}

Response customer_columns(Request& req) {
  return page_context::_save_columns(req, "customers", "Customer", req.app().url_for("customers"));
}

// ---------------------------------------------------------------- the customer page

namespace {

// The blocked customers, their keys and payment accounts, worked out once
// per change of the data: every customer page compares with them.
calc::BlockedContext blocked_customers(Request& req) {
  // The cache keeps a plain Value, so the context is converted when it is stored and built again
  // on each call. The database is read only when the cache has to run the function.
  return calc::blocked_from_value(site::cached(
      req.app(), "blocked_customers", [&req]() { return calc::blocked_as_value(calc::blocked_only(req.conn())); }));
}

}  // namespace

Response customer_detail(Request& req, const std::string& customer_id) {
  // Kept in a local because page_facts gets a pointer to it, which must stay valid for the whole
  // call.
  const calc::BlockedContext blocked = blocked_customers(req);
  auto facts = customers::page_facts(req.conn(), customer_id, &blocked);
  if (!facts) throw web::HttpError(404);
  return req.app().render(req, "customer_detail.html", std::move(*facts));
}

// ---------------------------------------------------------------- store account links

Response customer_store_value(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  // The id from the address is swapped for the stored one, and an unknown customer ends in 404
  // before anything is taken.
  const auto stored = customers::stored_id(c, customer_id);
  if (!stored) throw web::HttpError(404);
  const Value id(*stored);
  const std::string field = req.form().value("field");
  // The label is looked up only after the value was taken, so a field name that take_store_value
  // turned down isn't looked up and gets the warning instead.
  if (customers::take_store_value(c, id, field, page_context::_who(site::viewer_of(req))))
    web::flash(req, *stores::customer_label(field) + " is now the store's.", "ok");
  else
    web::flash(req, "Nothing to take from the store for that.", "warn");
  return Response::redirect(customer_page(req, id, "from-store"));
}

namespace {

// A posted whole number: blanks around and a sign allowed, at most 18
// digits; 0 when absent or blank; none for anything else.
std::optional<int64_t> whole_number(const std::string& posted) {
  std::string s = text::strip(posted);
  if (s.empty()) return 0;
  // One sign is skipped here and applied at the end: " -42 " is stripped to "-42", its digits "42"
  // are read, and the result is -42. A second sign or a blank inside fails the digits test.
  size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  std::string digits = s.substr(start);
  // The largest 64-bit number has 19 digits, so 18 always fit and stoll can't overflow.
  if (!text::is_ascii_digits(digits) || digits.size() > 18) return std::nullopt;
  int64_t n = std::stoll(digits);
  return s[0] == '-' ? -n : n;
}

}  // namespace

Response customer_store_account(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  const auto [id, name] = id_and_name(c, customer_id);
  // Only "theirs" confirms the link; any other action, or none, unlinks the account.
  const bool theirs = req.form().value("action") == "theirs";
  auto store_id = whole_number(req.form().value("store_id"));
  auto account = whole_number(req.form().value("account"));
  // Only malformed numbers end in 400. Missing or blank fields have become 0 and pass on to
  // confirm_store_account, whose false answer gives the warning below.
  if (!store_id || !account) throw web::HttpError(400);
  if (customers::confirm_store_account(c, id, *store_id, *account, theirs)) {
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
  const auto [id, name] = id_and_name(c, customer_id);
  const std::string back = customer_page(req, id, "credit");
  const num::TypedMoney typed_amount = num::typed_money(Value(req.form().value("amount")));
  // Text that can't be read as money and an empty or non-positive amount get separate messages.
  // Both stop before the change is begun, so nothing has to be undone.
  if (typed_amount.bad()) {
    req.refused = true;
    web::flash(req, num::not_a_number("amount") + " Nothing was changed.", "error");
    return Response::redirect(back);
  }
  auto typed = typed_amount.amount;
  if (!typed || *typed <= 0) {
    req.refused = true;
    web::flash(req, "Enter an amount (more than zero).", "error");
    return Response::redirect(back);
  }
  // From here on the amount is in whole cents, so the balance check, the entry and the message use
  // the same figure.
  double amount = num::round(*typed, 2);
  // The order matters: claim answers a form that was already sent, lock comes before the balance
  // is read so that the check and the entry belong together, and commit comes before the message.
  pages::Change ch(req);
  if (auto again = ch.claim()) return *again;
  ch.lock();
  // Only "take" lowers the credit; any other value, or none, adds to it.
  if (req.form().value("way") == "take") {
    const double balance = calc::credit_balance(c, id);
    if (!calc::credit_covers(balance, amount))
      return ch.refuse(name + " only has " + helpers::_money(Value(balance)) + " of store credit.", back);
    // The sign carries the direction: taking 20 from a balance of 50 is entered as -20 and leaves
    // 30. The check above needs the positive figure, so the sign is turned after it.
    amount = -amount;
  }
  calc::credit_by_hand(c, id, amount, req.form().value("note"), page_context::_who_name(site::viewer_of(req)));
  ch.commit(back);
  // The message shows the amount without its sign and reads the balance afresh, so the total
  // includes the entry just made.
  ch.say(std::string("Store credit ") + (amount > 0 ? "added:" : "taken off:") + " " +
         helpers::_money(Value(std::fabs(amount))) + ": " + name + " has " +
         helpers::_money(Value(calc::credit_balance(c, id))) + " now.");
  return ch.go(back);
}

// ---------------------------------------------------------------- statements

void _number_open_invoices(Request& req, const std::string& customer_id) {
  // Browsers send this header with the value "cross-site" when another site started the request,
  // and the fact is passed along with the viewer. A request without the header counts as not
  // coming from another site.
  customers::_number_open_invoices(req.conn(), customer_id, site::viewer_of(req),
                                   req.header("Sec-Fetch-Site") == "cross-site");
}

// Looks the customer up, numbers the open invoices, then builds the PDF. The numbering comes first
// so that the statement is made from invoices that have been through it.
web::Response customer_statement_pdf(web::Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  const auto stored = customers::view_row(c, customer_id);
  if (!stored) throw web::HttpError(404);
  // Numbered for the stored id, as the page and the email do, whatever
  // letter case the address spells it in.
  _number_open_invoices(req, stored->get("customer_id").str());
  // Read a second time because the numbering ran after the first read; the statement is built from
  // this later row.
  const auto cust = customers::view_row(c, customer_id);
  if (!cust) throw web::HttpError(404);
  // Any mode other than "activity", a missing one included, gives the statement of open items.
  const std::string mode = req.args.value("mode") == "activity" ? "activity" : "open";
  DocFile doc = _statement_pdf(c, *cust, mode, &req.g);
  return web::Response::download(doc.name, "application/pdf", std::move(doc.bytes));
}

}  // namespace kr::pages::routes_customers
