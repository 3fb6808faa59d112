/*
 * Connects a TCP socket within a time limit and runs a verifying TLS client handshake over it,
 * turning failures into LinkError. open_tcp connects in non-blocking mode so that the wait can be
 * bounded, then hands back a blocking socket with time-outs on it; TlsLink keeps no clock of its
 * own and relies on those. The handshake and the goodbye run under NoSigpipe, as both write to a
 * peer that may be gone. OpenSSL's error queue belongs to the thread, so stale entries are cleared
 * before they can be mistaken for the current failure.
 */
#include "net/link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kr::net {

namespace {

bool is_ip_literal(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

NoSigpipe::NoSigpipe() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  sigset_t pending;
  // A SIGPIPE already pending before the block isn't this guard's, so it is noted here for the
  // destructor to leave in place.
  sigpending(&pending);
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
}

NoSigpipe::~NoSigpipe() {
  if (!was_pending_) {
    timespec zero{0, 0};
    // The zero time-out makes this a poll that takes the signal without waiting. It has to come
    // before the mask is restored, because unblocking a pending SIGPIPE would deliver it.
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

std::string openssl_errors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

void set_io_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  // 2500 ms becomes 2 s and 500000 us. A timeout of 0 gives an all-zero timeval, which the socket
  // takes as no limit.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int open_tcp(const sockaddr* to, socklen_t length, std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) throw LinkError(LinkError::Kind::Timeout, "timed out");
  const int fd = ::socket(to->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw LinkError(LinkError::Kind::Os, std::strerror(errno));
  int err = 0;
  if (::connect(fd, to, length) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      pollfd p{fd, POLLOUT, 0};
      int n;
      do {
        // The time left is worked out again after an interrupted poll, so signals can't stretch
        // the deadline. A rest under 1 ms truncates to 0 and counts as timed out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        n = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        ::close(fd);
        throw LinkError(LinkError::Kind::Timeout, "timed out");
      }
      // Writable only means that the attempt has ended; SO_ERROR tells how, and leaves err at 0
      // for a connection that stands.
      socklen_t len = sizeof err;
      if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
  }
  if (err != 0) {
    ::close(fd);
    throw LinkError(LinkError::Kind::Os, std::strerror(err));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  set_io_timeout(fd, timeout);
  return fd;
}

TlsLink::~TlsLink() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
}

void TlsLink::handshake(const std::string& host, const std::string& trust_file) {
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) throw LinkError(LinkError::Kind::Tls, openssl_errors(), net::ConnError{});
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  const bool trusted = trust_file.empty() ? SSL_CTX_set_default_verify_paths(ctx_) == 1
                                          : SSL_CTX_load_verify_locations(ctx_, trust_file.c_str(), nullptr) == 1;
  if (!trusted) ERR_clear_error();  // then no authority is trusted and verification fails
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  // Without the host check OpenSSL accepts any certificate of a trusted chain.
  SSL_set1_host(ssl_, host.c_str());
  if (!is_ip_literal(host)) SSL_set_tlsext_host_name(ssl_, host.c_str());

  ERR_clear_error();
  errno = 0;
  int rc;
  {
    NoSigpipe guard;
    rc = SSL_connect(ssl_);
  }
  if (rc == 1) return;
  const int err = SSL_get_error(ssl_, rc);
  const int sys = errno;
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
      (err == SSL_ERROR_SYSCALL && (sys == EAGAIN || sys == EWOULDBLOCK))) {
    ERR_clear_error();
    throw LinkError(LinkError::Kind::Timeout, "timed out");
  }
  const long verify = SSL_get_verify_result(ssl_);
  net::ConnError why;
  std::string reason;
  // Asked before the general TLS case, because a refused certificate also ends as SSL_ERROR_SSL
  // and would lose its verify code there.
  if (verify != X509_V_OK) {
    why.kind = net::ConnError::Kind::CertVerify;
    why.verify_code = verify;
    reason = X509_verify_cert_error_string(verify);
    why.message = "certificate verify failed: " + reason;
    ERR_clear_error();
  } else if (err == SSL_ERROR_SSL) {
    // Peeked first, since openssl_errors() below empties the queue.
    if (const char* r = ERR_reason_error_string(ERR_peek_error())) reason = r;
    why.message = openssl_errors();
    if (why.message.empty()) why.message = "the secure connection failed";
  } else {
    ERR_clear_error();
    const std::string text = sys != 0 ? std::strerror(sys) : "the secure connection was closed";
    why.message = text;
    throw LinkError(LinkError::Kind::Os, text, why);
  }
  LinkError e(LinkError::Kind::Tls, why.message, why);
  e.reason = reason;
  throw e;
}

void TlsLink::shutdown() noexcept {
  if (!ssl_) return;
  NoSigpipe guard;
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace kr::net
