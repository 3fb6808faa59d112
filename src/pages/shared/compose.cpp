// The compose page and the sending of one document email.
#include "pages/shared/compose.h"

#include <map>

#include "access/access.h"
#include "calc/money/invoice.h"
#include "core/clock.h"
#include "core/crypto.h"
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
#include "site/tables.h"
#include "site/viewer.h"
#include "stores/brand.h"

namespace kr::pages {

namespace {

std::map<std::string, Value, std::less<>> as_values(const Map& m) {
  std::map<std::string, Value, std::less<>> out;
  for (const auto& [k, v] : m) out.emplace(k, v);
  return out;
}

std::string template_text(const mailer::Texts& texts, const std::string& key) {
  for (const auto& [k, v] : texts)
    if (k == key) return v;
  return {};
}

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
  Map ctx = a.ctx;
  ctx.set("message", Value(body));
  ctx.set("logo_src", logo_src ? Value(*logo_src) : Value());
  ctx.set("email_kind", Value(a.kind));
  return req.app().render_template(req, "email_document.html", std::move(ctx));
}

}  // namespace

web::Response _compose(web::Request& req, ComposeArgs a) {
  db::Connection& c = req.conn();
  const bool can_attach = static_cast<bool>(a.pdf) || static_cast<bool>(a.files);
  std::string subject, body, attach_label = "Attach the PDF";
  if (!a.plain && a.tracking.is_map()) {
    // The shipped email comes worded already, as plain text.
    a.plain = PlainText{a.tracking.get("subject").is_none() ? std::string() : a.tracking.get("subject").str(),
                        a.tracking.get("body").is_none() ? std::string() : a.tracking.get("body").str(), ""};
  }
  if (a.plain) {
    subject = a.plain->subject;
    body = text::strip(a.plain->body);
    if (!a.plain->attach_label.empty()) attach_label = a.plain->attach_label;
  } else {
    const mailer::Texts texts = mailer::templates(c);
    const auto values = as_values(a.values);
    subject = mailer::fill(template_text(texts, a.kind + "_subject"), values);
    body = mailer::fill(template_text(texts, a.kind + "_body"), values);
  }
  const bool attach_default = a.files ? true : calc::invoice_settings(c).attach_pdf;

  Map form{{"to", Value(a.to_default)},
           {"cc", Value("")},
           {"subject", Value(subject)},
           {"body", Value(body)},
           {"attach_pdf", Value(attach_default)}};

  const bool logo_on = site::_logo_on(c, "emails");
  const std::optional<page_context::DocLogo> logo = logo_on ? page_context::_doc_logo_inline(c, &req.g) : std::nullopt;

  auto page = [&]() {
    Map ctx;
    ctx.set("kind", Value(a.kind));
    ctx.set("form", Value(form));
    ctx.set("ready", Value(mailer::is_ready(c)));
    ctx.set("back", Value(a.back));
    std::string back_label = "Back";
    if (a.order_id) {
      back_label = *a.order_id;
    } else if (a.customer_id) {
      const Value name =
          c.execute("SELECT name FROM customers WHERE customer_id = ?", {Value(*a.customer_id)}).scalar();
      back_label = name.is_none() ? std::string("Customer") : name.str();
    }
    ctx.set("back_label", Value(back_label));
    ctx.set("can_attach", Value(can_attach));
    ctx.set("attach_label", Value(attach_label));
    Value preview;
    if (a.kind != "tracking" && !a.plain) {
      std::optional<std::string> src;
      if (logo) src = "data:" + logo->mime + ";base64," + crypto::b64encode(logo->bytes);
      preview = Value(Markup{draw_document(req, a, form.get("body").str(), src)});
    }
    ctx.set("preview", preview);
    ctx.set("tracking", a.tracking);
    ctx.set("settings", Value(settings_map(c)));
    List history;
    const auto rows = a.order_id ? c.execute("SELECT * FROM email_log WHERE order_id = ? ORDER BY id DESC LIMIT 10",
                                             {Value(*a.order_id)})
                                       .fetchall()
                                 : c.execute(
                                        "SELECT * FROM email_log WHERE customer_id = ? AND kind = 'statement' "
                                        "ORDER BY id DESC LIMIT 10",
                                        {a.customer_id ? Value(*a.customer_id) : Value()})
                                       .fetchall();
    for (const auto& r : rows) history.push_back(r.to_value());
    ctx.set("history", Value(std::move(history)));
    return req.app().render(req, "email_compose.html", std::move(ctx));
  };

  if (req.method != "POST") return page();

  const web::MultiDict& f = req.form();
  const std::string to_text = text::strip(f.value("to"));
  const std::string cc_text = text::strip(f.value("cc"));
  subject = text::strip(f.value("subject"));
  body = text::strip(text::replace(f.value("body"), "\r\n", "\n"));
  const bool attach = f.value("attach_pdf") == "1";
  form = Map{{"to", Value(to_text)},
             {"cc", Value(cc_text)},
             {"subject", Value(subject)},
             {"body", Value(body)},
             {"attach_pdf", Value(attach)}};
  auto [to, bad_to] = mailer::addresses(to_text);
  auto [cc, bad_cc] = mailer::addresses(cc_text);
  std::vector<std::string> bad = bad_to;
  bad.insert(bad.end(), bad_cc.begin(), bad_cc.end());
  std::optional<std::string> problem;
  if (!mailer::is_ready(c))
    problem = NOT_SET_UP;
  else if (to.empty())
    problem = NO_TO;
  else if (!bad.empty())
    problem = BAD_ADDRESSES + text::join(bad, ", ");
  else if (subject.empty())
    problem = NO_SUBJECT;
  if (problem) {
    web::flash(req, *problem, "error");
    return page();
  }

  std::vector<std::string> everyone = to;
  everyone.insert(everyone.end(), cc.begin(), cc.end());
  const std::string who_to = text::join(everyone, ", ");
  try {
    mailer::SendRequest s;
    s.to = to;
    s.cc = cc;
    s.subject = subject;
    s.text = body;
    if (a.text_summary && !a.text_summary->empty()) s.text += "\n" + *a.text_summary;
    if (a.kind != "tracking" && !a.plain) {
      const std::string doc = draw_document(
          req, a, body, logo ? std::optional<std::string>(std::string("cid:") + logo->cid) : std::nullopt);
      s.html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n" + doc + "\n</body></html>\n";
      if (logo) s.inline_images.push_back({logo->cid, logo->mime, logo->bytes});
    }
    if (attach) {
      if (a.pdf) {
        DocFile doc = a.pdf();
        s.attachments.push_back({std::move(doc.name), "application/pdf", std::move(doc.bytes)});
      }
      if (a.files)
        for (auto& part : a.files()) s.attachments.push_back(std::move(part));
    }
    const stores::Sender sender = stores::brand_sender(c, &req.g);
    if (sender.name) s.from_name = sender.name;
    if (sender.reply_to) s.reply_to = sender.reply_to;
    mailer::send(c, s);
  } catch (const mailer::EmailError& e) {
    mailer::log(c, a.kind, everyone, subject, false, std::string(e.what()), a.order_id, a.customer_id,
                sender_user(req));
    c.commit();
    web::flash(req, NOT_SENT + std::string(e.what()), "error");
    return page();
  }
  mailer::log(c, a.kind, everyone, subject, true, std::nullopt, a.order_id, a.customer_id, sender_user(req));
  if (!a.tracking.is_none() && a.order_id) orders::mark_tracking_emailed(c, *a.order_id);
  if (attach && a.on_sent) a.on_sent(everyone);
  c.commit();
  web::flash(req, "Sent to " + who_to + ".", "ok");
  return web::Response::redirect(a.back);
}

StatementEmail _statement_email(db::Connection& c, const Value& cust, Map* request_g) {
  StatementEmail out;
  out.record = _statement_context(c, cust, "open", request_g);
  out.record.set("kind", Value("statement"));
  const std::string name = cust.get("name").is_none() ? std::string() : text::strip(cust.get("name").str());
  const std::vector<std::string> words = text::split(name);
  const Map& meta = out.record.find("meta")->as_map();
  const Value company = meta.get("company_name");
  out.values = Map{{"first_name", Value(words.empty() ? std::string("there") : words.front())},
                   {"name", Value(name.empty() ? std::string("there") : name)},
                   {"balance", Value(helpers::_money(out.record.get("due")))},
                   {"company", Value(company.truthy() ? company.str() : std::string(paths::APP_NAME))}};
  auto plain_date = [](const Value& v) { return text::replace(helpers::f_date(v).str(), "\u00a0", " "); };
  std::vector<std::string> lines{"", "Statement as of " + plain_date(out.record.get("today"))};
  for (const auto& item : out.record.get("open_items").as_list()) {
    const Value row = item.as_list().at(0);
    const Value number = row.get("invoice_number");
    std::string line = "  " + (number.truthy() ? number.str() : row.get("order_id").str()) + "  " +
                       plain_date(row.get("order_date")) + "  balance " + helpers::_money(row.get("balance_due"));
    if (row.get("due_date").truthy()) line += "  due " + plain_date(row.get("due_date"));
    lines.push_back(std::move(line));
  }
  lines.push_back("Balance due: " + helpers::_money(out.record.get("due")));
  lines.push_back("For Research Use Only. Not for human consumption.");
  out.summary = text::join(lines, "\n");
  return out;
}

}  // namespace kr::pages
