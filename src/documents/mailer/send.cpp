/*
 * Carries a send request through the mail server and keeps the record of what was sent. send()
 * reads the account and password, builds the message, forms the envelope and runs the SMTP
 * dialogue; an smtp::Failure on the way comes out as an EmailError worded for the owner. compose()
 * stops after building. The log is separate: send() writes no row, so its caller passes the
 * outcome to log(), and history() and latest() read the rows back.
 */
#include "documents/mailer/send.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "core/clock.h"
#include "core/text.h"
#include "db/connection.h"
#include "documents/mailer/account.h"
#include "documents/mailer/smtp.h"
#include "net/certs.h"
#include "paths/paths.h"

namespace kr::mailer {

namespace {
bool box_separator(char32_t c) { return c == ',' || c == ';' || text::is_space(c); }
}  // namespace

std::pair<std::vector<std::string>, std::vector<std::string>> addresses(const std::optional<std::string>& text) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  if (!text) return out;
  std::string_view s = *text;
  int pieces = 0;
  size_t i = 0;
  while (i < s.size() && pieces < 100) {
    size_t start = i, end = i;
    // Skip a run of separators, then take the piece up to the next one.
    while (i < s.size()) {
      // The character is decoded through a copy of the index, so i stays in front of the first one
      // that isn't a separator.
      size_t k = i;
      if (!box_separator(text::next_cp(s, k))) break;
      i = k;
    }
    start = end = i;
    while (end < s.size()) {
      size_t k = end;
      if (box_separator(text::next_cp(s, k))) break;
      end = k;
    }
    // No piece after the separators means the end of the text was reached.
    if (end == start) break;
    std::string_view piece = s.substr(start, end - start);
    if (is_address(piece))
      out.first.emplace_back(piece);
    else
      out.second.push_back(text::cut(piece, 80));
    ++pieces;
    i = end;
  }
  return out;
}

// Header values must be on one line for build(), so line breaks in typed text become spaces here:
// "Hi\nthere" gives "Hi there".
std::string _one_line(const std::optional<std::string>& value) {
  if (!value) return "";
  return text::strip(text::join(text::splitlines(*value), " "));
}

// The name is used when it has at least two labels made of letters, digits and hyphens.
// "shop.example" passes, while "mypc" and "my_pc.lan" give "localhost".
std::string ehlo_name_of(const std::string& name) {
  auto labels = text::split(name, ".");
  bool ok = labels.size() >= 2;
  for (const auto& label : labels) {
    if (label.empty()) ok = false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') ok = false;
  }
  return ok ? name : "localhost";
}

namespace {
std::string host_name() {
  // Zero-filled, with the last byte withheld from gethostname(), so the name is terminated even
  // when the call cuts it short.
  char buf[HOST_NAME_MAX + 1] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}
}  // namespace

std::string ehlo_name() { return ehlo_name_of(host_name()); }

// A text of 159 characters stays whole; one of 160 or more is cut to 157 plus three dots. A server
// that gave no words is quoted by the kind of failure instead.
std::string _short(const std::string& text, const std::string& kind_name) {
  std::string t = text::strip(text);
  if (t.empty()) t = kind_name;
  if (text::length(t) < 160) return t;
  return text::cut(t, 157) + "...";
}

const char* const NOT_SET_UP = "Email isn't set up yet: Settings \u2192 Email.";

namespace {

// The account for a send: set up, with a sending address fit for the
// envelope (one from the environment is not checked when it is read).
MailSettings account(db::Connection& conn) {
  MailSettings s = settings(conn);
  // Stricter than is_ready(), which only wants the fields filled: a sending address of "shop" from
  // the environment passes there and is refused here.
  if (s.host.empty() || s.from_addr.empty() || !is_address(s.from_addr)) throw EmailError(NOT_SET_UP);
  return s;
}

std::string build_message(const MailSettings& s, const SendRequest& req) {
  Message m;
  // A name in the request wins over the account's unless it is empty.
  m.from_name = _one_line(req.from_name && !req.from_name->empty() ? *req.from_name : s.from_name);
  m.from_addr = s.from_addr;
  if (req.reply_to) m.reply_to = _one_line(*req.reply_to);
  m.to = req.to;
  m.cc = req.cc;
  m.subject = _one_line(req.subject);
  m.text = req.text;
  m.html = req.html;
  if (req.html)
    for (const auto& img : req.inline_images) m.inline_images.push_back({_one_line(img.name), img.mime, img.bytes});
  // The part borrows the attachment's bytes. The request outlives the build() call below, which
  // finishes before the views in m go away.
  for (const auto& a : req.attachments) m.attachments.push_back({_one_line(a.name), a.mime, a.bytes});
  m.date = clock::now();
  // account() has already required a full address, so for both callers the domain comes from it
  // and the fallbacks below stay unused.
  size_t at = s.from_addr.rfind('@');
  m.id_domain = at == std::string::npos ? s.from_addr : s.from_addr.substr(at + 1);
  if (m.id_domain.empty()) m.id_domain = host_name();
  if (m.id_domain.empty()) m.id_domain = "localhost";
  return build(m);
}

std::string where_unreadable() {
#ifdef _WIN32
  return paths::on_mac() ? "this computer or its data key" : "this computer, Windows account or data key";
#else
  // Neither a Mac nor Windows: there is no Windows account to name.
  return "this computer or its data key";
#endif
}

// Turns a failure into advice the owner can act on. The stage matters for a dropped connection:
// during sign-in it points to the password, at other times to the server name, port and security
// choice.
EmailError wording(const smtp::Failure& f, const std::string& stage, const MailSettings& s,
                   const std::vector<std::string>& to) {
  using smtp::Kind;
  const std::string& host = s.host;
  switch (f.kind) {
    case Kind::AuthRefused:
      return EmailError(
          "The email server refused the username or password. Many providers (Gmail, Yahoo, iCloud) need an app "
          "password here, not your normal one.");
    case Kind::Disconnected:
      if (stage == "login")
        return EmailError(host +
                          " closed the connection when the app signed in, which almost always means it didn't "
                          "accept the password. Gmail, Yahoo, Outlook and iCloud need an app password here, not "
                          "your normal one: see the tip for your provider above.");
      return EmailError(host +
                        " closed the connection before the email went. Check the server name, the port and the "
                        "security choice (587 goes with STARTTLS, 465 with SSL).");
    case Kind::NotSupported:
      return EmailError(
          "The server doesn't accept that kind of secure connection. Check the port and the security choice (587 "
          "goes with STARTTLS, 465 with SSL).");
    case Kind::AllRcptRefused:
      return EmailError("The server refused the address it was sent to: " + text::join(to, ", "));
    case Kind::SenderRefused:
      return EmailError("The server won't send from " + s.from_addr +
                        ". Use the address of the account you signed in with.");
    case Kind::Tls:
      // A certificate problem gets words of its own, because changing the port or the security
      // choice wouldn't cure it.
      if (f.tls && net::cert_failed(*f.tls))
        return EmailError("Couldn't connect to " + host + ". " + net::cert_words(host));
      return EmailError(
          "The secure connection failed. Check the port and the security choice (587 goes with STARTTLS, 465 with "
          "SSL).");
    case Kind::Timeout:
      return EmailError(host + " didn't answer in time. Check the server name and port, and the internet connection.");
    case Kind::ServerSaidNo:
      return EmailError("The email server said no: " + _short(f.text, smtp::kind_name(f.kind)));
    case Kind::Network:
      return EmailError("Couldn't reach " + host + " on port " + std::to_string(s.port) + " (" +
                        _short(f.text, smtp::kind_name(f.kind)) +
                        "). Check the server name and port, and the internet connection.");
  }
  // Reached by a kind the switch doesn't list. Without a default label, compilers can warn when a
  // kind is added and not handled.
  return EmailError("The email server said no: " + _short(f.text, smtp::kind_name(f.kind)));
}

}  // namespace

// Needs a set-up account just as send() does and throws EmailError without one. The date,
// Message-ID and boundaries are made anew on every call, so the bytes differ from those of a later
// send().
std::string compose(db::Connection& conn, const SendRequest& req) { return build_message(account(conn), req); }

// Returns the To and Cc addresses the server refused while it took the mail for at least one
// other; an empty list means all were accepted. EmailError carries a message for the owner,
// std::invalid_argument a mistake in the calling code.
std::vector<std::string> send(db::Connection& conn, const SendRequest& req) {
  if (req.to.empty()) throw std::invalid_argument("send needs at least one To address");
  for (const auto* list : {&req.to, &req.cc})
    for (const auto& a : *list)
      if (!is_address(a)) throw std::invalid_argument("an address the caller should have refused");

  MailSettings s = account(conn);
  std::string password = _password(conn);
  // The account says a password is stored, yet none came back, so it couldn't be unlocked. Without
  // this check the sign-in would be skipped below, since that step depends on a non-empty
  // password.
  if (s.has_password && password.empty())
    throw EmailError("The saved email password can't be read on " + where_unreadable() +
                     ". Type it again under Settings \u2192 Email.");
  std::string message = build_message(s, req);

  std::vector<std::string> envelope = req.to;
  envelope.insert(envelope.end(), req.cc.begin(), req.cc.end());
  // Taken before the owner's copy is appended, so indexes below this one are the request's own
  // recipients.
  size_t counted = envelope.size();  // the owner's own copy doesn't count
  if (s.bcc_me) envelope.push_back(s.from_addr);

  std::string host = text::lower(s.host);
  // Any word besides "ssl" and "starttls" turns into a plain connection below. This check keeps a
  // misspelled KR_SMTP_SECURITY, or "none" with a remote host, from sending mail unencrypted; a
  // local host may go on.
  if (s.security != "ssl" && s.security != "starttls" && !is_local_host(host))
    throw EmailError("The email connection must be encrypted (SSL or STARTTLS)" +
                     (s.env ? ": KR_SMTP_SECURITY in settings.env is '" + s.security + "'" : std::string()) +
                     ", so nothing was sent.");

  smtp::Options opt;
  opt.host = s.host;
  // A port from the environment hasn't been range-checked. Clamping before the cast keeps a huge
  // number from wrapping into some other valid port.
  opt.port = static_cast<int>(std::clamp<int64_t>(s.port, 0, 65535));
  opt.security = s.security == "ssl"        ? smtp::Security::Ssl
                 : s.security == "starttls" ? smtp::Security::StartTls
                                            : smtp::Security::Plain;
  opt.timeout = req.timeout;
  opt.hello = ehlo_name();
  opt.trust_file = req.trust_file;

  // Declared outside the try block because the handler passes it to wording(). It has to change
  // before the step it names, or a failure there would be blamed on the previous one.
  std::string stage = "connect";
  std::vector<std::string> refused;
  // A request sending mail holds no read lock while it waits on the
  // server: other requests' writes would wait as long.
  db::let_go_of_reads();
  try {
    // A failure thrown while the client is being constructed goes straight to the outer handler,
    // as there is no session to quit yet.
    smtp::Client client(opt);
    try {
      client.greeting();
      client.hello();
      // Must come before login(), so that the password travels over the encrypted connection.
      if (opt.security == smtp::Security::StartTls) client.starttls();
      // Without a password there is no sign-in, and the server decides whether it takes mail that
      // way.
      if (!password.empty()) {
        stage = "login";
        client.login(s.username.empty() ? s.from_addr : s.username, password);
      }
      stage = "send";
      client.mail_from(s.from_addr);
      size_t taken = 0;
      for (size_t i = 0; i < envelope.size(); ++i) {
        // rcpt_to() gives a false value for an accepted recipient, hence the negation.
        bool ok = !client.rcpt_to(envelope[i]);
        // The owner's copy is neither counted nor reported, so its refusal doesn't show in the
        // result.
        if (i < counted) {
          if (ok)
            ++taken;
          else
            refused.push_back(envelope[i]);
        }
      }
      // The owner's copy may have been accepted even so. Resetting drops the transaction, so the
      // owner doesn't get a copy of a mail nobody else received.
      if (taken == 0) {
        client.rset();
        throw smtp::Failure(smtp::Kind::AllRcptRefused, "every recipient refused");
      }
      client.data(message);
    } catch (const smtp::Failure&) {
      // Ends the session first, then rethrows the same failure for the outer handler to put into
      // words.
      client.quit();
      throw;
    }
    client.quit();
  } catch (const smtp::Failure& f) {
    throw wording(f, stage, s, req.to);
  }
  return refused;
}

// Adds one row for a send, successful or not, with the To addresses joined into a single text. It
// issues no commit itself.
void log(db::Connection& conn, const std::string& kind, const std::vector<std::string>& to, const std::string& subject,
         bool ok, const std::optional<std::string>& error, const std::optional<std::string>& order_id,
         const std::optional<std::string>& customer_id, const std::optional<std::string>& who) {
  conn.execute(
      "INSERT INTO email_log (sent_at, kind, order_id, customer_id, to_addr, subject, ok, error, sent_by) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {Value(clock::now_iso()), Value(kind), Value(order_id), Value(customer_id), Value(text::join(to, ", ")),
       Value(subject), Value(int64_t{ok ? 1 : 0}), Value(error), Value(who)});
}

std::string refused_text(const std::vector<std::string>& refused) {
  return "Refused by the mail server: " + text::join(refused, ", ");
}

// An order id takes precedence when both are given. The order filter returns mail of every kind,
// the customer filter statements alone; both stop at ten rows, highest id first.
List history(db::Connection& conn, const std::optional<std::string>& order_id,
             const std::optional<std::string>& customer_id) {
  // One of two fixed filters; the id is always a bound value.
  const char* sql = order_id ? "SELECT * FROM email_log WHERE order_id = ? ORDER BY id DESC LIMIT 10"
                             : "SELECT * FROM email_log WHERE customer_id = ? AND kind = 'statement' "
                               "ORDER BY id DESC LIMIT 10";
  const Value id = order_id ? Value(*order_id) : customer_id ? Value(*customer_id) : Value();
  List out;
  for (const auto& r : conn.execute(sql, {id}).fetchall()) out.push_back(r.to_value());
  return out;
}

// Ordering by id instead of sent_at gives rows logged at the same moment a fixed order.
List latest(db::Connection& conn, int limit) {
  List out;
  for (const auto& r :
       conn.execute("SELECT * FROM email_log ORDER BY id DESC LIMIT ?", {Value(int64_t{limit})}).fetchall())
    out.push_back(r.to_value());
  return out;
}

}  // namespace kr::mailer
