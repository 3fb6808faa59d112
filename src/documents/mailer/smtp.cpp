/*
 * Speaks SMTP over a single socket in lockstep: command() writes one line, read_reply() takes its
 * answer, and the step that asked checks the code. The order to call is constructor, greeting(),
 * hello(), starttls() when wanted, login(), mail_from(), rcpt_to() per recipient, data(), quit().
 * The steps share the Io state, where a set `ssl` sends reads and writes through TLS, and the
 * extension list that hello() fills and starttls() and login() consult. `usable_` and `timed_out_`
 * record how a read or write failed, so that quit() knows whether to speak and whether to wait.
 */
#include "documents/mailer/smtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/crypto.h"
#include "core/text.h"
#include "net/link.h"

namespace kr::mailer::smtp {

// The names don't all match the enumerators: Tls gives "TlsError" and Network "NetworkError". The
// last return serves only a value outside the enum.
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::AuthRefused:
      return "AuthRefused";
    case Kind::Disconnected:
      return "Disconnected";
    case Kind::NotSupported:
      return "NotSupported";
    case Kind::AllRcptRefused:
      return "AllRcptRefused";
    case Kind::SenderRefused:
      return "SenderRefused";
    case Kind::Tls:
      return "TlsError";
    case Kind::Timeout:
      return "Timeout";
    case Kind::ServerSaidNo:
      return "ServerSaidNo";
    case Kind::Network:
      return "NetworkError";
  }
  return "Error";
}

std::string Reply::words() const { return text::join(lines, " "); }

namespace {

constexpr size_t MAX_LINE = 8192;  // a longer reply line is a broken server
// Bounds a reply whose lines keep announcing another one, which would otherwise grow the vector
// without end.
constexpr size_t MAX_REPLY_LINES = 1000;

}  // namespace

// Owns the socket and the TLS link on it; plain and encrypted traffic share the one input buffer.
struct Client::Io {
  int fd = -1;
  std::unique_ptr<net::TlsLink> tls;
  SSL* ssl = nullptr;  // tls's session, once the handshake is done
  std::string in;      // bytes read and not yet taken

  // The link goes before the descriptor it was built on is closed; left to member destruction, it
  // would go after.
  ~Io() {
    tls.reset();
    if (fd >= 0) ::close(fd);
  }
};

// Tries each resolved address in turn until one connects. If the handshake throws, `io_` is
// already built, so its destructor still closes the socket.
Client::Client(const Options& opt) : opt_(opt), io_(std::make_unique<Io>()) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(opt_.port);
  int rc = ::getaddrinfo(opt_.host.c_str(), port.c_str(), &hints, &found);
  // EAI_SYSTEM means the reason is in errno; the other codes have their own text.
  if (rc != 0) throw Failure(Kind::Network, rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);

  // One deadline for all addresses: with 25 s allowed and 10 s spent on a first address that
  // fails, the second gets 15 s. A time-out therefore ends the loop, as nothing is left for the
  // next.
  auto deadline = std::chrono::steady_clock::now() + opt_.timeout;
  std::optional<Failure> last;
  for (addrinfo* a = found; a; a = a->ai_next) {
    try {
      io_->fd = net::open_tcp(
          a->ai_addr, a->ai_addrlen,
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      break;
    } catch (const net::LinkError& e) {
      if (e.kind == net::LinkError::Kind::Timeout) {
        last = Failure(Kind::Timeout, "timed out");
        break;
      }
      last = Failure(Kind::Network, e.what());
    }
  }
  // The failure reported is that of the last address tried.
  if (io_->fd < 0) throw last.value_or(Failure(Kind::Network, "no address"));
  if (opt_.security == Security::Ssl) start_tls();
}

// Defined here because the header only declares Io, and unique_ptr needs the full type to delete
// it.
Client::~Client() = default;

bool Client::encrypted() const { return io_->ssl != nullptr; }

void Client::start_tls() {
  io_->in.clear();  // nothing said before the handshake may count after it
  io_->tls = std::make_unique<net::TlsLink>(io_->fd);
  try {
    io_->tls->handshake(opt_.host, opt_.trust_file);
    // Set only after the handshake succeeds, so encrypted() stays false until then.
    io_->ssl = io_->tls->ssl();
  } catch (const net::LinkError& e) {
    usable_ = false;
    if (e.kind == net::LinkError::Kind::Timeout) {
      timed_out_ = true;
      throw Failure(Kind::Timeout, "timed out");
    }
    Failure f(Kind::Tls, e.what());
    // `tls` is filled for every handshake failure except a time-out, if need be with the message
    // alone.
    f.tls = e.tls.value_or(net::ConnError{.message = e.what()});
    throw f;
  }
}

// Loops until all bytes are taken, since one call may take only part. Any failure marks the
// connection unusable: a command may have gone out half written, and nothing sensible can follow
// it.
void Client::write_all(std::string_view bytes) {
  net::NoSigpipe guard;
  while (!bytes.empty()) {
    errno = 0;
    ssize_t n;
    if (io_->ssl) {
      // SSL_get_error looks at the thread's error queue, so an old entry left there would be taken
      // for this call's failure.
      ERR_clear_error();
      // SSL_write takes an int length, hence pieces of at most 1 MiB.
      int rc = SSL_write(io_->ssl, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
      if (rc <= 0) {
        int err = SSL_get_error(io_->ssl, rc);
        // errno is saved before later calls can change it; it was zeroed above, so 0 here means
        // the system reported nothing.
        int sys = errno;
        usable_ = false;
        ERR_clear_error();
        if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ || sys == EAGAIN || sys == EWOULDBLOCK) {
          timed_out_ = true;
          throw Failure(Kind::Timeout, "timed out");
        }
        if (sys == EPIPE || sys == ECONNRESET || err == SSL_ERROR_ZERO_RETURN)
          throw Failure(Kind::Disconnected, "Connection unexpectedly closed");
        throw Failure(Kind::Network, sys ? std::strerror(sys) : "the secure connection failed");
      }
      n = rc;
    } else {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
      // the process.
      n = ::send(io_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        int sys = errno;
        if (sys == EINTR) continue;
        usable_ = false;
        if (sys == EAGAIN || sys == EWOULDBLOCK) {
          timed_out_ = true;
          throw Failure(Kind::Timeout, "timed out");
        }
        if (sys == EPIPE || sys == ECONNRESET) throw Failure(Kind::Disconnected, "Connection unexpectedly closed");
        throw Failure(Kind::Network, std::strerror(sys));
      }
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Gathers one whole reply, which may span lines: "250-SIZE" then "250 HELP" gives code 250 and the
// lines "SIZE" and "HELP". Bytes beyond the reply stay in the buffer for the next call.
Reply Client::read_reply() {
  Reply reply;
  auto read_more = [&] {
    char buf[16384];
    errno = 0;
    ssize_t n;
    if (io_->ssl) {
      ERR_clear_error();
      int rc = SSL_read(io_->ssl, buf, sizeof buf);
      if (rc <= 0) {
        int err = SSL_get_error(io_->ssl, rc);
        int sys = errno;
        ERR_clear_error();
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
            (err == SSL_ERROR_SYSCALL && (sys == EAGAIN || sys == EWOULDBLOCK))) {
          // Unlike a write time-out, this leaves `usable_` true: no command was cut short, so
          // quit() may still send QUIT.
          timed_out_ = true;
          throw Failure(Kind::Timeout, "timed out");
        }
        usable_ = false;
        // A peer that drops the connection without a TLS close can show up as a system error with
        // errno 0 or as a protocol error, so both count as disconnected.
        if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && (sys == 0 || sys == ECONNRESET)) ||
            err == SSL_ERROR_SSL)
          throw Failure(Kind::Disconnected, "Connection unexpectedly closed");
        throw Failure(Kind::Network, sys ? std::strerror(sys) : "the secure connection failed");
      }
      n = rc;
    } else {
      do {
        n = ::recv(io_->fd, buf, sizeof buf, 0);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        int sys = errno;
        if (sys == EAGAIN || sys == EWOULDBLOCK) {
          timed_out_ = true;
          throw Failure(Kind::Timeout, "timed out");
        }
        usable_ = false;
        if (sys == ECONNRESET) throw Failure(Kind::Disconnected, "Connection unexpectedly closed");
        throw Failure(Kind::Network, std::strerror(sys));
      }
      if (n == 0) {
        usable_ = false;
        throw Failure(Kind::Disconnected, "Connection unexpectedly closed");
      }
    }
    io_->in.append(buf, static_cast<size_t>(n));
  };
  while (true) {
    size_t eol;
    while ((eol = io_->in.find('\n')) == std::string::npos) {
      // Checked only while no line end has been found, so it limits how much an unfinished line
      // can pile up.
      if (io_->in.size() > MAX_LINE) {
        usable_ = false;
        throw Failure(Kind::ServerSaidNo, "line too long");
      }
      read_more();
    }
    std::string line = io_->in.substr(0, eol);
    io_->in.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that doesn't start with three digits keeps -1, which ends the reply and fails every
    // caller's code test.
    int code = -1;
    if (line.size() >= 3 && text::is_ascii_digits(std::string_view(line).substr(0, 3)))
      code = std::stoi(line.substr(0, 3));
    bool more = line.size() > 3 && line[3] == '-';
    reply.code = code;
    reply.lines.push_back(line.size() > 4 ? text::strip(line.substr(4)) : std::string());
    if (!more || code < 0) break;
    if (reply.lines.size() > MAX_REPLY_LINES) {
      usable_ = false;
      throw Failure(Kind::ServerSaidNo, "reply too long");
    }
  }
  return reply;
}

// A line break inside the text would make the server read two commands and put every later reply
// one step out. It is refused before anything is written, as invalid_argument and not as a
// Failure.
Reply Client::command(const std::string& line) {
  if (line.find_first_of("\r\n") != std::string::npos) throw std::invalid_argument("line break in an SMTP command");
  write_all(line + "\r\n");
  return read_reply();
}

namespace {
// The text carries the code as well: 550 with "No such user" becomes "550 No such user".
Failure refusal(Kind kind, const Reply& r) { return Failure(kind, std::to_string(r.code) + " " + r.words(), r.code); }
}  // namespace

// Must come before the first command: the constructor leaves the greeting unread, and hello()
// would take it for the answer to EHLO.
void Client::greeting() {
  Reply r = read_reply();
  if (r.code != 220) throw refusal(Kind::ServerSaidNo, r);
}

void Client::hello() {
  // Cleared first, so after STARTTLS nothing offered before encryption remains. When only HELO
  // works the list stays empty, and starttls() and login() then throw NotSupported.
  extensions_.clear();
  Reply r = command("EHLO " + opt_.hello);
  if (r.code == 250) {
    // Starts at 1 because the first line is the server's own greeting, not an extension.
    for (size_t i = 1; i < r.lines.size(); ++i) extensions_.push_back(text::ascii_upper(r.lines[i]));
    return;
  }
  r = command("HELO " + opt_.hello);
  if (r.code != 250) throw refusal(Kind::ServerSaidNo, r);
}

bool Client::offers(std::string_view extension) const {
  for (const auto& e : extensions_) {
    std::string_view name(e);
    // Compares the keyword alone: "AUTH PLAIN LOGIN" and "AUTH=LOGIN" both count as "AUTH". The
    // argument must be upper case, like the stored lines.
    name = name.substr(0, name.find_first_of(" ="));
    if (name == extension) return true;
  }
  return false;
}

void Client::starttls() {
  if (!offers("STARTTLS")) throw Failure(Kind::NotSupported, "STARTTLS extension not supported by server.");
  Reply r = command("STARTTLS");
  if (r.code != 220) throw refusal(Kind::ServerSaidNo, r);
  start_tls();
  hello();
}

void Client::login(const std::string& user, const std::string& password) {
  std::string host = text::lower(opt_.host);
  // Credentials never cross the network in the clear.
  if (!encrypted() && host != "localhost" && host != "127.0.0.1" && host != "::1")
    throw Failure(Kind::NotSupported, "Sign-in needs an encrypted connection.");
  if (!offers("AUTH")) throw Failure(Kind::NotSupported, "SMTP AUTH extension not supported by server.");
  std::vector<std::string> mechs;
  for (const auto& e : extensions_) {
    std::string_view rest(e);
    // Both spellings are five characters long, so the same cut leaves the method names: "AUTH
    // PLAIN LOGIN" gives PLAIN and LOGIN.
    if (rest.substr(0, 5) != "AUTH " && rest.substr(0, 5) != "AUTH=") continue;
    for (auto& m : text::split(rest.substr(5))) mechs.push_back(m);
  }
  auto has = [&](const char* m) { return std::find(mechs.begin(), mechs.end(), m) != mechs.end(); };
  auto ok = [](const Reply& r) { return r.code == 235 || r.code == 503; };
  if (has("PLAIN")) {
    // PLAIN sends an empty identity, the user and the password, parted by NUL bytes: "ana" and
    // "pw" make 7 bytes before encoding. A refusal here throws; LOGIN is not tried next.
    Reply r = command("AUTH PLAIN " + crypto::b64encode(std::string(1, '\0') + user + std::string(1, '\0') + password));
    if (!ok(r)) throw refusal(Kind::AuthRefused, r);
    return;
  }
  if (has("LOGIN")) {
    // Each answer goes out only after a 334 prompt; any other code skips the remaining steps and
    // is judged below.
    Reply r = command("AUTH LOGIN");
    if (r.code == 334) r = command(crypto::b64encode(user));
    if (r.code == 334) r = command(crypto::b64encode(password));
    if (!ok(r)) throw refusal(Kind::AuthRefused, r);
    return;
  }
  throw Failure(Kind::ServerSaidNo, "No suitable authentication method found.");
}

void Client::mail_from(const std::string& from) {
  Reply r = command("MAIL FROM:<" + from + ">");
  if (r.code != 250) throw refusal(Kind::SenderRefused, r);
}

// Returns the refusal instead of throwing, so the caller can go on with the other recipients. 251
// also means accepted: the server will forward.
std::optional<Reply> Client::rcpt_to(const std::string& to) {
  Reply r = command("RCPT TO:<" + to + ">");
  if (r.code == 250 || r.code == 251) return std::nullopt;
  return r;
}

void Client::data(std::string_view message) {
  Reply r = command("DATA");
  if (r.code != 354) throw refusal(Kind::ServerSaidNo, r);
  // Line ends made CRLF and a "." leading a line doubled, written in pieces
  // so a large message is never copied whole.
  std::string out;
  out.reserve((1 << 16) + 1024);
  // True at the start of the message and after each line end; false once the text ends without
  // one.
  bool line_start = true;
  size_t i = 0;
  while (i < message.size()) {
    if (line_start && message[i] == '.') out += '.';
    size_t eol = i;
    while (eol < message.size() && message[eol] != '\r' && message[eol] != '\n') ++eol;
    out.append(message.substr(i, eol - i));
    line_start = eol < message.size();
    if (line_start) {
      out += "\r\n";
      // CR LF is skipped as one line end, a lone CR or LF as one each, so "a\rb" goes out as two
      // lines.
      i = eol + (message[eol] == '\r' && eol + 1 < message.size() && message[eol + 1] == '\n' ? 2 : 1);
    } else {
      i = eol;
    }
    // Tested once per line, so a piece can exceed 64 KiB by the length of its last line.
    if (out.size() >= (1 << 16)) {
      write_all(out);
      out.clear();
    }
  }
  // The final dot must stand on a line of its own. "a" ends as "a", CRLF, ".", CRLF; an empty
  // message sends only the dot line.
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  write_all(out);
  r = read_reply();
  if (r.code != 250) throw refusal(Kind::ServerSaidNo, r);
}

// A failure is swallowed; usable() tells whether the connection survived it.
void Client::rset() {
  try {
    command("RSET");
  } catch (const Failure&) {
  }
}

void Client::quit() noexcept {
  if (!usable_) return;
  try {
    // After a time-out the late reply may still arrive and would be taken for QUIT's answer, so
    // QUIT is sent without waiting.
    if (timed_out_) {
      write_all("QUIT\r\n");
    } else {
      command("QUIT");
    }
  } catch (...) {
  }
  if (io_->ssl) {
    net::NoSigpipe guard;
    SSL_shutdown(io_->ssl);
  }
  // Makes a second quit() do nothing.
  usable_ = false;
}

}  // namespace kr::mailer::smtp
