#include "pages/orders/invoice_email.h"

#include "calc/customers.h"
#include "calc/invoice.h"
#include "core/text.h"
#include "page_context/doc_logo.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "pages/orders/internal/common.h"
#include "paths/paths.h"
#include "stores/brand.h"

namespace kr::pages {

using routes_orders::internal::rows;
using routes_orders::internal::text_of;

namespace {

// A date as pages write it, with ordinary spaces for plain text.
std::string plain_date(const Value& v) { return text::replace(helpers::f_date(v).str(), "\u00a0", " "); }

// Every word capitalised: "Credit Note".
std::string title_case(const std::string& s) {
  std::string out = s;
  bool start = true;
  for (char& ch : out) {
    if (start && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    start = ch == ' ';
  }
  return out;
}

}  // namespace

InvoiceEmail _invoice_email(db::Connection& c, const Value& order) {
  const Value oid = order.get("order_id");
  Value customer;
  if (order.get("customer_id").truthy())
    if (auto row = c.execute("SELECT * FROM v_customer WHERE customer_id = ?", {order.get("customer_id")}).fetchone())
      customer = row->to_value();
  const auto lines =
      c.execute("SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", {oid}).fetchall();
  const auto payments =
      c.execute("SELECT * FROM payments WHERE order_id = ? ORDER BY COALESCE(date,''), id", {oid}).fetchall();
  Map* request = helpers::_request_g();
  stores::brand_for(c, {oid}, request);
  Map meta;
  for (const auto& r : c.execute("SELECT k, v FROM meta").fetchall()) meta.set(r[0].str(), r[1]);
  meta = stores::brand_meta(c, std::move(meta), request);

  const std::string kind = calc::doc_kind(order);  // "Invoice", "Receipt", "Credit note"
  const std::string doc = text::ascii_lower(kind);
  std::string name = customer.is_none() ? std::string() : text::strip(text_of(customer.get("name")));
  if (name.empty()) name = text::strip(text_of(order.get("customer_name")));
  const std::vector<std::string> words = text::split(name);
  const double balance = order.get("balance_due").is_number() ? order.get("balance_due").as_real() : 0.0;
  std::string due_line;
  if (balance > 0.005)
    due_line = ", with " + helpers::_money(order.get("balance_due")) + " still due";
  else if (doc == "receipt")
    due_line = ", paid in full";
  const Value number = order.get("invoice_number");
  const Value company = meta.get("company_name");

  InvoiceEmail out;
  out.values = Map{{"first_name", Value(words.empty() ? std::string("there") : words.front())},
                   {"name", Value(name.empty() ? std::string("there") : name)},
                   {"order", oid},
                   {"invoice", number.truthy() ? number : oid},
                   {"order_date", Value(plain_date(order.get("order_date")))},
                   {"due_date", Value(order.get("due_date").truthy() ? plain_date(order.get("due_date")) : "")},
                   {"doc", Value(doc)},
                   {"total", Value(helpers::_money(order.get("order_total")))},
                   {"balance", Value(helpers::_money(order.get("balance_due")))},
                   {"due_line", Value(due_line)},
                   {"company", Value(company.truthy() ? company.str() : std::string(paths::APP_NAME))}};

  std::vector<std::string> text{"", kind + " " + oid.str() + " (" + plain_date(order.get("order_date")) + ")"};
  for (const auto& l : lines) {
    std::string what = text_of(l["product_name"]);
    if (what.empty()) what = text_of(l["sku"]);
    if (what.empty()) what = "item";
    text.push_back("  " + helpers::calc_qty(l["quantity"]) + " x " + what + "  " + helpers::_money(l["line_subtotal"]));
  }
  text.push_back("Total: " + helpers::_money(order.get("order_total")));
  text.push_back("Balance due: " + helpers::_money(order.get("balance_due")));
  text.push_back("For Research Use Only. Not for human consumption.");
  out.summary = text::join(text, "\n");

  List refunds;
  for (auto& r : calc::refunds_for(c, oid)) refunds.push_back(Value(std::move(r)));
  out.record = Map{{"kind", Value("invoice")},
                   {"order", order},
                   {"customer", customer},
                   {"lines", Value(rows(lines))},
                   {"payments", Value(rows(payments))},
                   {"meta", Value(std::move(meta))},
                   {"refunds", Value(std::move(refunds))},
                   {"doc_title", Value(title_case(doc))}};
  return out;
}

}  // namespace kr::pages
