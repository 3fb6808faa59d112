// A small SMTP submission client: plain TCP, TLS from the first byte, or
// STARTTLS; AUTH PLAIN or LOGIN; MAIL, RCPT, DATA and QUIT. Every wait on
// the server (connecting, each reply, each write) is bounded by the time-out.
// The server's certificate must chain to a trusted authority and match the
// host; there is no way to skip that check. Credentials are sent only over
// TLS, or to a host written as one of the local names.
//
// Failures are thrown as smtp::Failure with a kind the caller maps to its
// own wording; nothing here logs, and no failure text holds a credential.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/certs.h"

namespace kr::mailer::smtp {

enum class Kind {
  AuthRefused,     // the server refused the user name and password
  Disconnected,    // the server closed the connection
  NotSupported,    // STARTTLS or AUTH asked of a server that doesn't offer it
  AllRcptRefused,  // every recipient refused (set by the caller, who knows which count)
  SenderRefused,   // MAIL FROM refused
  Tls,             // the TLS handshake failed; `tls` says why
  Timeout,         // no answer within the time-out
  ServerSaidNo,    // an error reply, or no sign-in method in common
  Network,         // name lookup, refused or reset connection, other socket errors
};
const char* kind_name(Kind k);

struct Failure : std::exception {
  Failure(Kind k, std::string t, int c = 0) : kind(k), code(c), text(std::move(t)) {}
  Kind kind;
  int code = 0;      // the server's reply code, when it replied
  std::string text;  // the reply's words, or the platform's words for the failure
  std::optional<net::ConnError> tls;
  const char* what() const noexcept override { return text.c_str(); }
};

enum class Security { Plain, Ssl, StartTls };

struct Options {
  std::string host;
  int port = 587;
  Security security = Security::StartTls;
  std::chrono::milliseconds timeout{25000};
  std::string hello = "localhost";  // the EHLO name
  // Tests only: trust the authorities in this PEM file instead of the
  // system's list. Verification itself is never switched off.
  std::string trust_file;
};

struct Reply {
  int code = 0;
  std::vector<std::string> lines;
  std::string words() const;  // the lines joined by a space
};

class Client {
 public:
  // Connects, with the TLS handshake for Security::Ssl.
  explicit Client(const Options& opt);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Reads the greeting; one other than 220 throws ServerSaidNo.
  void greeting();
  // EHLO (HELO when EHLO is refused), remembering the extensions offered.
  void hello();
  // STARTTLS, the handshake, then EHLO again. NotSupported when not offered.
  void starttls();
  bool offers(std::string_view extension) const;
  // AUTH with PLAIN or LOGIN, whichever the server offers (PLAIN first).
  void login(const std::string& user, const std::string& password);
  void mail_from(const std::string& from);
  // The server's refusal of one recipient, or none when it took it.
  std::optional<Reply> rcpt_to(const std::string& to);
  // DATA, the message (line ends made CRLF, dot-stuffed, streamed), the end.
  void data(std::string_view message);
  void rset();
  // QUIT, never failing; waits at most the time-out for the answer.
  void quit() noexcept;
  // False once the connection broke: nothing more can be said on it.
  bool usable() const { return usable_; }
  bool encrypted() const;

 private:
  struct Io;
  Reply command(const std::string& line);
  Reply read_reply();
  void write_all(std::string_view bytes);
  void start_tls();

  Options opt_;
  std::unique_ptr<Io> io_;
  std::vector<std::string> extensions_;  // upper-cased EHLO lines after the first
  bool usable_ = true;
  bool timed_out_ = false;
};

}  // namespace kr::mailer::smtp
