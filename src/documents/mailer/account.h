// The outgoing mail account: the owner's SMTP server, port, security,
// sign-in name, sending address and display name, kept in meta
// `email_settings` (the password, locked, in `email_password`), or on a
// server read from the KR_SMTP_* environment variables instead. Also the
// address checks every part of the email code shares.
//
// Nothing here commits: writes go through the caller's connection and the
// caller commits. Nothing here logs, and the password leaves this file only
// through _password(), which only the sender calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr::db {
class Connection;
}

namespace kr::mailer {

// The connection security choices the settings form offers, in order.
struct Choice {
  const char* key;
  const char* label;
};
extern const std::vector<Choice> SECURITY;

// Well-known providers with their submission server.
struct Preset {
  const char* key;
  const char* label;
  const char* host;
  int port;
  const char* security;
  const char* tip;  // empty when there is none
};
extern const std::vector<Preset> PRESETS;

// The only hosts mail may reach unencrypted (security "none"), compared as
// written, in lower case, never as a resolved address.
extern const std::vector<std::string> LOCAL_HOSTS;
bool is_local_host(std::string_view host);  // `host` already lower-cased

// The address pattern of the settings page's test email. email_re_match()
// accepts exactly what the pattern accepts, in linear time.
inline constexpr const char* EMAIL_RE = "^[^@\\s<>,;]+@[^@\\s<>,;]+\\.[^@\\s<>,;]+$";
bool email_re_match(std::string_view text);
// The characters is_address refuses: white space, "<", ">", ",", ";".
inline constexpr const char* BAD = "[\\s<>,;]";

// True when `text` looks like exactly one address: at most 254 characters
// (checked first), one "@", none of BAD, a local part, and a domain that
// neither begins nor ends with "." and holds a "." inside. Nothing is
// trimmed. Linear in the text's length.
bool is_address(std::string_view text);

// Where the KR_SMTP_* variables are read from. The default reads the
// process environment; tests put their own reader in place before any
// thread that reads the account starts.
using EnvReader = std::function<std::optional<std::string>(const std::string& name)>;
void set_env_reader(EnvReader reader);  // an empty reader restores the default

// True when KR_SMTP_HOST is set to something non-empty: the account then
// comes from the environment and the database's account is ignored.
bool from_env();

// The account as the sender and the pages read it. It never holds the
// password: only whether one is there.
struct MailSettings {
  std::string host;
  int64_t port = 587;
  std::string security = "starttls";
  std::string username;
  std::string from_name;
  std::string from_addr;
  bool bcc_me = false;
  bool has_password = false;
  bool env = false;
};

// The account in force: the environment's in server mode, else the stored
// one (unreadable JSON reads as an empty account). Nothing is trimmed or
// checked on the way out. Reads only.
MailSettings settings(db::Connection& conn);
// True when the account has a host and a sending address.
bool is_ready(db::Connection& conn);

// The settings form, by field name; a missing field counts as empty.
using Form = std::map<std::string, std::string, std::less<>>;

// Checks the form and stores it: a message for the owner when a check fails
// (nothing written), else none. A typed password is stored locked; an empty
// one keeps the saved password. Does not commit.
std::optional<std::string> save_settings(db::Connection& conn, const Form& form);
// Removes the stored account and password; the email wording stays. Does
// not commit.
void forget(db::Connection& conn);

// The password in plain text for the sender only: KR_SMTP_PASSWORD in server
// mode, else the stored one unlocked; empty when there is none or this copy
// can't unlock it.
std::string _password(db::Connection& conn);

// `value` trimmed and read as a signed whole number of ASCII digits, else
// `fallback` (also for none).
int64_t _int(const std::optional<std::string>& value, int64_t fallback);

}  // namespace kr::mailer
