/*
 * Resolves the outgoing mail account from one of two sources and checks what the settings form
 * puts into the second. from_env() picks the source: settings() and _password() both ask it, so
 * the server data and the password come from the same place, the environment or the meta table.
 * save_settings() validates a form and writes the rows that settings() later reads, and forget()
 * deletes them. Reading is lenient and falls back to defaults, while saving is strict. The state
 * shared between threads is the environment reader, guarded by a mutex.
 */
#include "documents/mailer/account.h"

#include <cstdlib>
#include <mutex>

#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "core/value.h"
#include "db/connection.h"
#include "db/db.h"
#include "secrets/secrets.h"

namespace kr::mailer {

// The value "none" isn't listed here; save_settings() accepts it separately, and for a local host
// alone.
const std::vector<Choice> SECURITY = {
    {"starttls", "STARTTLS (usually port 587)"},
    {"ssl", "SSL / TLS (usually port 465)"},
};

// Each row's security is a key of SECURITY and fits its port: 587 goes with "starttls", 465 with
// "ssl".
const std::vector<Preset> PRESETS = {
    {"gmail", "Gmail", "smtp.gmail.com", 587, "starttls",
     "Use an app password, not your Gmail password: Google Account \u2192 Security \u2192 2-Step Verification \u2192 "
     "App passwords."},
    {"outlook", "Outlook.com / Hotmail", "smtp-mail.outlook.com", 587, "starttls",
     "If it refuses your password, create an app password in your Microsoft account's security settings."},
    {"m365", "Microsoft 365 (work email)", "smtp.office365.com", 587, "starttls",
     "Your administrator may need to allow 'authenticated SMTP' for your mailbox."},
    {"yahoo", "Yahoo Mail", "smtp.mail.yahoo.com", 465, "ssl",
     "Use an app password: Yahoo Account Security \u2192 Generate app password."},
    {"icloud", "iCloud Mail", "smtp.mail.me.com", 587, "starttls",
     "Use an app-specific password from appleid.apple.com."},
    {"zoho", "Zoho Mail", "smtp.zoho.com", 465, "ssl", ""},
    {"fastmail", "Fastmail", "smtp.fastmail.com", 465, "ssl",
     "Use an app password: Fastmail Settings \u2192 Privacy & Security \u2192 Manage app passwords and access."},
    {"proton", "Proton Mail", "smtp.protonmail.ch", 587, "starttls",
     "Needs a paid Proton plan. Create an SMTP token (Settings \u2192 IMAP/SMTP \u2192 SMTP tokens) and use it as the "
     "password; the username is the address the token belongs to."},
};

const std::vector<std::string> LOCAL_HOSTS = {"localhost", "127.0.0.1", "::1"};

bool is_local_host(std::string_view host) {
  for (const auto& h : LOCAL_HOSTS)
    if (host == h) return true;
  return false;
}

namespace {

// One of the characters neither an address nor the address pattern allows
// besides "@": white space (what text::is_space takes), "<", ">", ",", ";".
bool bad_char(char32_t c) { return c == '<' || c == '>' || c == ',' || c == ';' || text::is_space(c); }

}  // namespace

bool email_re_match(std::string_view s) {
  // "$" also matches before one final line feed, so a text ending in "\n"
  // is judged without it, as the pattern judges it.
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  size_t at = std::string_view::npos;
  size_t i = 0;
  while (i < s.size()) {
    // next_cp() moves i past the character, so its start is kept for the position of "@".
    size_t from = i;
    char32_t c = text::next_cp(s, i);
    if (c == '@') {
      if (at != std::string_view::npos) return false;
      at = from;
    } else if (bad_char(c)) {
      return false;
    }
  }
  if (at == std::string_view::npos || at == 0) return false;
  // A text ending in "@" gives an empty domain here, which the length check then refuses.
  std::string_view domain = s.substr(at + 1);
  // A "." with at least one character on each side of it.
  if (domain.size() < 3) return false;
  // Cutting off the first and last byte leaves the dots that have a neighbour on both sides. "b.c"
  // leaves "." and passes, ".bc" leaves "b" and fails; "..c" passes here although is_address()
  // refuses it.
  return domain.substr(1, domain.size() - 2).find('.') != std::string_view::npos;
}

bool is_address(std::string_view s) {
  if (s.empty()) return false;
  // The length check comes before anything else looks at the text.
  size_t chars = 0;
  // Counts characters, not bytes, and stops at the 255th, so an overlong text costs a bounded
  // amount of work.
  for (size_t i = 0; i < s.size();) {
    text::next_cp(s, i);
    if (++chars > 254) return false;
  }
  size_t at = std::string_view::npos;
  int ats = 0;
  // Searching bytes is enough: in UTF-8 the byte of "@" doesn't occur inside a longer character.
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '@') {
      ++ats;
      at = i;
    }
  if (ats != 1) return false;
  for (size_t i = 0; i < s.size();)
    if (bad_char(text::next_cp(s, i))) return false;
  if (at == 0) return false;
  std::string_view domain = s.substr(at + 1);
  // Dots at the ends don't count as inner ones. "b.." shrinks to "b" and fails for want of a dot;
  // ".b.c" shrinks to "b.c", passes this test and fails on its leading dot below.
  std::string_view inner = domain;
  while (!inner.empty() && inner.front() == '.') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '.') inner.remove_suffix(1);
  if (inner.find('.') == std::string_view::npos) return false;
  // front() and back() need a non-empty domain, which the dot just found guarantees.
  return domain.front() != '.' && domain.back() != '.';
}

namespace {

std::mutex env_mu;
EnvReader env_reader;

// The reader is copied under the lock and called after its release, so a slow reader doesn't hold
// up other threads and one that calls set_env_reader() doesn't deadlock. None means the variable
// is unset, which is not the same as set but empty.
std::optional<std::string> env(const std::string& name) {
  EnvReader reader;
  {
    std::lock_guard lock(env_mu);
    reader = env_reader;
  }
  if (reader) return reader(name);
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string env_or_empty(const std::string& name) { return env(name).value_or(""); }

MailSettings settings_from_env() {
  MailSettings s;
  s.host = text::strip(env_or_empty("KR_SMTP_HOST"));
  s.port = _int(env("KR_SMTP_PORT"), 587);
  auto security = env("KR_SMTP_SECURITY");
  // An unset variable means "starttls", but any other word is kept as given, even an empty or
  // unknown one; send() decides whether it may be used.
  s.security = security ? text::lower(text::strip(*security)) : "starttls";
  s.username = text::strip(env_or_empty("KR_SMTP_USER"));
  s.from_name = text::strip(env_or_empty("KR_SMTP_FROM_NAME"));
  // The sign-in name doubles as the sending address when KR_SMTP_FROM is unset or empty.
  std::string from = env_or_empty("KR_SMTP_FROM");
  s.from_addr = text::strip(from.empty() ? env_or_empty("KR_SMTP_USER") : from);
  // Exactly "1" turns the copy on; "true" or " 1" leaves it off.
  s.bcc_me = env("KR_SMTP_BCC_ME") == std::optional<std::string>("1");
  s.has_password = !env_or_empty("KR_SMTP_PASSWORD").empty();
  s.env = true;
  return s;
}

// A stored field as text: a JSON text as it is, nothing as empty, any other
// value in its printed form.
std::string field(const nlohmann::ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return Value::from_json(*it).str();
}

std::string stored_text(db::Connection& conn, const char* key) { return db::get_meta(conn, key).text_or_empty(); }

}  // namespace

void set_env_reader(EnvReader reader) {
  std::lock_guard lock(env_mu);
  env_reader = std::move(reader);
}

// The value is tested before trimming, so a host of blanks still selects the environment;
// settings_from_env() then trims it to empty and is_ready() says no.
bool from_env() { return !env_or_empty("KR_SMTP_HOST").empty(); }

MailSettings settings(db::Connection& conn) {
  if (from_env()) return settings_from_env();
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  std::string stored = stored_text(conn, "email_settings");
  if (!stored.empty()) {
    auto parsed = json::parse(stored);
    // Anything but a JSON object leaves obj empty, so the lookups below find nothing and the
    // defaults apply.
    if (parsed && parsed->is_object()) obj = std::move(*parsed);
  }
  MailSettings s;
  s.host = field(obj, "host");
  s.username = field(obj, "username");
  s.from_name = field(obj, "from_name");
  s.from_addr = field(obj, "from_addr");
  auto port = obj.find("port");
  // field() prints a port stored as a number, so a number and a text take the same way through
  // _int(). An absent or null port becomes 587.
  s.port = _int(port == obj.end() || port->is_null() ? std::nullopt : std::optional(field(obj, "port")), 587);
  std::string security = field(obj, "security");
  auto sec = obj.find("security");
  // A stored word outside these three reads as "starttls", the encrypted choice, unlike the
  // environment's, which is passed on as it is.
  bool known =
      sec != obj.end() && sec->is_string() && (security == "starttls" || security == "ssl" || security == "none");
  s.security = known ? security : "starttls";
  auto bcc = obj.find("bcc_me");
  s.bcc_me = bcc != obj.end() && Value::from_json(*bcc).truthy();
  // Tells that a locked password is stored, not that it can be unlocked. send() compares this with
  // what _password() returns.
  s.has_password = !stored_text(conn, "email_password").empty();
  s.env = false;
  return s;
}

bool is_ready(db::Connection& conn) {
  MailSettings s = settings(conn);
  return !s.host.empty() && !s.from_addr.empty();
}

namespace {

std::string form_field(const Form& form, std::string_view name) {
  auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

}  // namespace

// All checks come before the first write, so a refused form leaves the stored account as it was.
// The account and the password are two statements, kept together by the caller's transaction.
std::optional<std::string> save_settings(db::Connection& conn, const Form& form) {
  std::string host = text::lower(text::strip(form_field(form, "host")));
  // With 0 as the fallback, a missing or unreadable port fails the range check below instead of
  // silently becoming 587.
  int64_t port = _int(form_field(form, "port"), 0);
  std::string security = form_field(form, "security");
  if (security.empty()) security = "starttls";
  std::string from_addr = text::strip(form_field(form, "from_addr"));
  std::string username = text::strip(form_field(form, "username"));

  if (host.empty() || host.find(' ') != std::string::npos || host.find('/') != std::string::npos)
    return std::string("Enter the outgoing mail server, e.g. smtp.gmail.com.");
  if (port < 1 || port > 65535) return std::string("Enter the port, usually 587 or 465.");
  if (security == "none" && !is_local_host(host))
    return std::string("Pick STARTTLS or SSL: mail must be encrypted on its way to the server.");
  // "none" has passed the local host check by now, so it starts out as known.
  bool known = security == "none";
  for (const auto& c : SECURITY) known = known || security == c.key;
  if (!known) return std::string("Pick how the connection is secured.");
  if (!is_address(from_addr)) return std::string("Enter the email address mail is sent from.");

  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  obj["host"] = host;
  obj["port"] = port;
  obj["security"] = security;
  // An empty sign-in name is stored as the sending address, so a saved account has both.
  obj["username"] = username.empty() ? from_addr : username;
  obj["from_name"] = text::cut(text::strip(form_field(form, "from_name")), 80);
  obj["from_addr"] = from_addr;
  obj["bcc_me"] = form_field(form, "bcc_me") == "1";
  conn.execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('email_settings', ?)", {Value(json::dumps(obj))});

  std::string password = form_field(form, "password");
  if (!password.empty())
    conn.execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('email_password', ?)", {Value(secrets::lock(password))});
  return std::nullopt;
}

void forget(db::Connection& conn) { conn.execute("DELETE FROM meta WHERE k IN ('email_settings', 'email_password')"); }

// Asks from_env() just as settings() does; testing anything else here could pair one account's
// server with another's password.
std::string _password(db::Connection& conn) {
  if (from_env()) return env_or_empty("KR_SMTP_PASSWORD");
  std::string stored = stored_text(conn, "email_password");
  if (stored.empty()) return "";
  return secrets::unlock(stored);
}

// "+587" gives 587, while "587.0", "-" and an empty text give the fallback, as does a text
// num::parse_int() returns no number for. The range is the caller's business: save_settings()
// checks it and send() clamps it.
int64_t _int(const std::optional<std::string>& value, int64_t fallback) {
  if (!value) return fallback;
  std::string t = text::strip(*value);
  // Only ASCII digits after an optional sign: the number reader would also
  // take surrounding blanks, which strip() has already removed.
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i >= t.size()) return fallback;
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return fallback;
  return num::parse_int(t).value_or(fallback);
}

}  // namespace kr::mailer
