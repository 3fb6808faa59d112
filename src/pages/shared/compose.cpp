// The compose page and the sending of one document email.
#include "pages/shared/compose.h"

#include <algorithm>
#include <map>

#include "access/access.h"
#include "calc/money/invoice.h"
#include "core/clock.h"
#include "core/text.h"
#include "documents/mailer/account.h"
#include "documents/mailer/send.h"
#include "documents/mailer/wording.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/after.h"
#include "page_context/context.h"
#include "page_context/doc_logo.h"
#include "paths/paths.h"
#include "shipping/shipping.h"
#include "site/effects.h"
#include "site/tables.h"
#include "site/viewer.h"
#include "stores/brand.h"

namespace kr::pages {

namespace {

// Copies the record's values into the ordered map that mailer::fill is given to replace the
// wording's placeholders.
std::map<std::string, Value, std::less<>> as_values(const Map& m) {
  std::map<std::string, Value, std::less<>> out;
  for (const auto& [k, v] : m) out.emplace(k, v);
  return out;
}

// Looks the key up by walking the pairs. A key that isn't there gives empty text, so a kind
// without wording of its own opens with a blank subject or body to type in, not with an error.
std::string template_text(const mailer::Texts& texts, const std::string& key) {
  for (const auto& [k, v] : texts)
    if (k == key) return v;
  return {};
}

// The mail account as the compose page may show it: has_password says whether a password is
// stored, and the password itself is not among the values.
Map settings_map(db::Connection& c) {
  const mailer::MailSettings s = mailer::settings(c);
  return Map{{"host", Value(s.host)},
             {"port", Value(s.port)},
             {"security", Value(s.security)},
             {"username", Value(s.username)},
             {"from_name", Value(s.from_name)},
             {"from_addr", Value(s.from_addr)},
             {"bcc_me", Value(s.bcc_me)},
             {"has_password", Value(s.has_password)},
             {"env", Value(s.env)}};
}

// The user name the log records: none for nobody and for the implicit owner.
std::optional<std::string> sender_user(const web::Request& req) {
  const access::User* me = site::viewer_of(req).person;
  if (!me || me->implicit || !me->username || me->username->empty()) return std::nullopt;
  return me->username;
}

// The document under the text, drawn from the record with the message.
std::string draw_document(web::Request& req, const ComposeArgs& a, const std::string& body,
                          const std::optional<std::string>& logo_src) {
  // Works on a copy because one request may draw the document twice: once for the mail, and again
  // as the preview when the send fails. Each drawing sets its own message and logo address, and
  // logo_src is set to none when there is no logo.
  Map ctx = a.ctx;
  ctx.set("message", Value(body));
  ctx.set("logo_src", logo_src ? Value(*logo_src) : Value());
  ctx.set("email_kind", Value(a.kind));
  return req.app().render_template(req, "email_document.html", std::move(ctx));
}

std::string text_of(const Value& record, const char* key) {
  return record.is_map() ? record.get(key).text_or_empty() : std::string();
}

}  // namespace

// The document is put in as it stands, without escaping, so it has to be HTML that is drawn
// already.
std::string _html_part(const std::string& document) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0\">" + document +
         "</body></html>";
}

// Works out the first wording, then either shows the page (any method but POST) or checks, sends,
// logs and commits. Every path that sends nothing ends in page(), apart from a repeated form,
// which is answered by the claim. The path that sent ends in a redirect, so reloading the next
// page doesn't post the form again.
web::Response _compose(web::Request& req, ComposeArgs a) {
  db::Connection& c = req.conn();
  const bool ready = mailer::is_ready(c);
  // The shipped email and the lab results come worded already and go as
  // plain text: no document, no preview.
  const bool plain_text = a.tracking.is_map() || a.plain.has_value();
  // Only asks whether a maker was handed in. Neither is called here, so showing the page makes no
  // document.
  const bool can_attach = static_cast<bool>(a.pdf) || static_cast<bool>(a.files);
  std::string subject, body;
  // The tracking email wins over ready plain wording, and both win over the Settings texts. With
  // kind "statement" and neither of them given, the texts looked up are "statement_subject" and
  // "statement_body".
  if (a.tracking.is_map()) {
    subject = text_of(a.tracking, "subject");
    body = text::strip(text_of(a.tracking, "body"));
  } else if (a.plain) {
    subject = a.plain->subject;
    body = text::strip(a.plain->body);
  } else {
    const mailer::Texts texts = mailer::templates(c);
    const auto values = as_values(a.values);
    subject = mailer::fill(template_text(texts, a.kind + "_subject"), values);
    body = mailer::fill(template_text(texts, a.kind + "_body"), values);
  }
  // Ready files start ticked. Otherwise the box follows the invoice setting, for the other kinds
  // of email too.
  const bool attach_default = a.files ? true : calc::invoice_settings(c).attach_pdf;

  Map form{{"to", Value(a.to_default)},
           {"cc", Value("")},
           {"subject", Value(subject)},
           {"body", Value(body)},
           {"attach_pdf", Value(attach_default)}};

  // Captures by reference: it draws whatever `form` holds when it is called. That is the default
  // wording on a GET, and what was typed once the POST branch has replaced `form`.
  auto page = [&]() {
    Map ctx;
    ctx.set("kind", Value(a.kind));
    ctx.set("form", Value(form));
    ctx.set("ready", Value(ready));
    ctx.set("back", Value(a.back));
    // The order's id is preferred to the customer's name as the label, and "Customer" stands in
    // when the customer's row isn't found.
    std::string back_label = "Back";
    if (a.order_id) {
      back_label = *a.order_id;
    } else if (a.customer_id) {
      const auto row = orders::customer_basics(c, Value(*a.customer_id));
      back_label = row ? row->get("name").text_or_empty() : std::string("Customer");
    }
    ctx.set("back_label", Value(back_label));
    ctx.set("can_attach", Value(can_attach));
    ctx.set("attach_label", a.plain && !a.plain->attach_label.empty() ? Value(a.plain->attach_label) : Value());
    Value preview;
    if (!plain_text) {
      // A browser loads the preview's logo from a URL, while the sent mail refers to an image it
      // carries itself. That is why the logo is looked up differently here and at sending.
      const std::optional<std::string> src =
          site::_logo_on(c, "emails") ? page_context::_doc_logo_url_for_preview(req) : std::nullopt;
      preview = Value(Markup{draw_document(req, a, form.get("body").str(), src)});
    }
    ctx.set("preview", preview);
    ctx.set("tracking", Value(plain_text));
    // The shipped email can also be opened in the person's own mail program.
    ctx.set("mailto", a.tracking.is_map() ? a.tracking.get("mailto") : Value());
    ctx.set("settings", Value(settings_map(c)));
    // Read while the page is drawn, so a failed send's row, logged and committed just before, is
    // already stored by then.
    ctx.set("history", Value(mailer::history(c, a.order_id, a.customer_id)));
    return req.app().render(req, "email_compose.html", std::move(ctx));
  };

  if (req.method != "POST") return page();

  // A second sending of the same form (a double click) sends nothing again.
  if (auto again = site::once_claim(req)) return *again;
  // From here `subject` and `body` hold what was posted and no longer the default wording.
  const web::MultiDict& f = req.form();
  const std::string to_text = text::strip(f.value("to"));
  const std::string cc_text = text::strip(f.value("cc"));
  subject = text::strip(f.value("subject"));
  // Browsers post a text box's line ends as CRLF. They become plain newlines before the text is
  // shown again, drawn or sent.
  body = text::strip(text::replace(f.value("body"), "\r\n", "\n"));
  const bool attach = f.value("attach_pdf") == "1";
  // Replaced before the checks, so that a refused form comes back with the typed text and the box
  // as it was left.
  form = Map{{"to", Value(to_text)},
             {"cc", Value(cc_text)},
             {"subject", Value(subject)},
             {"body", Value(body)},
             {"attach_pdf", Value(attach)}};
  auto [to, bad_to] = mailer::addresses(to_text);
  auto [cc, bad_cc] = mailer::addresses(cc_text);
  std::vector<std::string> bad = bad_to;
  bad.insert(bad.end(), bad_cc.begin(), bad_cc.end());
  // The first problem found is the only one told: with no account set up and an empty subject,
  // only NOT_SET_UP is flashed. Malformed To and Cc addresses are named together, To first.
  std::optional<std::string> problem;
  if (!ready)
    problem = NOT_SET_UP;
  else if (to.empty())
    problem = NO_TO;
  else if (!bad.empty())
    problem = BAD_ADDRESSES + text::join(bad, ", ");
  else if (subject.empty())
    problem = NO_SUBJECT;
  if (problem) {
    // Nothing happened: the code is free for the corrected form.
    site::once_release(req);
    req.refused = true;
    web::flash(req, *problem, "error");
    return page();
  }

  // To then Cc, the order that the log row, on_sent and the messages all use. An address typed in
  // both boxes stands here twice.
  std::vector<std::string> everyone = to;
  everyone.insert(everyone.end(), cc.begin(), cc.end());
  const std::optional<std::string> who = sender_user(req);
  std::vector<std::string> refused;
  // Making the document and the attachments is inside the try as well, but only an EmailError
  // becomes a logged failure. Any other exception passes on to the caller.
  try {
    mailer::SendRequest s;
    s.to = to;
    s.cc = cc;
    s.subject = subject;
    s.text = body;
    // The summary joins the plain-text part only. The HTML part is drawn from `body` without it,
    // since the document there shows the figures.
    if (a.text_summary) s.text += "\n" + *a.text_summary;
    if (!plain_text) {
      const std::optional<page_context::DocLogo> logo =
          site::_logo_on(c, "emails") ? page_context::_doc_logo_inline(c, &req.g) : std::nullopt;
      // The "cid:" address in the HTML and the inline image's cid must be the same text, or the
      // mail program can't match the picture to its place. Without a logo both are left out.
      s.html = _html_part(draw_document(
          req, a, body, logo ? std::optional<std::string>(std::string("cid:") + logo->cid) : std::nullopt));
      if (logo) s.inline_images.push_back({logo->cid, logo->mime, logo->bytes});
    }
    // The document is made only now, for a send that passed every check.
    if (attach && a.files) {
      // Files take the place of the PDF when both are given, and an unticked box makes neither.
      s.attachments = a.files();
    } else if (attach && a.pdf) {
      DocFile doc = a.pdf();
      s.attachments.push_back({std::move(doc.name), "application/pdf", std::move(doc.bytes)});
    }
    const stores::Sender sender = stores::brand_sender(c, &req.g);
    if (sender.name) s.from_name = sender.name;
    // A store's reply address goes into a header: only a plain address.
    if (sender.reply_to && mailer::is_address(*sender.reply_to)) s.reply_to = sender.reply_to;
    refused = mailer::send(c, s);
  } catch (const mailer::EmailError& e) {
    // The failure is committed here because this path never reaches once_done, which commits on
    // the path that sent.
    mailer::log(c, a.kind, everyone, subject, false, std::string(e.what()), a.order_id, a.customer_id, who);
    c.commit();
    // It didn't go: the same form may be sent again.
    req.refused = true;
    web::flash(req, NOT_SENT + std::string(e.what()), "error");
    return page();
  }
  // Logged as sent even when some addresses were refused; their names then go into the row's error
  // text, which is none when all were taken.
  mailer::log(c, a.kind, everyone, subject, true,
              refused.empty() ? std::nullopt : std::optional(mailer::refused_text(refused)), a.order_id, a.customer_id,
              who);
  if (a.tracking.is_map() && a.order_id) shipping::mark_tracking_emailed(c, *a.order_id);
  // Its writes join the log row and the tracking stamp in the transaction that once_done commits
  // next, so it must not commit by itself.
  if (attach && a.on_sent) a.on_sent(everyone);
  site::once_done(req, a.back);
  if (refused.empty()) {
    web::flash(req, "Sent to " + text::join(everyone, ", ") + ".", "ok");
  } else {
    std::vector<std::string> went;
    // Keeps the order of `everyone`. With To "a", Cc "b" and "b" refused, the message says it was
    // sent to "a" and that the server refused "b".
    for (const auto& addr : everyone)
      if (std::find(refused.begin(), refused.end(), addr) == refused.end()) went.push_back(addr);
    web::flash(req,
               "Sent to " + text::join(went, ", ") + ". The mail server refused " + text::join(refused, ", ") +
                   ", so it didn't go there.",
               "warn");
  }
  return web::Response::redirect(a.back);
}

StatementEmail _statement_email(db::Connection& c, const Value& cust, Map* request_g) {
  StatementEmail out;
  out.record = _statement_context(c, cust, "open", request_g);
  out.record.set("kind", Value("statement"));
  const auto [first, whole] = mailer::_first_name(cust.get("name").text_or_empty());
  // A reference into out.record, so the "kind" entry is set before it is taken and the record
  // isn't changed while it is in use.
  const Map& meta = out.record.find("meta")->as_map();
  const Value company = meta.get("company_name");
  out.values = Map{{"first_name", Value(first)},
                   {"name", Value(whole)},
                   {"balance", Value(helpers::_money(out.record.get("due")))},
                   {"company", Value(company.truthy() ? company.str() : std::string(paths::APP_NAME))}};
  // Swaps the no-break spaces of a formatted date for ordinary ones, as this text goes into a
  // plain-text mail.
  auto plain_date = [](const Value& v) { return text::replace(helpers::f_date(v).str(), "\u00a0", " "); };
  // The empty first line is deliberate: _compose adds one newline before the summary, and together
  // they leave a blank line under the message.
  std::vector<std::string> lines{"", "Statement as of " + plain_date(out.record.get("today"))};
  for (const auto& item : out.record.get("open_items").as_list()) {
    // Each open item is a pair of the order's row and its age in days; only the row is needed
    // here.
    const Value row = item.as_list().at(0);
    const Value number = row.get("invoice_number");
    std::string line = "  " + (number.truthy() ? number.str() : row.get("order_id").str()) + "  " +
                       plain_date(row.get("order_date")) + "  balance " + helpers::_money(row.get("balance_due"));
    if (row.get("due_date").truthy()) line += "  due " + plain_date(row.get("due_date"));
    lines.push_back(std::move(line));
  }
  // The record's own total over all the orders, not a sum of the lines above, which leave out
  // balances of half a cent or less.
  lines.push_back("Balance due: " + helpers::_money(out.record.get("due")));
  lines.push_back("For Research Use Only. Not for human consumption.");
  out.summary = text::join(lines, "\n");
  return out;
}

}  // namespace kr::pages
