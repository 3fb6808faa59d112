// Composing and sending one document email (a statement, an invoice, COAs):
// the compose page with its preview, the checks of what was typed, the send
// through the owner's account, the email log row, the commit and the
// messages. Pages describe the email with a ComposeArgs and return what
// _compose answers; the statement's own pieces are _statement_email.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "documents/mailer/message.h"
#include "pages/shared/documents.h"
#include "web/app.h"

namespace kr::pages {

// Ready wording handed in by the page instead of the Settings → Email texts.
struct PlainText {
  std::string subject;
  std::string body;          // trimmed before use
  std::string attach_label;  // the attach box's label
};

struct ComposeArgs {
  std::string kind;                         // recorded in email_log ("statement", "coas", ...)
  Map ctx;                                  // the document's record, drawn under the text
  Map values;                               // placeholder values of the wording
  std::optional<std::string> text_summary;  // appended to the plain text after a line break
  std::string to_default;                   // the To box's first value
  std::string back;                         // where Back and a sent email lead
  std::optional<std::string> order_id;
  std::optional<std::string> customer_id;
  // The shipped email {to, subject, body, mailto}: its wording, sent as
  // plain text; a send stamps the order's tracking_emailed_at. The page
  // offers its mailto link.
  Value tracking;
  std::function<DocFile()> pdf;                      // made only when the box is ticked, at sending
  std::optional<PlainText> plain;                    // ready subject, body and attach label: plain text
  std::function<std::vector<mailer::Part>()> files;  // the attachments, when ticked, in place of the PDF
  // Called with the To then Cc addresses after a send with the box ticked,
  // before the commit; it writes on the request's connection and does not
  // commit.
  std::function<void(const std::vector<std::string>&)> on_sent;
};

// Texts of the compose page and its sending, exactly as the operator sees them.
inline constexpr const char* NOT_SET_UP = "Email isn't set up yet: Settings \u2192 Email.";
inline constexpr const char* NO_TO = "Enter the email address to send it to.";
inline constexpr const char* BAD_ADDRESSES = "These don't look like email addresses: ";
inline constexpr const char* NO_SUBJECT = "Enter a subject.";
inline constexpr const char* NOT_SENT = "Not sent: ";

// GET (and a refused POST): the page `email_compose.html`; it writes
// nothing and makes no document. POST: claims the form's one-time code (a
// second sending of it sends nothing and is answered "already done"),
// checks the form (the first problem flashed as "error", the page shown
// again with what was typed, the code freed), sends, logs one email_log row
// (the To then the Cc addresses), stamps a shipped email, calls `on_sent`,
// commits, flashes "Sent to …." and redirects to `back`. Addresses the
// server refused while it took others are named in the message and in the
// row's error. A send that didn't go is logged as failed, committed,
// flashed "Not sent: " and the reason, and the page is shown again.
web::Response _compose(web::Request& req, ComposeArgs args);

// The email's HTML part around the drawn document.
std::string _html_part(const std::string& document);

// The open-mode statement record of a v_customer row marked kind
// "statement", the wording's values (first_name, name, balance, company)
// and the plain-text summary of the open invoices.
struct StatementEmail {
  Map record;
  Map values;
  std::string summary;
};
StatementEmail _statement_email(db::Connection& c, const Value& cust, Map* request_g);

}  // namespace kr::pages
