// Sending one email through the owner's account, and the email log.
//
// A caller splits and checks its address boxes with addresses() (and stops
// while any piece is refused), calls send(), then log() with the outcome
// (the EmailError's message on a failure), and commits.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "documents/mailer/message.h"

namespace kr::db {
class Connection;
}

namespace kr::mailer {

// A send that didn't go. Its message is written for the owner, ready to
// show; it never carries the underlying failure or any secret.
class EmailError : public Error {
 public:
  using Error::Error;
};

// A To or CC box split at runs of commas, semicolons and white space: the
// first 100 pieces, as the addresses is_address() accepts (whole) and the
// pieces it refuses (each cut to 80 characters), in the box's order.
std::pair<std::vector<std::string>, std::vector<std::string>> addresses(const std::optional<std::string>& text);

// The address parts of an address list as a header writes one: entries
// split at commas outside quoted strings, comments and angle brackets; an
// entry's address is what its angle brackets hold ("Ana Ruiz
// <ana@example.org>"), else the entry with its comments left out; each
// trimmed, empty ones dropped, in order. Nothing is checked: pass each to
// is_address().
std::vector<std::string> address_list(std::string_view text);

// A header value on one line: split at every line boundary, joined by one
// space, trimmed. None gives the empty text.
std::string _one_line(const std::optional<std::string>& value);

// The name this computer announces to the mail server: its host name as the
// system keeps it, read without any network lookup, when that is a dotted
// name of ASCII letters, digits and hyphens; else "localhost".
std::string ehlo_name();
// The same test on a name given.
std::string ehlo_name_of(const std::string& host_name);

// The EmailError message of a send with no account set up (no server or no
// sending address).
extern const char* const NOT_SET_UP;

struct SendRequest {
  std::vector<std::string> to;  // at least one; each passed is_address()
  std::string subject;
  std::string text;
  std::optional<std::string> html;
  std::vector<std::string> cc;
  std::vector<Part> inline_images;  // content id, media type, bytes
  std::vector<Part> attachments;    // file name, media type, bytes
  std::chrono::milliseconds timeout{25000};
  std::optional<std::string> from_name;
  std::optional<std::string> reply_to;
  // Tests only: trust the authorities in this PEM file instead of the
  // system's. The certificate is always checked.
  std::string trust_file;
};

// Sends the message through the account in force. Returns the To and CC
// addresses the server refused when it took at least one of them (empty when
// all went); throws EmailError when nothing went. Opens one connection and
// always closes it before returning; holds no lock.
std::vector<std::string> send(db::Connection& conn, const SendRequest& req);

// The bytes send() would hand the server for `req` under the account in
// force (a new Date and Message-ID each call). Throws EmailError when email
// isn't set up.
std::string compose(db::Connection& conn, const SendRequest& req);

// A failure's text for a message: trimmed, else the kind's name; cut to 157
// characters and "..." when it has 160 or more.
std::string _short(const std::string& text, const std::string& kind_name);

// One row of email_log, `to` joined by ", ", sent_at the local time now to
// the second. Does not commit.
void log(db::Connection& conn, const std::string& kind, const std::vector<std::string>& to, const std::string& subject,
         bool ok, const std::optional<std::string>& error = std::nullopt,
         const std::optional<std::string>& order_id = std::nullopt,
         const std::optional<std::string>& customer_id = std::nullopt,
         const std::optional<std::string>& who = std::nullopt);

// The email_log `error` of a send that went, but not to these addresses the
// server refused: "Refused by the mail server: a@example.org, b@example.org".
std::string refused_text(const std::vector<std::string>& refused);

// The last 10 rows of email_log, newest first: every email about the order
// when `order_id` is given, else the customer's statement emails. Reads
// only.
List history(db::Connection& conn, const std::optional<std::string>& order_id,
             const std::optional<std::string>& customer_id);
// The `limit` newest rows of email_log, every column, newest first.
List latest(db::Connection& conn, int limit = 15);

}  // namespace kr::mailer
