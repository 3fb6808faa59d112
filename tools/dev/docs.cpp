// kestrum-dev docs: the invoice and statement PDFs as the downloads send them.
//
//   docs invoice DB ORDER_ID OUT.pdf                    the order's document
//   docs statement DB CUSTOMER_ID [--mode M] OUT.pdf    the customer's statement
//   docs record DB CUSTOMER_ID [--mode M] [--today YYYY-MM-DD]
//                                    the statement record as JSON, for that day
//   docs invoice-email DB ORDER_ID OUT.html
//   docs statement-email DB CUSTOMER_ID OUT.html
//                                    the email's subject, message, placeholder
//                                    values and text summary as JSON; OUT.html
//                                    the HTML part as it would be sent
//
// The logo comes from the branding folder of the database's own folder.
// Writes OUT.pdf and prints the download's file name; nothing is numbered.
// An error prints its text and exits 1.
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>

#include "app/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "db/db.h"
#include "dev.h"
#include "documents/mailer/wording.h"
#include "files/files.h"
#include "fixtures.h"
#include "page_context/doc_logo.h"
#include "pages/orders/invoice_email.h"
#include "pages/shared/compose.h"
#include "pages/shared/documents.h"
#include "paths/paths.h"
#include "site/tables.h"

namespace docs_verbs {

namespace {

using kr::Value;
namespace fs = std::filesystem;

// Noon of a local day, to pin the clock to.
kr::clock::TimePoint local_noon(const kr::clock::Day& d) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// The invoice or statement email of a record, as its compose page fills it.
int email(const std::vector<std::string>& a) {
  kr::files::UseRoots roots(kr::files::Roots::in_data_folder(fs::absolute(a[1]).parent_path()));
  kr::paths::load();
  auto app = kr::app::make_app();
  auto conn = kr::db::connect(a[1]);
  const bool invoice = a[0] == "invoice-email";
  kr::Map ctx, values;
  std::string summary;
  if (invoice) {
    auto order = conn->execute("SELECT * FROM v_order WHERE order_id = ?", {Value(a[2])}).fetchone();
    if (!order) throw kr::Error("no order " + a[2]);
    kr::pages::InvoiceEmail e = kr::pages::_invoice_email(*conn, order->to_value(), nullptr);
    ctx = std::move(e.record);
    values = std::move(e.values);
    summary = std::move(e.summary);
  } else {
    auto cust = conn->execute("SELECT * FROM v_customer WHERE customer_id = ?", {Value(a[2])}).fetchone();
    if (!cust) throw kr::Error("no customer " + a[2]);
    kr::pages::StatementEmail e = kr::pages::_statement_email(*conn, cust->to_value(), nullptr);
    ctx = std::move(e.record);
    values = std::move(e.values);
    summary = std::move(e.summary);
  }
  const std::string kind = invoice ? "invoice" : "statement";
  std::map<std::string, Value, std::less<>> fill_values;
  for (const auto& [k, v] : values) fill_values.emplace(k, v);
  std::string subject, body;
  for (const auto& [k, v] : kr::mailer::templates(*conn)) {
    if (k == kind + "_subject") subject = kr::mailer::fill(v, fill_values);
    if (k == kind + "_body") body = kr::mailer::fill(v, fill_values);
  }
  const bool logo = kr::site::_logo_on(*conn, "emails") && kr::page_context::_doc_logo_inline(*conn, nullptr);
  ctx.set("message", Value(body));
  ctx.set("logo_src", logo ? Value(std::string("cid:") + kr::page_context::LOGO_CID) : Value());
  ctx.set("email_kind", Value(kind));
  std::ofstream out(a[3], std::ios::binary);
  out << kr::pages::_html_part(app->templates().render("email_document.html", ctx));
  if (!out.flush()) throw kr::Error("can't write " + a[3]);
  kr::json::DumpOptions opt;
  opt.indent = 2;
  opt.item_sep = ",";
  std::cout << kr::json::dumps(Value(kr::Map{{"subject", Value(subject)},
                                             {"body", Value(body)},
                                             {"values", Value(values)},
                                             {"summary", Value(summary)}}),
                               opt)
            << "\n";
  return 0;
}

int run(const std::vector<std::string>& in) {
  std::vector<std::string> a;
  std::string mode = "open";
  std::unique_ptr<kr::clock::Pin> pin;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == "--mode" && i + 1 < in.size()) {
      mode = in[++i] == "activity" ? "activity" : "open";
    } else if (in[i] == "--today" && i + 1 < in.size()) {
      const auto day = kr::clock::parse_day(in[++i]);
      if (!day) throw kr::Error("--today needs a day like 2026-09-24");
      pin = std::make_unique<kr::clock::Pin>(local_noon(*day));
    } else {
      a.push_back(in[i]);
    }
  }
  if (a.size() == 3 && a[0] == "record") {
    auto conn = kr::db::connect(a[1]);
    auto cust = conn->execute("SELECT * FROM v_customer WHERE customer_id = ?", {Value(a[2])}).fetchone();
    if (!cust) throw kr::Error("no customer " + a[2]);
    kr::json::DumpOptions opt;
    opt.indent = 2;
    opt.item_sep = ",";
    std::cout << kr::json::dumps(Value(kr::pages::_statement_context(*conn, cust->to_value(), mode, nullptr)), opt)
              << "\n";
    return 0;
  }
  if (a.size() == 4 && (a[0] == "invoice-email" || a[0] == "statement-email")) return email(a);
  if (a.size() != 4 || (a[0] != "invoice" && a[0] != "statement")) return 2;
  kr::files::UseRoots roots(kr::files::Roots::in_data_folder(fs::absolute(a[1]).parent_path()));
  auto conn = kr::db::connect(a[1]);
  kr::pages::DocFile doc;
  if (a[0] == "invoice") {
    auto order = conn->execute("SELECT * FROM v_order WHERE order_id = ?", {Value(a[2])}).fetchone();
    if (!order) throw kr::Error("no order " + a[2]);
    doc = kr::pages::_invoice_pdf(*conn, order->to_value(), nullptr);
  } else {
    auto cust = conn->execute("SELECT * FROM v_customer WHERE customer_id = ?", {Value(a[2])}).fetchone();
    if (!cust) throw kr::Error("no customer " + a[2]);
    doc = kr::pages::_statement_pdf(*conn, cust->to_value(), mode, nullptr);
  }
  std::ofstream out(a[3], std::ios::binary);
  out << doc.bytes;
  if (!out.flush()) throw kr::Error("can't write " + a[3]);
  std::cout << doc.name << "\n";
  return 0;
}

int docs_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND(
    "docs",
    "invoice DB ORDER_ID OUT.pdf\nstatement DB CUSTOMER_ID [--mode M] OUT.pdf\nrecord DB CUSTOMER_ID [--mode M] "
    "[--today YYYY-MM-DD]\ninvoice-email DB ORDER_ID OUT.html\nstatement-email DB CUSTOMER_ID OUT.html",
    docs_cmd, "invoice", "statement", "record", "invoice-email", "statement-email");

}  // namespace

}  // namespace docs_verbs
