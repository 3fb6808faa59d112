// The link and address checks and one download under them.
#include <idn2.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/re.h"
#include "core/text.h"
#include "core/url.h"
#include "documents/coa_fetch/coa_fetch.h"
#include "documents/coa_fetch/internal/policy.h"
#include "net/address.h"
#include "net/certs.h"
#include "net/exchange.h"

namespace kr::coa_fetch {

namespace internal {

namespace {

std::mutex policy_mu;
std::shared_ptr<const Policy>& current() {
  static std::shared_ptr<const Policy> p = std::make_shared<const Policy>();
  return p;
}

std::shared_ptr<const Policy> in_force() {
  std::lock_guard<std::mutex> lock(policy_mu);
  return current();
}

const char* const USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 Safari/537.36 "
    "Kestrum";
const char* const ACCEPT = "text/html,application/xhtml+xml,application/pdf,image/*,*/*;q=0.8";
const char* const ACCEPT_LANGUAGE = "en-US,en;q=0.9";

const std::string INVALID = "That link isn't a valid web address.";
const std::string UNREADABLE = "That link isn't a valid web address, or the site's answer couldn't be read.";
const std::string ONLY_WEB = "Only web links (http:// or https://) can be fetched.";

std::string not_found(const std::string& host) {
  return "Couldn't find " + host + " -- check the link, and that this computer is online.";
}

std::string inside(const std::string& host) {
  return "That link points inside your own network (" + host + "). Only public lab websites can be fetched.";
}

std::string error_answer(long status) { return "The site answered with an error (" + std::to_string(status) + ")."; }

// The name as the resolver is given it: ASCII as written, else its IDNA
// form; none when it has none (an empty or overlong label, or a name IDNA
// refuses).
std::optional<std::string> lookup_name(const std::string& host) {
  if (!text::is_ascii(host)) {
    char* out = nullptr;
    const int rc = idn2_to_ascii_8z(host.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || !out) return std::nullopt;
    std::string ascii(out);
    idn2_free(out);
    return ascii;
  }
  // Literal IPv6 addresses have no labels to judge.
  if (host.find(':') != std::string::npos) return host;
  std::vector<std::string> labels = text::split(host, ".");
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();  // a trailing dot
  for (const std::string& l : labels)
    if (l.empty() || l.size() > 63) return std::nullopt;
  return host;
}

std::optional<std::vector<std::string>> system_resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  std::vector<std::string> out;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    char buf[NI_MAXHOST] = {0};
    if (getnameinfo(ai->ai_addr, ai->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) == 0)
      out.emplace_back(buf);
  }
  freeaddrinfo(found);
  return out;
}

// The system resolver has no time-out of its own: a look-up that hangs
// would hold the request's thread for good. It runs on a thread of its
// own, and after `seconds` the name counts as not found (the thread ends
// whenever the resolver gives up).
std::optional<std::vector<std::string>> resolve_within(const std::string& host, int port, long seconds) {
  auto task = std::make_shared<std::packaged_task<std::optional<std::vector<std::string>>()>>(
      [host, port] { return system_resolve(host, port); });
  auto answer = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (answer.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

struct Checked {
  url::Parts parts;
  std::string host;   // the lower-cased host, as the messages name it
  std::string ascii;  // the host as looked up and connected to
  int port = 0;       // the link's port, else the scheme's
};

// The first address of `ascii`, every one checked; messages name `host`.
std::string checked_ip(const Policy& p, const std::string& host, const std::string& ascii, int port) {
  const auto found = p.resolve ? p.resolve(ascii, port) : resolve_within(ascii, port, p.timeout);
  if (!found || found->empty()) throw FetchError(not_found(host));
  for (const std::string& a : *found) {
    const std::string ip = a.substr(0, a.find('%'));
    if (p.also_public && p.also_public(ip)) continue;
    if (!net::public_address(ip)) throw FetchError(inside(host));
  }
  const std::string& first = found->front();
  return first.substr(0, first.find('%'));
}

Checked check(const Policy& p, const std::string& link) {
  Checked c;
  std::optional<int> port;
  try {
    c.parts = url::split(link);
    port = c.parts.port();
  } catch (const url::BadUrl&) {
    throw FetchError(INVALID);
  }
  const auto host = c.parts.hostname();
  if ((c.parts.scheme != "http" && c.parts.scheme != "https") || !host) throw FetchError(ONLY_WEB);
  if (port && !p.ports.count(*port))
    throw FetchError("That link names an unusual port (" + std::to_string(*port) +
                     "). Open it in your browser, download the COA, then upload it here.");
  c.host = *host;
  c.port = port ? *port : (c.parts.scheme == "https" ? 443 : 80);
  const auto ascii = lookup_name(c.host);
  if (!ascii) throw FetchError(INVALID);
  c.ascii = *ascii;
  checked_ip(p, c.host, c.ascii, c.port);
  return c;
}

// The network location as it is sent: the host in the form that is looked
// up (lower case, IDNA), the port when the link names one. User
// information never gets this far.
std::string ascii_netloc(const Checked& c) {
  const bool v6 = c.ascii.find(':') != std::string::npos;
  std::string netloc = v6 ? "[" + c.ascii + "]" : c.ascii;
  if (c.parts.port()) netloc += ":" + std::to_string(c.port);
  return netloc;
}

bool sendable(std::string_view s) {
  for (unsigned char ch : s)
    if (ch <= 0x20 || ch >= 0x7F) return false;
  return true;
}

// One request of a fetch, to the address a fresh check of its host gives.
net::Answer request(const Policy& p, const std::string& link, const std::vector<std::string>& headers,
                    const std::string& first_host) {
  const Checked c = [&] {
    Checked k;
    try {
      k.parts = url::split(link);
      k.port = k.parts.port().value_or(k.parts.scheme == "https" ? 443 : 80);
    } catch (const url::BadUrl&) {
      throw FetchError(INVALID);
    }
    k.host = k.parts.hostname().value_or("");
    k.ascii = lookup_name(k.host).value_or(k.host);
    return k;
  }();
  if (!sendable(c.parts.path) || !sendable(c.parts.query)) throw FetchError(UNREADABLE);
  // User information is never sent: with a password the address can't be
  // read as host and port; a bare user name becomes part of a name that
  // can't be found.
  if (const auto user = c.parts.userinfo()) {
    if (user->find(':') != std::string::npos) throw FetchError(UNREADABLE);
    throw FetchError(not_found(*user + "@" + c.host));
  }
  // The connection goes to the address of this fresh look-up, checked.
  const std::string ip = checked_ip(p, c.host, c.ascii, c.port);
  net::Request r;
  r.url = c.parts.scheme + "://" + ascii_netloc(c) + (c.parts.path.empty() ? "/" : c.parts.path) +
          (c.parts.query.empty() ? "" : "?" + c.parts.query);
  r.headers = headers;
  r.pin_address = ip;
  r.host = c.ascii;
  r.port = c.port;
  r.connect_seconds = p.timeout;
  r.idle_seconds = p.timeout;
  r.max_body = MAX_BYTES;
  r.skip_error_body = true;
  r.ca_file = p.ca_file;
  net::Answer a = net::exchange(r);
  using S = net::Answer::Stage;
  switch (a.stage) {
    case S::Done:
      return a;
    case S::TooBig:
      throw FetchError("That file is over " + std::to_string(MAX_BYTES / 1048576) + " MB, the limit for a document.");
    case S::Refused:
      throw FetchError(inside(c.host));
    case S::Connect:
      if (net::cert_failed(a.error)) throw FetchError(net::cert_words(first_host));
      throw FetchError("Couldn't reach the site: " + a.error.message + ".");
    case S::Waiting:
      throw FetchError("The site took too long to answer. Try again, or download the file yourself.");
    case S::Reading:
      throw FetchError("The download stopped before the whole file arrived. Try again.");
    case S::BadAnswer:
    case S::Setup:
      break;
  }
  throw FetchError(UNREADABLE);
}

}  // namespace

void set_policy(Policy p) {
  auto next = std::make_shared<const Policy>(std::move(p));
  std::lock_guard<std::mutex> lock(policy_mu);
  current() = std::move(next);
}

void reset_policy() { set_policy(Policy{}); }

Policy policy() { return *in_force(); }

void check_host(const std::string& link) { check(*in_force(), link); }

std::string public_ip(const std::string& host, int port) {
  const auto p = in_force();
  const auto ascii = lookup_name(text::lower(host));
  if (!ascii) throw FetchError(INVALID);
  return checked_ip(*p, host, *ascii, port);
}

std::optional<std::string> disposition_name(const std::string& header) {
  static const re::Pattern hint(R"(filename\*?=(?:UTF-8'')?"?([^";]+))", re::IGNORECASE);
  const auto m = hint.search(header);
  if (!m) return std::nullopt;
  return text::valid_utf8_or_replaced(text::url_unquote(m->group(1)));
}

std::string kind(const std::string& data) {
  static const std::pair<std::string_view, const char*> KINDS[] = {{"%PDF-", ".pdf"},
                                                                   {"\x89PNG\r\n\x1a\n", ".png"},
                                                                   {"\xFF\xD8\xFF", ".jpg"},
                                                                   {"GIF87a", ".gif"},
                                                                   {"GIF89a", ".gif"}};
  const std::string_view head = std::string_view(data).substr(0, 12);
  for (const auto& [sig, ext] : KINDS)
    if (head.substr(0, sig.size()) == sig) return ext;
  if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP") return ".webp";
  return "";
}

Got get(const std::string& link, const std::string& accept) {
  const auto p = in_force();
  const Checked first = check(*p, link);
  std::vector<std::string> headers = {
      std::string("User-Agent: ") + USER_AGENT,
      "Accept: " + (accept.empty() ? std::string(ACCEPT) : accept),
      std::string("Accept-Language: ") + ACCEPT_LANGUAGE,
      "Referer: " + first.parts.scheme + "://" + first.parts.netloc + "/",
      "Connection: close",
      "Accept-Encoding: identity",
  };
  std::map<std::string, int> visited;  // redirect targets of this fetch, with their counts
  std::string at = link;
  for (;;) {
    net::Answer a = request(*p, at, headers, first.host);
    const long status = a.status;
    if (status >= 200 && status <= 299) {
      Got g;
      g.body = std::move(a.body);
      g.content_type = text::ascii_lower(a.header("Content-Type").value_or(""));
      g.final_url = at;
      g.name = disposition_name(a.header("Content-Disposition").value_or(""));
      return g;
    }
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      auto target = a.header("Location");
      if (!target) target = a.header("URI");
      if (!target) throw FetchError(error_answer(status));
      url::Parts t;
      try {
        t = url::split(*target);
      } catch (const url::BadUrl&) {
        throw FetchError(INVALID);
      }
      if (!t.scheme.empty() && t.scheme != "http" && t.scheme != "https" && t.scheme != "ftp")
        throw FetchError(error_answer(status));
      if (t.path.empty() && !t.netloc.empty()) t.path = "/";
      // Characters that may not stand in an address are escaped; every
      // ASCII punctuation mark stays as the site wrote it.
      const std::string quoted = text::url_quote(url::unsplit(t), "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
      const std::string next = url::join(at, quoted);
      check(*p, next);
      if (!visited.empty()) {
        const auto seen = visited.find(next);
        if ((seen != visited.end() && seen->second >= 4) || visited.size() >= 5) throw FetchError(error_answer(status));
      }
      ++visited[next];
      at = next;
      continue;
    }
    if (status == 401 || status == 403)
      throw FetchError("The site refused the download (" + std::to_string(status) +
                       "). Open the link in your browser, save the certificate, and upload the file instead.");
    if (status == 404) throw FetchError("The site says that page doesn't exist (404). Check the link.");
    throw FetchError(error_answer(status));
  }
}

}  // namespace internal

}  // namespace kr::coa_fetch
