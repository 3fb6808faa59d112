/*
 * Gathers the rows behind an invoice or a customer's statement and turns them into a named PDF.
 * The statement's record is built on its own, so that pages and emails can draw the same figures
 * the PDF prints. In both cases the store brand is settled first with stores::brand_for and kept
 * in the request's map; the seller's details, accent and logo are read after that, so moving those
 * reads earlier could give a document the wrong brand. Nothing here writes a row or commits.
 */
#include "pages/shared/documents.h"

#include <algorithm>

#include "calc/customers/customers.h"
#include "calc/money/invoice.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "db/db.h"
#include "docpdf/docpdf.h"
#include "orders/after.h"
#include "page_context/context.h"
#include "page_context/doc_logo.h"
#include "site/tables.h"
#include "stores/brand.h"
#include "vocab/vocab.h"

namespace kr::pages {

namespace {

// Null or text counts as zero, so a missing figure doesn't stop a sum.
double amount(const Value& v) { return v.is_number() ? v.as_real() : 0.0; }

// Every meta row, passed through the store brand remembered for this request.
Map branded_meta(db::Connection& c, Map* request_g) { return stores::brand_meta(c, Map(*db::meta_all(c)), request_g); }

}  // namespace

// A null result means "draw no logo" and is not a failure: the place is switched off, no logo is
// stored, or the image can't be read. Both PDF makers call it only after the brand has been
// settled.
pdfdoc::ImagePtr _logo_for_pdf(db::Connection& c, Map* request_g, std::string_view place) {
  if (!site::_logo_on(c, place)) return nullptr;
  const auto logo = page_context::_doc_logo_inline(c, request_g);
  if (!logo) return nullptr;
  try {
    // An ImageError drops the logo silently, while any other exception also leaves a warning in
    // the log. Either way the document is still made.
    return pdfdoc::load_image(logo->bytes);
  } catch (const pdfdoc::ImageError&) {
    return nullptr;
  } catch (const std::exception& e) {
    // Refused at upload when damaged; one that fails here changed behind
    // the program's back. The document goes without it.
    log::warning("The logo for " + std::string(place) + " was left off a document: " + e.what());
    return nullptr;
  }
}

std::string _doc_accent(const Map& meta) { return vocab::print_accent(vocab::theme_of(meta.get("theme"))); }

// The customer stays none when the order has no customer id or the id finds no row, and the
// invoice is made all the same.
DocFile _invoice_pdf(db::Connection& c, const Value& order, Map* request_g) {
  const Value customer_id = order.get("customer_id");
  Value customer;
  if (customer_id.truthy())
    if (auto row = orders::customer_view(c, customer_id)) customer = *row;
  const Value order_id = order.get("order_id");
  const Value lines(orders::order_lines_full(c, order_id));
  const Value payments(orders::document_payments(c, order_id));
  // Has to come before branded_meta, which reads the brand remembered here for the request.
  stores::brand_for(c, {order_id}, request_g);
  const Map meta = branded_meta(c, request_g);
  docpdf::InvoiceOptions opt;
  opt.logo = _logo_for_pdf(c, request_g, "invoices");
  List refunds;
  for (auto& r : calc::refunds_for(c, order_id)) refunds.push_back(Value(std::move(r)));
  opt.refunds = Value(std::move(refunds));
  opt.accent = _doc_accent(meta);
  opt.terms = calc::invoice_terms_label(c, order);
  opt.ruo = page_context::_ruo_line(c);
  std::string bytes = docpdf::invoice(order, lines, customer, payments, Value(meta), opt);
  const Value number = order.get("invoice_number");
  // The file is named by the invoice number, or by the order id until there is one: kind "Invoice"
  // and number "1042" give "Invoice 1042.pdf".
  const std::string which = number.truthy() ? number.str() : order_id.str();
  return {calc::doc_kind(order) + " " + which + ".pdf", std::move(bytes)};
}

// `mode` is only written into the record for whoever draws it. The open items, the ageing, the
// history and the totals are worked out in every mode.
Map _statement_context(db::Connection& c, const Value& cust, std::string_view mode, Map* request_g) {
  const Value cid = cust.get("customer_id");
  // COALESCE keeps orders with no status: in SQL, NULL <> 'Cancelled' is not true, so the bare
  // comparison would drop them. Orders without a date sort first.
  const auto orders = c.execute(
                           "SELECT * FROM v_order WHERE customer_id = ? AND COALESCE(status, '') <> 'Cancelled' "
                           "ORDER BY COALESCE(order_date, ''), order_id",
                           {cid})
                          .fetchall();
  const auto payments = c.execute(
                             "SELECT * FROM v_payment WHERE customer_id = ? AND COALESCE(order_status, '') <> "
                             "'Cancelled' ORDER BY COALESCE(date, ''), id",
                             {cid})
                            .fetchall();
  const clock::Day today = clock::today_day();
  // Only the first ten characters are read, so a date followed by a time still counts. A missing
  // or unreadable date gives none, and a date still to come gives a negative age.
  auto days_since = [&](const Value& date) -> Value {
    const std::string text = date.is_none() ? std::string() : date.str();
    const auto day = clock::parse_day(text::cut(text, 10));
    if (!day) return Value();
    return Value(clock::days_from_civil(today) - clock::days_from_civil(*day));
  };

  // Open items and their ages.
  static const char* const LABELS[] = {"Current (0\u201330 days)", "31\u201360 days", "61\u201390 days", "Over 90 days",
                                       "Undated"};
  double buckets[5] = {0, 0, 0, 0, 0};
  List open_items;
  for (const auto& r : orders) {
    const Value o = r.to_value();
    const double due = amount(o.get("balance_due"));
    // Half a cent is the limit: a rounding remainder such as 0.004 is not an open item, 0.01 is,
    // and a negative balance is passed over too.
    if (due <= 0.005) continue;
    const Value age = days_since(o.get("order_date"));
    open_items.push_back(Value::tuple({o, age}));
    const int64_t a = age.is_none() ? 0 : age.as_int();
    // The test for no age comes first, because `a` is then a mere 0 and would land in the current
    // bucket. Ages 30, 31, 90 and 91 go to buckets 0, 1, 2 and 3, and a negative age to 0.
    const int b = age.is_none() ? 4 : a <= 30 ? 0 : a <= 60 ? 1 : a <= 90 ? 2 : 3;
    buckets[b] += due;
  }

  // The account's history, then its running balance.
  struct Event {
    Value date;
    Value order;
    std::string kind, what;
    Value charge, credit;
  };
  std::vector<Event> events;
  for (const auto& r : orders) {
    const Value o = r.to_value();
    events.push_back({o.get("order_date"), o.get("order_id"), "order",
                      std::string("Order") + (o.get("status").text_or_empty() == "Refunded" ? " (refunded)" : ""),
                      o.get("order_total"), Value(0)});
  }
  for (const auto& r : payments) {
    const Value p = r.to_value();
    std::string what = "Payment";
    for (const char* k : {"method", "reference"})
      if (p.get(k).truthy()) what += " \u00b7 " + p.get(k).str();
    events.push_back({p.get("date"), p.get("order_id"), "payment", what, Value(0), p.get("amount")});
  }
  const auto refunds = c.execute(
                            "SELECT r.* FROM refunds r JOIN orders o ON o.order_id = r.order_id "
                            "WHERE o.customer_id = ? AND COALESCE(o.status, '') <> 'Cancelled' "
                            "ORDER BY COALESCE(r.date, ''), r.id",
                            {cid})
                           .fetchall();
  for (const auto& r : refunds) {
    const Value f = r.to_value();
    // Only a refund of kind "owed" lowers the balance, so it is entered as a credit.
    if (f.get("kind").text_or_empty() != "owed") continue;
    std::string what = "Taken off what they owe";
    if (f.get("reason").truthy()) what += " \u00b7 " + f.get("reason").str();
    events.push_back({f.get("date"), f.get("order_id"), "refund", what, Value(0), f.get("amount")});
  }
  for (const auto& r : refunds) {
    const Value f = r.to_value();
    // Paid-out or set-aside overpayment is a charge, since it uses up the extra credit its payment
    // left. An order of 100 paid with 120 stands at -20, and an excess of 20 brings it back to 0.
    if (amount(f.get("excess")) != 1) continue;
    events.push_back({f.get("date"), f.get("order_id"), "refund",
                      std::string("Overpayment ") +
                          (f.get("kind").text_or_empty() == "credit" ? "kept as store credit" : "given back"),
                      f.get("amount"), Value(0)});
  }
  // Dates compare as text, with undated events first. On the same date orders come before money,
  // so a sale paid the same day doesn't dip below zero first. The stable sort leaves other ties as
  // they were added: payments, then refunds owed, then overpayments.
  std::stable_sort(events.begin(), events.end(), [&](const Event& a, const Event& b) {
    const std::string da = a.date.text_or_empty(), db = b.date.text_or_empty();
    if (da != db) return da < db;
    return (a.kind == "order") > (b.kind == "order");
  });
  List event_list;
  double balance = 0;
  for (const auto& e : events) {
    // Must run over the sorted events, as each line stores the balance reached so far: an order of
    // 100 and then a payment of 40 give 100 and 60.
    balance += amount(e.charge) - amount(e.credit);
    event_list.push_back(Value(Map{{"date", e.date},
                                   {"order", e.order},
                                   {"kind", e.kind},
                                   {"what", e.what},
                                   {"charge", e.charge},
                                   {"credit", e.credit},
                                   {"balance", balance}}));
  }

  // The day exactly 90 days back is still included. Undated payments are left out, because empty
  // text sorts before any date.
  const std::string since = clock::iso(clock::add_days(today, -90));
  List recent;
  for (const auto& r : payments) {
    const Value p = r.to_value();
    if (p.get("date").text_or_empty() >= since) recent.push_back(p);
  }

  // All the orders count towards the brand, not just the open ones, and it must be settled before
  // branded_meta is read below.
  std::vector<Value> ids;
  for (const auto& r : orders) ids.push_back(r.get("order_id"));
  stores::brand_for(c, ids, request_g);

  List bucket_list;
  // The four dated buckets are listed even at zero; "Undated" appears only when it holds more than
  // half a cent.
  for (int i = 0; i < 5; ++i)
    if (i < 4 || buckets[4] > 0.005) bucket_list.push_back(Value::tuple({Value(LABELS[i]), Value(buckets[i])}));
  // Sums over every order read above, paid ones included. So "due" also takes in the tiny or
  // negative balances that the open items and buckets pass over.
  auto total = [&](const char* col) {
    double s = 0;
    for (const auto& r : orders) s += amount(r.get(col));
    return s;
  };
  Map ctx;
  ctx.set("customer", cust);
  ctx.set("mode", std::string(mode));
  // The record reaches page templates and emails: it carries the seller's
  // details, the theme and the logo settings, never secrets or store keys.
  Map shown_meta;
  // A list of what may pass, so a new meta key stays out unless it is named here. "theme" has to
  // stay, as _statement_pdf takes its accent from this reduced map.
  for (const auto& [k, v] : branded_meta(c, request_g))
    if (text::starts_with(k, "company_") || k == "theme" || text::starts_with(k, "logo_")) shown_meta.set(k, v);
  ctx.set("meta", Value(std::move(shown_meta)));
  ctx.set("today", clock::iso(today));
  ctx.set("open_items", Value(std::move(open_items)));
  ctx.set("buckets", Value(std::move(bucket_list)));
  ctx.set("events", Value(std::move(event_list)));
  ctx.set("recent_payments", Value(std::move(recent)));
  ctx.set("billed", total("order_total"));
  ctx.set("paid", total("amount_paid"));
  ctx.set("due", total("balance_due"));
  ctx.set("refunded", total("refunded"));
  ctx.set("credit", total("overpaid"));
  return ctx;
}

// Makes a customer's name fit for a file name by keeping letters, digits, spaces, hyphens and
// underscores: "North/South Lab #2" becomes "NorthSouth Lab 2". If nothing is left, the customer
// id is used.
std::string _statement_name(const Value& cust) {
  const Value name = cust.get("name");
  std::string kept;
  if (name.truthy()) {
    const std::string s = name.str();
    // next_cp moves `i` on by a whole code point, which is why the loop has no step of its own and
    // accented letters aren't split.
    for (size_t i = 0; i < s.size();) {
      const char32_t cp = text::next_cp(s, i);
      if (text::is_alnum(cp) || cp == ' ' || cp == '-' || cp == '_') text::append_utf8(kept, cp);
    }
    kept = text::strip(kept);
  }
  if (kept.empty()) {
    const Value id = cust.get("customer_id");
    return id.is_none() ? std::string("None") : id.str();
  }
  return kept;
}

DocFile _statement_pdf(db::Connection& c, const Value& cust, std::string_view mode, Map* request_g) {
  const Map ctx = _statement_context(c, cust, mode, request_g);
  // Points into `ctx`, which has to outlive it. Building `ctx` has also settled the brand, so the
  // logo is fetched only afterwards.
  const Map& meta = ctx.find("meta")->as_map();
  docpdf::StatementOptions opt;
  opt.logo = _logo_for_pdf(c, request_g, "statements");
  opt.accent = _doc_accent(meta);
  opt.ruo = page_context::_ruo_line(c);
  std::string bytes = docpdf::statement(Value(ctx), opt);
  // The date comes from the record and not from the clock again, so the file name and the
  // statement agree even when midnight passes between them.
  return {"Statement " + _statement_name(cust) + " " + ctx.get("today").str() + ".pdf", std::move(bytes)};
}

}  // namespace kr::pages
