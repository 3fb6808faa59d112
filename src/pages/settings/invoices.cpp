// The Invoices tab's forms (numbering and terms, the research-use line on
// documents) and how shipping counts in profit.
#include <string>

#include "calc/base/vocab.h"
#include "calc/money/invoice.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "pages/settings/routes.h"
#include "pages/settings/tabs.h"
#include "slips/slips.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

namespace {

// The longest prefix accepted; the refusal in settings_invoices states the same 12 in words, so
// change both together.
constexpr size_t PREFIX_MOST = 12;

// An empty prefix passes, giving plain numbers. "INV-" passes too, while "INV 1" fails because of
// the space inside it.
bool prefix_ok(const std::string& prefix) {
  if (text::length(prefix) > PREFIX_MOST) return false;
  for (char32_t c : text::to_u32(prefix))
    if (!text::is_alnum(c) && c != U'-' && c != U'_' && c != U'/' && c != U'#' && c != U'.') return false;
  return true;
}

// A whole number as typed; `too_big` for one past 64 bits, which reads as a
// number out of range rather than as no number at all.
struct Whole {
  std::optional<int64_t> value;
  bool too_big = false;
};
// Leaves three cases for the caller: a value, no value with too_big set, or neither when the text
// isn't a whole number.
Whole whole(const std::string& typed) {
  Whole w;
  w.value = num::parse_int(typed, &w.too_big);
  return w;
}

}  // namespace

Response settings_invoices(Request& req) {
  const web::MultiDict& form = req.form();
  db::Connection& c = req.conn();
  const std::string prefix = text::strip(form.value("invoice_prefix"));
  if (!prefix_ok(prefix))
    return _refuse(req, "Keep the prefix to 12 letters, numbers or - _ / # . (for example INV-).", "invoices");
  const Whole next = whole(text::strip(form.value("invoice_next")));
  const std::string terms_text = text::strip(form.value("invoice_terms"));
  // Blank terms mean 0 days and skip the parser, so leaving the box empty isn't an error.
  const Whole terms = terms_text.empty() ? Whole{int64_t{0}, false} : whole(terms_text);
  // Catches only text that is no number at all, such as "abc". A run of twenty nines sets too_big,
  // passes here and gets the range message below.
  if ((!next.value && !next.too_big) || (!terms.value && !terms.too_big))
    return _refuse(req, "The next number and the terms need to be whole numbers.", "invoices");
  // The order matters. The too_big tests come first, and with the check above they guarantee that
  // both values exist before they are dereferenced. The limits themselves are accepted: 1 and
  // 99999999 for the number, 0 and 365 for the terms.
  if (next.too_big || terms.too_big || *next.value < 1 || *next.value > 99999999 || *terms.value < 0 ||
      *terms.value > 365)
    return _refuse(req, "The next number must be 1 or more, and terms between 0 and 365 days.", "invoices");
  calc::save_invoice_settings(c, {prefix, *next.value, *terms.value, form.value("invoice_pdf") == "1"});
  c.commit();
  // Joined without padding: "INV-" and 42 give "INV-42".
  const std::string number = prefix + std::to_string(*next.value);
  std::string message = "Invoice settings saved. The next invoice will be " + number + ".";
  // A taken number is no reason to refuse. The setting is already committed, and only the message
  // changes.
  if (calc::invoice_number_taken(c, number)) message += " (That number is taken, so the next free one is used.)";
  web::flash(req, message, "ok");
  return Response::redirect(_settings(req.app(), "invoices"));
}

Response settings_ruo_line(Request& req) {
  const web::MultiDict& form = req.form();
  db::Connection& c = req.conn();
  // The line lives in the packing slip template, so the whole template is loaded, changed and
  // saved back to keep its other settings.
  Map tpl = slips::load(c);
  const bool on = form.value("show_ruo") == "1";
  tpl.set("show_ruo", Value(on));
  // An empty box keeps the wording there was.
  const std::string wording = text::cut(text::strip(form.value("ruo_text")), 300);
  if (!wording.empty()) tpl.set("ruo_text", Value(wording));
  slips::save(c, tpl);
  c.commit();
  web::flash(req,
             std::string("The research-use line is ") + (on ? "printed" : "off") +
                 " on invoices, statements, emails and packing slips.",
             "ok");
  // The form can name the page to return to, but it is followed only if web::local accepts it;
  // otherwise the Invoices tab opens.
  const auto next = web::local(req, form.value("next"));
  return Response::redirect(next ? *next : req.app().url_for("settings_page", {{"tab", Value("invoices")}}));
}

Response settings_profit_shipping(Request& req) {
  const std::string choice = req.form().value("profit_shipping");
  bool known = false;
  // The posted text must equal one of the known keys before it is stored, so the calculations that
  // read this setting never meet a made-up value from this form.
  for (const auto& p : calc::PROFIT_SHIPPING) known = known || p.key == choice;
  if (!known) return _refuse(req, "Pick one of the two choices.", "shipping");
  db::Connection& c = req.conn();
  db::set_meta(c, "profit_shipping", Value(choice));
  c.commit();
  web::flash(req,
             std::string("Gross profit now counts ") +
                 (choice == "include" ? "shipping charged, less label postage" : "product sales only") + ".",
             "ok");
  return Response::redirect(_settings(req.app(), "shipping"));
}

}  // namespace kr::pages::routes_settings
