/*
 * Reads the customer, lines, payments, refunds and settings of one order and turns them into three
 * forms of the same document: values for the wording, a plain-text summary and a record for
 * drawing. The kind of document is worked out once and names all three. Amounts and dates are
 * formatted for the values and the summary, while the record carries the rows themselves. Both
 * brand calls get the same `request_g`, and the one that sets the brand has to come before the
 * settings are read.
 */
#include "pages/orders/invoice_email.h"

#include "calc/customers/customers.h"
#include "calc/money/invoice.h"
#include "core/text.h"
#include "documents/mailer/wording.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/after.h"
#include "paths/paths.h"
#include "stores/brand.h"

namespace kr::pages {

namespace {

// A date as pages write it, with ordinary spaces for plain text.
std::string plain_date(const Value& v) { return text::replace(helpers::f_date(v).str(), "\u00a0", " "); }

}  // namespace

InvoiceEmail _invoice_email(db::Connection& c, const Value& order, Map* request_g) {
  const Value oid = order.get("order_id");
  // The store brand first: everything below that reads the settings sees it.
  stores::brand_for(c, {oid}, request_g);
  // Stays none when the order names no customer or the customer's row isn't found; the name then
  // comes from the order.
  Value customer;
  if (order.get("customer_id").truthy())
    if (auto row = orders::customer_view(c, order.get("customer_id"))) customer = *row;
  const List lines = orders::order_lines_full(c, oid);
  const List payments = orders::document_payments(c, oid);
  Map meta = stores::brand_meta(c, orders::settings_now(c), request_g);

  const std::string kind = calc::doc_kind(order);  // "Invoice", "Receipt", "Credit note"
  const std::string doc = text::ascii_lower(kind);
  // The customer's own name, else the one the order was written with.
  std::string name = customer.is_none() ? std::string() : customer.get("name").text_or_empty();
  if (name.empty()) name = order.get("customer_name").text_or_empty();
  const auto [first, whole] = mailer::_first_name(name);
  const double balance = order.get("balance_due").is_number() ? order.get("balance_due").as_real() : 0.0;
  // Half a cent is the limit, so a rounding remainder such as 0.004 isn't called due. A balance
  // that isn't a number counts as 0. An invoice with nothing due gets no ending at all, as "paid
  // in full" is kept for receipts.
  std::string due_line;
  if (balance > 0.005)
    due_line = ", with " + helpers::_money(order.get("balance_due")) + " still due";
  else if (doc == "receipt")
    due_line = ", paid in full";
  const Value number = order.get("invoice_number");
  const Value company = meta.get("company_name");

  InvoiceEmail out;
  // Gaps are filled here so the wording never has to test for them: the order id stands in for a
  // missing invoice number, a missing due date is empty text, and the application's name replaces
  // an empty company.
  out.values = Map{{"first_name", Value(first)},
                   {"name", Value(whole)},
                   {"order", oid},
                   {"invoice", number.truthy() ? number : oid},
                   {"order_date", Value(plain_date(order.get("order_date")))},
                   {"due_date", Value(order.get("due_date").truthy() ? plain_date(order.get("due_date")) : "")},
                   {"doc", Value(doc)},
                   {"total", Value(helpers::_money(order.get("order_total")))},
                   {"balance", Value(helpers::_money(order.get("balance_due")))},
                   {"due_line", Value(due_line)},
                   {"company", Value(company.truthy() ? company.str() : std::string(paths::APP_NAME))}};

  // The empty first entry makes the joined text start with a line break, which sets it apart from
  // the message above.
  std::vector<std::string> text{"", kind + " " + oid.str() + " (" + plain_date(order.get("order_date")) + ")"};
  for (const auto& l : lines) {
    // The first of product name, SKU and the word "item" that isn't empty, so no line is left
    // without a description.
    std::string what = l.get("product_name").text_or_empty();
    if (what.empty()) what = l.get("sku").text_or_empty();
    if (what.empty()) what = "item";
    text.push_back("  " + helpers::calc_qty(l.get("quantity")) + " x " + what + "  " +
                   helpers::_money(l.get("line_subtotal")));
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
                   {"lines", Value(lines)},
                   {"payments", Value(payments)},
                   {"meta", Value(std::move(meta))},
                   {"refunds", Value(std::move(refunds))},
                   {"doc_title", Value(text::title(doc))}};
  return out;
}

}  // namespace kr::pages
