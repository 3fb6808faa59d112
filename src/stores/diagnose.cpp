/*
 * Tests a store's connection and, when no answer comes, finds the step that fails. The test makes
 * one REST call; if the store is unreachable, the diagnosis goes through lookup, TCP connection,
 * TLS handshake and a bare GET in that order, each step needing the one before, and returns the
 * message of the step where it stopped. A refused connection also triggers a request to the trace
 * page, to tell a store that blocks this computer from a computer without internet. The trace page
 * and time bounds are shared by all threads and read under one mutex.
 */
#include "stores/diagnose.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "core/num.h"
#include "core/text.h"
#include "core/url.h"
#include "net/certs.h"
#include "net/exchange.h"
#include "net/link.h"
#include "stores/rest.h"

namespace kr::stores {

namespace {

// Guards both trace_override and bounds; hold it for the copy or assignment only, never during
// network work.
std::mutex trace_mu;
std::string trace_override;

DiagnosisBounds bounds;

// Returns a copy, so a diagnosis under way keeps the bounds it started with.
DiagnosisBounds current_bounds() {
  std::lock_guard<std::mutex> lock(trace_mu);
  return bounds;
}

std::string trace_page() {
  std::lock_guard<std::mutex> lock(trace_mu);
  return trace_override.empty() ? std::string(TRACE_PAGE) : trace_override;
}

// Empty text gives false too, so a bare "ip=" line isn't taken for an address.
bool blank_free(std::string_view s) {
  for (const char c : s)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') return false;
  return !s.empty();
}

// Public resolvers the lookup message suggests.
constexpr const char* RESOLVERS = "1.1.1.1 and 8.8.8.8";

// The socket, closed however the diagnosis ends.
struct Socket {
  // -1 means not opened yet, as when open_tcp throws before assigning; the destructor then closes
  // nothing.
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

std::string seconds_since(std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return num::fixed(took.count(), 1);
}

// The numeric addresses of `host` for `port`, each once, sorted as text;
// the lookup's failure as an empty list.
std::vector<std::string> look_up(const std::string& host, int port) {
  if (host.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
  // The set drops duplicates and sorts, so the address diagnose picks doesn't depend on the
  // resolver's order.
  std::set<std::string> seen;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void* where = a->ai_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && ::inet_ntop(a->ai_family, where, text, sizeof text))
      seen.insert(text);
  }
  ::freeaddrinfo(found);
  return {seen.begin(), seen.end()};
}

// The socket address of numeric `ip` and `port`.
std::pair<sockaddr_storage, socklen_t> socket_address(const std::string& ip, int port) {
  sockaddr_storage out{};
  // A colon occurs in numeric IPv6 addresses and never in IPv4 ones. The length returned must fit
  // the family, not the larger storage.
  if (ip.find(':') == std::string::npos) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr);
    return {out, sizeof(sockaddr_in)};
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr);
  return {out, sizeof(sockaddr_in6)};
}

// What one read or write on the secure link came to.
enum class Io { Ok, Timeout, Failed };

// Call it straight after the SSL call, on the same thread: SSL_get_error looks at that thread's
// error queue, and errno is copied before later calls can change it. why is written only for
// Failed.
Io tls_io(SSL* ssl, int rc, std::string& why) {
  if (rc > 0) return Io::Ok;
  const int err = SSL_get_error(ssl, rc);
  const int sys = errno;
  const std::string queued = net::openssl_errors();
  // The socket blocks with a time limit, so a wait that runs out shows up as EAGAIN, or as OpenSSL
  // asking for the call to be repeated.
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
      (err == SSL_ERROR_SYSCALL && (sys == EAGAIN || sys == EWOULDBLOCK)))
    return Io::Timeout;
  // The first case is a proper TLS close, the second a connection that ended without one and left
  // errno at 0.
  if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && sys == 0))
    why = "the connection closed without an answer";
  else
    why = err == SSL_ERROR_SYSCALL ? std::strerror(sys) : (queued.empty() ? "the secure connection failed" : queued);
  return Io::Failed;
}

// The status of one GET of `target` on the secure link, or the message of
// the step that failed.
std::string ask(SSL* ssl, const std::string& host, const std::string& host_header, const std::string& target) {
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: " + host_header + "\r\nUser-Agent: Kestrum\r\nConnection: close\r\n\r\n";
  const std::string timed_out = text::fill(
      "Connected securely to {}, but it didn't answer within 15 s. The store may be very slow right now, or its "
      "host's firewall may be holding back requests from this internet address (some hosts do that after a few "
      "wrong-key attempts; it usually clears within an hour).",
      {host});
  auto failed = [&](const std::string& why) {
    return text::fill("Connected securely to {}, but the request failed ({}).", {host, why});
  };
  std::string why;
  {
    // Writing to a connection the other side has closed can raise SIGPIPE, which by default ends
    // the whole process.
    net::NoSigpipe guard;
    size_t sent = 0;
    while (sent < request.size()) {
      // Cleared so that tls_io can tell a plain close, errno 0, from an error left over from an
      // earlier call.
      errno = 0;
      const int rc = SSL_write(ssl, request.data() + sent, static_cast<int>(request.size() - sent));
      const Io io = tls_io(ssl, rc, why);
      if (io == Io::Timeout) return timed_out;
      if (io == Io::Failed) return failed(why);
      sent += static_cast<size_t>(rc);
    }
  }
  std::string head;
  // Only the status line matters, so reading stops at the first line end and the rest of the
  // answer is left unread.
  while (head.find("\r\n") == std::string::npos && head.find('\n') == std::string::npos) {
    // Checked before each read of up to 4096 bytes, so head can't grow past 8192 + 4096 = 12288
    // bytes.
    if (head.size() > 8192) return failed("the answer wasn't HTTP");
    char buf[4096];
    errno = 0;
    const int rc = SSL_read(ssl, buf, sizeof buf);
    const Io io = tls_io(ssl, rc, why);
    if (io == Io::Timeout) return timed_out;
    if (io == Io::Failed) {
      // Once some bytes have come, a failed read isn't the verdict: what arrived is still judged
      // as a status line below.
      if (head.empty()) return failed(why);
      break;
    }
    head.append(buf, static_cast<size_t>(rc));
  }
  const std::string line = head.substr(0, head.find('\n'));
  // "HTTP/1.1 200" is the shortest line accepted: 12 characters, the blank at index 8 and the
  // status at 9 to 11. The length test must come before the indexing.
  if (!line.starts_with("HTTP/") || line.size() < 12 || line[8] != ' ' ||
      !text::is_ascii_digits(std::string_view(line).substr(9, 3)))
    return failed("the answer wasn't HTTP");
  return text::fill(
      "Every step works from here right now (name, connection, https, the store answered {}). It may have been a "
      "passing slowdown: try again.",
      {line.substr(9, 3)});
}

}  // namespace

void use_diagnosis_bounds_for_tests(const DiagnosisBounds& b) {
  std::lock_guard<std::mutex> lock(trace_mu);
  bounds = b;
}

std::string diagnose(const std::string& address) {
  const DiagnosisBounds limits = current_bounds();
  std::string scheme, host, path;
  int port = 0;
  try {
    const url::Parts p = url::split(address);
    scheme = p.scheme;
    host = p.hostname().value_or("");
    path = p.path;
    port = p.port().value_or(scheme == "https" ? 443 : 80);
  } catch (const url::BadUrl&) {
    // The port may be what failed to parse, so host can already be set and appear in the message.
    port = -1;  // then the name can't be looked up for it
  }
  const std::vector<std::string> found = port < 0 ? std::vector<std::string>{} : look_up(host, port);
  if (found.empty())
    return text::fill(
               "This computer can't look up {} (a DNS problem). On a NAS, set the container's DNS, or the NAS's own "
               "DNS "
               "servers, to e.g. ",
               {host}) +
           RESOLVERS + ".";
  // An address without a colon is IPv4; found isn't empty here, so front() is valid.
  auto v4 =
      std::find_if(found.begin(), found.end(), [](const std::string& ip) { return ip.find(':') == std::string::npos; });
  const std::string ip = v4 != found.end() ? *v4 : found.front();

  const auto start = std::chrono::steady_clock::now();
  Socket sock;
  try {
    const auto [to, length] = socket_address(ip, port);
    sock.fd = net::open_tcp(reinterpret_cast<const sockaddr*>(&to), length, limits.connect);
  } catch (const net::LinkError& e) {
    const std::string reason = e.kind == net::LinkError::Kind::Timeout ? "timed out" : e.what();
    // A second site serves as the control: if it can't be reached either, the fault is put on this
    // computer's side, otherwise on the store's host.
    const auto me = _my_internet_address();
    if (!me)
      return text::fill(
          "Found {} at {}, but couldn't open a connection to it ({}), and this computer can't reach other websites "
          "either. Its outgoing internet is blocked or misrouted: check a VPN client, the firewall on this computer "
          "or NAS, or the router.",
          {host, ip, reason});
    return text::fill(
        "Found {} at {}, but couldn't open a connection to it ({}). Other websites work from here, and this computer "
        "reaches the internet as {}, so the store's host is most likely blocking that address (hosting firewalls do "
        "this after a few failed logins). Ask your host to unblock {} (or unblock it in your hosting control panel), "
        "then try again.",
        {host, ip, reason, *me, *me});
  }
  // Taken before the handshake, so the seconds in the messages cover the TCP connection alone.
  const std::string took = seconds_since(start);
  // Plain http ends here: no request is sent, and the message rests on the REST client having had
  // no answer.
  if (scheme != "https")
    return text::fill("Found {} and connected in {} s; the store then didn't answer.", {host, took});

  // Declared after sock and so destroyed before it, while the descriptor is still open.
  net::TlsLink tls(sock.fd);
  try {
    tls.handshake(host);
  } catch (const net::LinkError& e) {
    if (e.kind == net::LinkError::Kind::Timeout)
      return text::fill(
          "Connected to {} in {} s, but the secure (https) handshake never finished. On a NAS this is usually "
          "Docker's network packet size (MTU): lowering it to 1400 for the container fixes it.",
          {host, took});
    if (e.kind == net::LinkError::Kind::Tls) {
      // A certificate that failed its check gets its own explanation; other TLS errors show the
      // reason, or the exception's text when there is none.
      if (e.tls && net::cert_failed(*e.tls)) return text::fill("Connected to {}. ", {host}) + net::cert_words(host);
      return text::fill("Connected to {}, but its security certificate wasn't accepted ({}).",
                        {host, e.reason.empty() ? std::string(e.what()) : e.reason});
    }
    return text::fill("Connected to {}, but the secure handshake failed ({}).", {host, e.what()});
  }
  // Set only now because the handshake runs under the connect bound; from here each read and write
  // has its own limit.
  net::set_io_timeout(sock.fd, limits.io);
  const bool usual_port = port == 443;
  // An IPv6 host needs brackets to keep its colons apart from the port's. Port 443 is left out;
  // port 8443 adds ":8443".
  const std::string host_header =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + (usual_port ? "" : ":" + std::to_string(port));
  // A store at path "/shop" is asked for "/shop/wp-json/".
  std::string said = ask(tls.ssl(), host, host_header, path + "/wp-json/");
  tls.shutdown();
  return said;
}

std::string test(db::Connection& conn) {
  const Map s = _meta(conn);
  const std::string url = s.get("url").is_string() ? s.get("url").str() : "";
  try {
    // One order is enough, since the total comes from a header and not from the body.
    const Answer got = _call(s, "GET", "orders", {{"per_page", int64_t{1}}});
    const std::string total = got.headers["X-WP-Total"];
    return text::fill("Connected to {}{}.",
                      {url, total.empty() ? "" : text::fill(" \u00b7 {} orders in the store", {total})});
  } catch (const WooUnreachable& e) {
    std::string said = e.what();
    // The client's general advice is cut off because the diagnosis takes its place; text without
    // that phrase is kept whole.
    if (const size_t cut = said.find(" Check the address"); cut != std::string::npos) said.resize(cut);
    throw WooUnreachable(said + " " + diagnose(url));
  }
}

void use_trace_page_for_tests(const std::string& url) {
  std::lock_guard<std::mutex> lock(trace_mu);
  trace_override = url;
}

std::optional<std::string> _my_internet_address() {
  net::Request req;
  req.url = trace_page();
  req.headers = {"User-Agent: Kestrum"};
  req.connect_seconds = 8;
  req.idle_seconds = 8;
  req.max_body = 4096;
  req.cut_at_cap = true;
  req.skip_error_body = true;
  const net::Answer got = net::exchange(req);
  if (got.stage != net::Answer::Stage::Done || got.status < 200 || got.status > 299) return std::nullopt;
  const std::string text = text::valid_utf8_or_replaced(got.body);
  size_t start = 0;
  // Without a final newline, end becomes the text's size and start ends up one past it, which
  // stops the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // Lines ending in CR LF would otherwise fail the blank_free test.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("ip=") && blank_free(line.substr(3))) return std::string(line.substr(3));
    start = end + 1;
  }
  // Still a value, not none: the page did answer, and diagnose reads none as no internet at all.
  return std::string("an address Cloudflare didn't report");
}

}  // namespace kr::stores
