/*
 * Plays a mail server on a loopback port, following a script that says which replies to give and
 * where to break off. One background thread accepts connections and serves them one after another,
 * collecting each client's commands and message in an SmtpSession. The session is added to done_
 * only when its connection has ended, and sessions() waits for that. hold() and release() stop and
 * resume the replies from the test's thread; mu_ and cv_ tie the two threads together.
 */
#include "support/fake_smtp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/pki.h"
#include "support/testing.h"

namespace kr::testing {

// Matches by prefix and ignores case, so "AUTH" finds "auth login" as well. The lines a client
// sends during AUTH LOGIN are in commands too and are compared like the rest.
std::vector<std::string> SmtpSession::with(const std::string& verb) const {
  std::vector<std::string> out;
  for (const auto& c : commands)
    if (c.size() >= verb.size() && strncasecmp(c.c_str(), verb.c_str(), verb.size()) == 0) out.push_back(c);
  return out;
}

FakeSmtp::FakeSmtp(SmtpScript script) : script_(std::move(script)) {
  if (script_.cert) ctx_ = server_context(script_.cert, script_.key);
  // Listening starts before the thread does, so port_ is set and clients can connect as soon as
  // the constructor returns.
  listen_fd_ = listen_loopback(port_);
  thread_ = std::thread([this] {
    while (true) {
      int c = ::accept(listen_fd_, nullptr, nullptr);
      if (c < 0) return;
      serve(c);
    }
  });
}

FakeSmtp::~FakeSmtp() {
  // Must come first: a reply still held would keep serve() waiting and the join below would never
  // return. The shutdown then makes accept fail, which ends the thread's loop.
  release();
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  thread_.join();
  if (ctx_) SSL_CTX_free(ctx_);
}

std::vector<SmtpSession> FakeSmtp::sessions(size_t n) {
  std::unique_lock lock(mu_);
  // After 10 seconds it gives up and returns the sessions there are, perhaps fewer than n.
  cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done_.size() >= n; });
  return done_;
}

SmtpSession FakeSmtp::first() {
  auto all = sessions(1);
  if (all.empty()) {
    ADD_FAILURE() << "the fake mail server had no session";
    return {};
  }
  return all.front();
}

namespace {

// One connection's reading and writing, plain or over TLS.
struct Conn {
  int fd;
  SSL* ssl = nullptr;
  std::string in;
  size_t at = 0;  // where the unread part of `in` starts
  bool closed = false;

  ~Conn() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::close(fd);
  }
  bool tls(SSL_CTX* ctx) {
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // Bytes read in the clear before the handshake are dropped, so they can't be taken for
    // commands sent over TLS.
    in.clear();
    at = 0;
    if (SSL_accept(ssl) == 1) return true;
    SSL_free(ssl);
    // Cleared so that the destructor doesn't shut down and free it a second time.
    ssl = nullptr;
    closed = true;
    return false;
  }
  void say(const std::string& line) {
    std::string out = line + "\r\n";
    if (ssl)
      SSL_write(ssl, out.data(), static_cast<int>(out.size()));
    else
      ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  }
  // One line without its CRLF; false at the end of the connection.
  bool line(std::string& out) {
    // Lines are read past, not erased one by one: a message of many
    // megabytes would move the rest of the buffer once per line.
    while (true) {
      size_t eol = in.find("\r\n", at);
      if (eol != std::string::npos) {
        out.assign(in, at, eol - at);
        at = eol + 2;
        return true;
      }
      // Reached only when no full line is left. After "EHLO a\r\nMA" the first call returns "EHLO
      // a" and sets at to 8; the next drops those 8 bytes and reads on behind "MA".
      in.erase(0, at);
      at = 0;
      char buf[65536];
      int n = ssl ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(::recv(fd, buf, sizeof buf, 0));
      if (n <= 0) {
        closed = true;
        return false;
      }
      in.append(buf, static_cast<size_t>(n));
    }
  }
};

std::string address_of(const std::string& cmd) {
  size_t a = cmd.find('<'), b = cmd.rfind('>');
  return a == std::string::npos || b == std::string::npos ? "" : cmd.substr(a + 1, b - a - 1);
}

}  // namespace

void FakeSmtp::serve(int fd) {
  auto reply = [this](Conn& c, const std::string& line) {
    {
      std::unique_lock lock(mu_);
      // Counted for every reply, held or not, so holding_a_reply() has to check held_ as well. The
      // delay comes after the lock is released and applies to each line, so a three-line EHLO
      // answer waits three times.
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !held_; });
      --waiting_;
    }
    if (script_.delay.count() > 0) std::this_thread::sleep_for(script_.delay);
    c.say(line);
  };
  // Lives outside the block below so that the connection is closed before the session is handed
  // over.
  SmtpSession s;
  {
    Conn c{fd, nullptr, {}, false};
    const SmtpScript& sc = script_;
    // A failed handshake also marks the connection closed, which skips the greeting; the session
    // is still recorded, with tls_failed set.
    if (sc.tls == SmtpScript::Tls::Implicit && !c.tls(ctx_)) s.tls_failed = true;
    if (!c.closed && sc.never_greet) {
      std::string ignored;
      while (c.line(ignored)) {
      }
    }
    if (!c.closed && !sc.close_at_greeting && !sc.never_greet) {
      reply(c, sc.greeting);
      std::string cmd;
      while (c.line(cmd)) {
        s.commands.push_back(cmd);
        s.encrypted.push_back(c.ssl != nullptr);
        std::string verb = cmd.substr(0, cmd.find(' '));
        for (auto& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (verb == "EHLO") {
          if (sc.close_at_ehlo) break;
          std::vector<std::string> lines{"fake.test"};
          if (sc.tls == SmtpScript::Tls::StartTls && sc.offer_starttls && !c.ssl) lines.push_back("STARTTLS");
          if (!sc.auth.empty()) {
            std::string a = "AUTH";
            for (const auto& m : sc.auth) a += " " + m;
            lines.push_back(a);
          }
          lines.push_back("8BITMIME");
          // SMTP marks each line but the last of a multi-line reply with "250-", and the last with
          // "250 ".
          for (size_t i = 0; i < lines.size(); ++i)
            reply(c, "250" + std::string(i + 1 < lines.size() ? "-" : " ") + lines[i]);
        } else if (verb == "HELO") {
          reply(c, "250 fake.test");
        } else if (verb == "STARTTLS") {
          if (sc.tls == SmtpScript::Tls::StartTls && sc.offer_starttls && !c.ssl) {
            // This reply still goes out in the clear; the handshake follows it. The loop then
            // carries on, and a new EHLO no longer lists STARTTLS.
            reply(c, "220 2.0.0 Ready to start TLS");
            if (!c.tls(ctx_)) {
              s.tls_failed = true;
              break;
            }
          } else {
            reply(c, "502 5.5.1 Not offered");
          }
        } else if (verb == "AUTH") {
          if (sc.close_at_auth) break;
          if (cmd.size() >= 10 && strncasecmp(cmd.c_str(), "AUTH LOGIN", 10) == 0) {
            std::string l;
            reply(c, "334 VXNlcm5hbWU6");
            if (!c.line(l)) break;
            // Each line added to commands gets its entry in encrypted, so the same index fits
            // both.
            s.commands.push_back(l);
            s.encrypted.push_back(c.ssl != nullptr);
            reply(c, "334 UGFzc3dvcmQ6");
            if (!c.line(l)) break;
            s.commands.push_back(l);
            s.encrypted.push_back(c.ssl != nullptr);
          }
          reply(c, sc.auth_reply);
        } else if (verb == "MAIL") {
          reply(c, sc.mail_reply);
        } else if (verb == "RCPT") {
          reply(c, sc.refuse.count(address_of(cmd)) ? "550 5.1.1 No such user" : "250 2.1.5 Ok");
        } else if (verb == "DATA") {
          reply(c, "354 End data with <CR><LF>.<CR><LF>");
          std::string l;
          bool ended = false;
          while (c.line(l)) {
            if (sc.close_in_data) break;
            s.raw_data += l + "\r\n";
            if (l == ".") {
              ended = true;
              break;
            }
            // Undoes SMTP's dot stuffing: "..a" is kept as ".a" here, while raw_data holds the
            // line as sent and the closing "." too.
            s.data += (l.rfind("..", 0) == 0 ? l.substr(1) : l) + "\r\n";
          }
          // Without the closing "." the client left or the script broke off, so no reply is due
          // and the session ends.
          if (!ended) break;
          reply(c, sc.data_reply);
        } else if (verb == "RSET") {
          reply(c, "250 2.0.0 Ok");
        } else if (verb == "QUIT") {
          s.quit = true;
          reply(c, "221 2.0.0 Bye");
          break;
        } else {
          reply(c, "500 5.5.2 What?");
        }
      }
    }
  }
  std::lock_guard lock(mu_);
  done_.push_back(std::move(s));
  cv_.notify_all();
}

void FakeSmtp::hold() {
  std::lock_guard lock(mu_);
  held_ = true;
}

void FakeSmtp::release() {
  std::lock_guard lock(mu_);
  held_ = false;
  cv_.notify_all();
}

bool FakeSmtp::holding_a_reply() {
  std::unique_lock lock(mu_);
  // False when no reply was held within 10 seconds, so a test can tell that from success.
  return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return held_ && waiting_ > 0; });
}

}  // namespace kr::testing
