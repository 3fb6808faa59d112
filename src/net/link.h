// The steps of a raw outgoing connection, for the clients that speak their
// own protocol on a socket (mail submission, the connection diagnosis):
// a TCP connection opened within a time-out, then a TLS client handshake on
// it that always verifies the certificate against the trusted authorities
// and checks the host name. Nothing here looks names up or logs.
#pragma once

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/error.h"
#include "net/certs.h"

namespace kr::net {

// A failed step. `tls` is set for a failure of the TLS layer itself (a
// refused certificate included: kind CertVerify with its code).
class LinkError : public kr::Error {
 public:
  enum class Kind {
    Timeout,  // the step didn't finish within its time
    Tls,      // the TLS layer refused or failed; `tls` says why
    Os,       // the operating system's error (refused, unreachable, reset...)
  };
  LinkError(Kind k, const std::string& text, std::optional<net::ConnError> why = std::nullopt)
      : kr::Error(text), kind(k), tls(std::move(why)) {}
  Kind kind;
  std::optional<net::ConnError> tls;
  // TLS failures: the short reason (the verification's words for a refused
  // certificate, else the TLS library's reason), or "" when it gave none.
  std::string reason;
};

// Writes on a socket whose peer may have gone must not end the process with
// SIGPIPE: the signal is blocked in this thread while one lives, and one that
// arrived meanwhile is taken back before the mask is restored.
class NoSigpipe {
 public:
  NoSigpipe();
  ~NoSigpipe();
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t pipe_{}, old_{};
  bool was_pending_ = false;
};

// The TLS library's queued errors as one text ("; " between them), the
// queue left empty.
std::string openssl_errors();

// A TCP connection to the address `to`, opened within `timeout`; the socket
// returned (close-on-exec) then blocks, each read and write bounded by the
// same time-out until set_io_timeout changes it. Throws LinkError Timeout
// ("timed out") or Os (the system's words).
int open_tcp(const sockaddr* to, socklen_t length, std::chrono::milliseconds timeout);

// Bounds each later read and write on `fd` by `timeout`.
void set_io_timeout(int fd, std::chrono::milliseconds timeout);

// A TLS client session on a connected socket, which stays its caller's to
// close (after this goes).
class TlsLink {
 public:
  explicit TlsLink(int fd) : fd_(fd) {}
  ~TlsLink();
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;

  // The handshake on the socket, within the socket's current time-out: the
  // server name sent for `host` unless it is a numeric address, the
  // certificate verified against the process's trusted authorities (the
  // TLS library's default places, which honour SSL_CERT_FILE and
  // SSL_CERT_DIR) or, when `trust_file` is given, that file's, and the host
  // name checked against it. Throws LinkError Timeout, Tls (a refused
  // certificate carries ConnError CertVerify with its code) or Os (the
  // connection failed or closed under the handshake; `tls` then holds the
  // same words).
  void handshake(const std::string& host, const std::string& trust_file = {});
  int fd() const { return fd_; }
  SSL* ssl() const { return ssl_; }
  // Says goodbye on the session (never failing, never waiting past the
  // socket's time-out); the socket stays open.
  void shutdown() noexcept;

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace kr::net
