// The emails about one order: its invoice, the shipped email and its lab
// results, each handed to the compose page (compose.h).
#include <memory>

#include "calc/stock/coa.h"
#include "coa_share/coa_share.h"
#include "core/text.h"
#include "custom_coa/for_order.h"
#include "custom_coa/sent.h"
#include "db/db.h"
#include "orders/after.h"
#include "orders/orders.h"
#include "pages/orders/internal/common.h"
#include "pages/orders/invoice_email.h"
#include "pages/orders/routes.h"
#include "pages/shared/compose.h"
#include "pages/shared/documents.h"
#include "shipping/shipping.h"
#include "stores/brand.h"

namespace kr::pages::routes_orders {

using internal::order_page;
using web::Request;
using web::Response;

namespace {

// Answers 404 for an unknown order, so the callers can use the row without checking it.
Value v_order(db::Connection& c, const std::string& order_id) {
  auto row = orders::order_view(c, order_id);
  if (!row) throw web::HttpError(404);
  return *row;
}

// None when the order has no customer or the customer's record is gone. The callers read it
// through field(), which takes a none row.
Value customer_row(db::Connection& c, const Value& order) {
  if (!order.get("customer_id").truthy()) return Value();
  return orders::customer_record(c, order.get("customer_id")).value_or(Value());
}

// A field of a row that may be none.
Value field(const Value& row, const char* key) { return row.is_none() ? Value() : row.get(key); }

// Turns none and empty values into nullopt, so a blank name or a missing customer id is passed on
// as absent and not as empty text.
std::optional<std::string> some(const Value& v) {
  return v.truthy() ? std::optional<std::string>(v.str()) : std::nullopt;
}

// Gives "1 file", but "0 files" and "2 files".
std::string plural(size_t n, const std::string& one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

}  // namespace

Response order_email(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  if (!orders::order_exists(c, order_id)) throw web::HttpError(404);
  // Uses _issue, where the printable document uses _issued_or_shown. Everything after this works
  // from the record it returns, not from a fresh read of the order.
  const auto issued = _issue(req, order_id);
  if (!issued) throw web::HttpError(404);
  const Value order = *issued;
  InvoiceEmail mail = _invoice_email(c, order, &req.g);
  ComposeArgs a;
  a.kind = "invoice";
  // The address has to be read before the next line moves the record out of `mail`.
  a.to_default = field(mail.record.get("customer"), "email").text_or_empty();
  a.ctx = std::move(mail.record);
  a.values = std::move(mail.values);
  a.text_summary = std::move(mail.summary);
  a.back = order_page(req, order.get("order_id"));
  a.order_id = order.get("order_id").str();
  a.customer_id = some(order.get("customer_id"));
  // Called by the compose code when it wants the PDF. It keeps its own copy of the order but only
  // references to the connection and the request, so it must not outlive this request.
  a.pdf = [&c, &req, order] { return _invoice_pdf(c, order, &req.g); };
  return _compose(req, std::move(a));
}

Response order_email_tracking(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  const Value order = v_order(c, order_id);
  const Value oid = order.get("order_id");
  const Value customer = customer_row(c, order);
  // Brand first, then its meta, as for the printed document, because the email's text is built
  // from that meta.
  stores::brand_for(c, {oid}, &req.g);
  const Map meta = stores::brand_meta(c, orders::settings_now(c), &req.g);
  // Without the lines handed over, the email reads them itself and makes
  // the order's lab-results key when it has none.
  const Map tracking = shipping::tracking_email(c, order, customer, meta);
  c.commit();  // a lab-results key made for the email stays
  ComposeArgs a;
  a.kind = "tracking";
  a.to_default = tracking.get("to").text_or_empty();
  a.back = order_page(req, oid);
  a.order_id = oid.str();
  a.customer_id = some(order.get("customer_id"));
  a.tracking = Value(tracking);
  return _compose(req, std::move(a));
}

// Runs for showing the page and for sending. The warnings about doubtful lots and oversized files
// are given only when the page is shown, so a send doesn't repeat them.
Response order_email_coas(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  const Value order = v_order(c, order_id);
  const Value oid = order.get("order_id");
  const std::string back = order_page(req, oid);
  stores::brand_for(c, {oid}, &req.g);
  const List groups = coa_share::order_groups(c, oid);
  const List custom = custom_coa::for_order(c, oid);
  const int64_t published = coa_share::shared_count(groups);
  // Either kind is enough to go on: an order with no published COA but with a custom one can still
  // be emailed.
  if (published == 0 && custom.empty()) {
    web::flash(req, "No published COAs for the batches in " + oid.str() + " yet: tick Publish on each lot's COA first.",
               "warn");
    return Response::redirect(back);
  }
  const Value customer = customer_row(c, order);
  if (req.method != "POST") {
    std::vector<std::string> lots;
    for (const auto& g : groups) lots.push_back(g.get("lot_id").str());
    for (const auto& [lot, why] : calc::coa_trouble(c, lots))
      web::flash(req,
                 "Lot " + lot + "'s COA " + why +
                     ": its published COA may no longer be right to send. Check the lot "
                     "first.",
                 "error");
  }
  // Has to come before the email text, which contains the link.
  const auto link = coa_share::page_url(c, oid.str());
  c.commit();  // a key made for the link stays
  Map company_meta{{"company_name", db::get_meta(c, "company_name")}};
  company_meta = stores::brand_meta(c, std::move(company_meta), &req.g);
  // The customer's and the company's names are passed as absent when blank, never as empty text.
  auto [subject, body] = coa_share::email_text(c, groups, some(field(customer, "name")), link, custom,
                                               some(company_meta.get("company_name")));
  // Counted as they will go: what the one size budget leaves out (by the
  // stored sizes) is not among them, and the page names it.
  const coa_share::Fit fit = coa_share::email_fits(groups, custom);
  if (req.method != "POST" && !fit.left_out.empty())
    web::flash(req,
               "Too large to attach with the rest (20 MB in all), so left out: " + text::join(fit.left_out, ", ") + ".",
               "warn");
  // With three files going the label reads "Attach the COA files (3)", or "(3, with their custom
  // COA)" when the order has custom ones.
  const std::string label =
      "Attach the COA files (" + std::to_string(fit.going) + (custom.empty() ? "" : ", with their custom COA") + ")";

  // What the attaching found, for the stamp and the warning after the send.
  struct Attached {
    std::vector<int64_t> custom_sent;
    std::vector<std::string> left_out;
  };
  // Shared by the two callbacks below: `files` fills it while attaching and `on_sent` reads it
  // after the send. The shared pointer keeps it alive for as long as either callback exists.
  auto found = std::make_shared<Attached>();
  ComposeArgs a;
  a.kind = "coas";
  a.to_default = field(customer, "email").text_or_empty();
  a.back = back;
  a.order_id = oid.str();
  a.customer_id = some(order.get("customer_id"));
  a.plain = PlainText{subject, body, label};
  // The lists are copied in, so the callback doesn't depend on this function's locals. It appends
  // to left_out and never clears it, so it is meant to run once per send.
  a.files = [groups, custom, found] {
    coa_share::Attachments shared = coa_share::attachments(groups);
    // Published COAs are attached first and the custom ones get the room that is left, so under a
    // tight limit it is the custom COAs that drop out.
    coa_share::CustomAttachments own = coa_share::custom_attachments(custom, shared.room);
    std::vector<mailer::Part> parts = std::move(shared.parts);
    for (auto& p : own.parts) parts.push_back(std::move(p));
    // Only the ids reported as sent are kept; those too big or missing go into the list for the
    // warning instead.
    found->custom_sent = std::move(own.sent_ids);
    for (const auto& n : shared.too_big) found->left_out.push_back(n + " (over the 20 MB limit)");
    for (const auto& n : shared.unreadable) found->left_out.push_back(n + " (couldn't be read)");
    for (const auto& n : own.too_big) found->left_out.push_back("Custom COA " + n + " (over the 20 MB limit)");
    for (const auto& n : own.missing) found->left_out.push_back("Custom COA " + n + " (file missing)");
    return parts;
  };
  // Only the custom COAs whose files went are stamped as sent.
  a.on_sent = [&req, &c, found](const std::vector<std::string>& to) {
    // If `files` was not called, both lists are still empty: no id is handed over for stamping and
    // no warning is shown.
    custom_coa::mark_sent(c, found->custom_sent, to);
    if (!found->left_out.empty())
      web::flash(
          req,
          "Not attached (" + plural(found->left_out.size(), "file") + "): " + text::join(found->left_out, "; ") + ".",
          "warn");
  };
  return _compose(req, std::move(a));
}

}  // namespace kr::pages::routes_orders
