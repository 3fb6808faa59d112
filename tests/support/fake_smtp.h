// A scripted SMTP server on 127.0.0.1 for the sender's tests: plain, TLS
// from the first byte or STARTTLS, with a behaviour chosen per test, and a
// record of every command line and message it received.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kr::testing {

struct SmtpScript {
  enum class Tls { None, Implicit, StartTls };
  Tls tls = Tls::None;
  X509* cert = nullptr;  // for Implicit and StartTls
  EVP_PKEY* key = nullptr;
  std::string greeting = "220 fake.test ESMTP ready";
  bool never_greet = false;  // accept, then say nothing
  bool close_at_greeting = false;
  bool close_at_ehlo = false;
  bool offer_starttls = true;                          // with Tls::StartTls
  std::vector<std::string> auth = {"PLAIN", "LOGIN"};  // empty: no AUTH offered
  std::string auth_reply = "235 2.7.0 Authentication successful";
  bool close_at_auth = false;
  std::string mail_reply = "250 2.1.0 Ok";
  std::set<std::string> refuse;  // recipients answered 550
  bool close_in_data = false;
  std::string data_reply = "250 2.0.0 Ok: queued";
  std::chrono::milliseconds delay{0};  // waited before each reply
};

struct SmtpSession {
  std::vector<std::string> commands;  // each line as received, in order
  std::vector<bool> encrypted;        // whether the line came over TLS
  std::string data;                   // the message as sent, dot-stuffing undone
  std::string raw_data;               // the DATA bytes as received, up to the end marker
  bool quit = false;
  bool tls_failed = false;
  // The commands that begin with `verb` (case-insensitive).
  std::vector<std::string> with(const std::string& verb) const;
};

class FakeSmtp {
 public:
  explicit FakeSmtp(SmtpScript script);
  ~FakeSmtp();
  FakeSmtp(const FakeSmtp&) = delete;
  FakeSmtp& operator=(const FakeSmtp&) = delete;
  int port() const { return port_; }
  // The sessions so far, waiting until `n` have ended (at most 10 s).
  std::vector<SmtpSession> sessions(size_t n = 1);
  // The first session once it has ended; when none came within 10 s the
  // test fails and an empty session stands in, so callers never index an
  // empty list.
  SmtpSession first();
  // While held, every reply waits (the greeting included) until release().
  void hold();
  void release();
  // Waits (at most 10 s) until a reply is being held; whether one is.
  bool holding_a_reply();

 private:
  void serve(int fd);

  SmtpScript script_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SmtpSession> done_;
  bool held_ = false;
  int waiting_ = 0;  // replies held back now
};

}  // namespace kr::testing
