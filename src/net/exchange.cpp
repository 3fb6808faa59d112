#include "net/exchange.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "core/text.h"
#include "net/curl.h"

namespace kr::net {

namespace {

// What the callbacks learn while the transfer runs.
struct Progress {
  const Request* req = nullptr;
  Answer* answer = nullptr;
  bool head_done = false;  // the status line and headers of a final answer arrived
  bool too_big = false;
  bool error_status = false;   // stopped on purpose before an error answer's body
  bool refused = false;        // the open-socket check refused an address
  bool error_too_big = false;  // an error answer's body passed its cap
  bool cut_at_cap = false;     // the body was kept up to its cap, the rest left unread
  bool stalled = false;        // the watchdog gave up on a silent connection
  int family = AF_UNSPEC;      // the pinned address
  unsigned char pinned[16] = {0};
  // The watchdog: when the byte counts last moved, once the request is out.
  CURL* handle = nullptr;
  const CurlApi* api = nullptr;
  bool waiting = false;
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point since;
};

std::atomic<uint64_t> opened{0};

// Each wait for data is bounded, never the whole exchange: a slow drip that
// keeps arriving is read to its end, while a peer that goes quiet for the
// idle time ends the transfer.
int on_progress(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* pr = static_cast<Progress*>(data);
  const auto now = std::chrono::steady_clock::now();
  if (!pr->waiting) {
    curl_off_t sent_at = 0;
    pr->api->easy_getinfo(pr->handle, CURLINFO_PRETRANSFER_TIME_T, &sent_at);
    if (sent_at <= 0) return 0;  // still connecting: the connection's own time-out applies
    pr->waiting = true;
    pr->moved = dlnow + ulnow;
    pr->since = now;
    return 0;
  }
  if (dlnow + ulnow != pr->moved) {
    pr->moved = dlnow + ulnow;
    pr->since = now;
    return 0;
  }
  if (now - pr->since >= std::chrono::seconds(pr->req->idle_seconds)) {
    pr->stalled = true;
    return 1;
  }
  return 0;
}

uint64_t body_cap(const Request& req, long status) {
  if ((status < 200 || status > 299) && req.max_error_body) return req.max_error_body;
  return req.max_body;
}

size_t on_header(char* p, size_t size, size_t n, void* data) {
  auto* pr = static_cast<Progress*>(data);
  const size_t len = size * n;
  std::string line(p, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after an interim one, or the first): its own head.
    pr->answer->headers.clear();
    pr->head_done = false;
    const size_t sp = line.find(' ');
    pr->answer->status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
    const size_t sp2 = sp == std::string::npos ? std::string::npos : line.find(' ', sp + 1);
    pr->answer->reason = sp2 == std::string::npos ? std::string() : text::strip(line.substr(sp2 + 1));
  } else if (line.empty()) {
    Answer& a = *pr->answer;
    if (a.status >= 200) pr->head_done = true;
    // A length announced over the cap is refused before any body byte is
    // read; the length counts only when it is digits alone.
    if (pr->head_done) {
      const uint64_t cap = body_cap(*pr->req, a.status);
      const auto declared = a.header("Content-Length");
      const std::string digits = declared ? text::strip(*declared) : std::string();
      if (cap && !digits.empty() && digits.size() < 20 && digits.find_first_not_of("0123456789") == std::string::npos &&
          std::stoull(digits) > cap) {
        if (a.status >= 200 && a.status <= 299) {
          if (pr->req->cut_at_cap) return len;
          pr->too_big = true;
          return 0;
        }
        if (!pr->req->skip_error_body) pr->error_too_big = true;
      }
    }
  } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
    pr->answer->headers.emplace_back(line.substr(0, colon), text::strip(line.substr(colon + 1)));
  }
  return len;
}

size_t on_body(char* p, size_t size, size_t n, void* data) {
  auto* pr = static_cast<Progress*>(data);
  const size_t len = size * n;
  Answer& a = *pr->answer;
  const bool error = a.status < 200 || a.status > 299;
  if ((pr->req->skip_error_body || pr->error_too_big) && error) {
    pr->error_status = true;
    return 0;
  }
  const uint64_t cap = body_cap(*pr->req, a.status);
  if (cap && a.body.size() + len > cap) {
    if (!error && pr->req->cut_at_cap) {
      a.body.append(p, static_cast<size_t>(cap - a.body.size()));
      pr->cut_at_cap = true;
      return 0;
    }
    if (error && pr->req->max_error_body) {
      pr->error_too_big = pr->error_status = true;
      return 0;
    }
    pr->too_big = true;
    return 0;
  }
  if (a.body.empty() && a.body.capacity() < len) {
    // One allocation for the whole body when its length is announced.
    if (auto declared = a.header("Content-Length")) {
      const uint64_t want = std::strtoull(declared->c_str(), nullptr, 10);
      if (want > 0 && !(cap && want > cap)) a.body.reserve(static_cast<size_t>(want));
    }
  }
  // Room for the whole cap at once when asked: pages never written to cost
  // no memory, and a body of unknown length then never holds an old and a
  // new copy of itself while it grows.
  if (cap && pr->req->reserve_cap && a.body.capacity() < cap && !error) a.body.reserve(static_cast<size_t>(cap));
  a.body.append(p, len);
  return len;
}

curl_socket_t on_open(void* data, curlsocktype, curl_sockaddr* addr) {
  auto* pr = static_cast<Progress*>(data);
  if (pr->family != AF_UNSPEC) {
    bool same = false;
    if (addr->family == AF_INET && pr->family == AF_INET)
      same = std::memcmp(&reinterpret_cast<sockaddr_in*>(&addr->addr)->sin_addr, pr->pinned, 4) == 0;
    else if (addr->family == AF_INET6 && pr->family == AF_INET6)
      same = std::memcmp(&reinterpret_cast<sockaddr_in6*>(&addr->addr)->sin6_addr, pr->pinned, 16) == 0;
    if (!same) {
      pr->refused = true;
      return CURL_SOCKET_BAD;
    }
  }
  opened.fetch_add(1);
  return ::socket(addr->family, addr->socktype, addr->protocol);
}

}  // namespace

std::optional<std::string> Answer::header(std::string_view name) const {
  std::optional<std::string> out;
  for (const auto& [k, v] : headers)
    if (text::ascii_lower(k) == text::ascii_lower(name)) out = v;
  return out;
}

uint64_t connections_opened() { return opened.load(); }

Answer exchange(const Request& req) {
  Answer a;
  std::optional<CurlHandle> handle;
  try {
    handle.emplace();
  } catch (const CurlUnavailable& e) {
    // Nothing can be opened without the library: a connection failure.
    a.stage = Answer::Stage::Connect;
    a.error.message = e.what();
    return a;
  }
  CURL* h = handle->get();
  const CurlApi& c = handle->api();
  if (!h) {
    a.error.message = "libcurl couldn't make a connection handle";
    return a;
  }
  Progress pr;
  pr.req = &req;
  pr.answer = &a;
  pr.handle = h;
  pr.api = &c;
  curl_slist* pin = nullptr;
  curl_slist* head = nullptr;
  if (!req.pin_address.empty()) {
    const bool v6 = req.pin_address.find(':') != std::string::npos;
    pr.family = v6 ? AF_INET6 : AF_INET;
    if (inet_pton(pr.family, req.pin_address.c_str(), pr.pinned) != 1) {
      a.error.message = "not a numeric address: " + req.pin_address;
      return a;
    }
    const std::string entry =
        req.host + ":" + std::to_string(req.port) + ":" + (v6 ? "[" + req.pin_address + "]" : req.pin_address);
    pin = c.slist_append(pin, entry.c_str());
    c.easy_setopt(h, CURLOPT_RESOLVE, pin);
  }
  for (const auto& line : req.headers) head = c.slist_append(head, line.c_str());
  char errbuf[CURL_ERROR_SIZE] = {0};
  c.easy_setopt(h, CURLOPT_URL, req.url.c_str());
  c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method == "GET" ? nullptr : req.method.c_str());
  c.easy_setopt(h, CURLOPT_HTTPHEADER, head);
  if (req.has_body) {
    c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    c.easy_setopt(h, CURLOPT_POSTFIELDS, req.body.c_str());
  }
  // An empty proxy: the environment's proxy variables change nothing.
  if (!req.env_proxy) c.easy_setopt(h, CURLOPT_PROXY, "");
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, req.connect_seconds);
  c.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  c.easy_setopt(h, CURLOPT_XFERINFODATA, &pr);
  c.easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open);
  c.easy_setopt(h, CURLOPT_OPENSOCKETDATA, &pr);
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &pr);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &pr);
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  trust_for_curl(h);
  if (!req.ca_file.empty()) {
    c.easy_setopt(h, CURLOPT_CAINFO, req.ca_file.c_str());
    c.easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  const CURLcode rc = c.easy_perform(h);
  c.slist_free_all(pin);
  c.slist_free_all(head);
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && (pr.error_status || pr.cut_at_cap))) {
    a.stage = Answer::Stage::Done;
    if (a.status >= 300 && a.status <= 399) {
      char* where = nullptr;
      if (c.easy_getinfo(h, CURLINFO_REDIRECT_URL, &where) == CURLE_OK && where) a.redirect_url = where;
    }
    if (pr.error_status) {
      a.body.clear();
      a.body.shrink_to_fit();
      a.body_dropped = pr.error_too_big;
    }
    return a;
  }
  a.error = curl_error(rc, h, errbuf);
  a.cut_short = rc == CURLE_PARTIAL_FILE;
  const bool keep = a.cut_short && req.keep_cut_body && !pr.too_big;
  // The failure's own description: libcurl's detail when it gave one.
  std::string said = pr.stalled  ? std::string("timed out")
                     : errbuf[0] ? std::string(errbuf)
                                 : std::string(c.easy_strerror(rc));
  while (!said.empty() && (said.back() == '.' || said.back() == '\n')) said.pop_back();
  a.error.message = said;
  if (!keep) {
    a.body.clear();
    a.body.shrink_to_fit();
  }
  if (pr.too_big) {
    a.stage = Answer::Stage::TooBig;
  } else if (pr.refused) {
    a.stage = Answer::Stage::Refused;
  } else if (pr.head_done) {
    a.stage = Answer::Stage::Reading;
  } else {
    curl_off_t connected = 0, secured = 0;
    c.easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
    c.easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &secured);
    const bool tls = text::starts_with(text::ascii_lower(req.url), "https:");
    const bool standing = connected > 0 && (!tls || secured > 0);
    if (!standing || rc == CURLE_SEND_ERROR || rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT)
      a.stage =
          rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT ? Answer::Stage::Setup : Answer::Stage::Connect;
    else if (rc == CURLE_OPERATION_TIMEDOUT || pr.stalled)
      a.stage = Answer::Stage::Waiting;
    else
      a.stage = Answer::Stage::BadAnswer;
  }
  return a;
}

}  // namespace kr::net
