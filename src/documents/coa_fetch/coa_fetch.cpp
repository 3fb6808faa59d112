// Fetching a certificate from a laboratory's link under the network rules.
#include "documents/coa_fetch/coa_fetch.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "core/re.h"
#include "core/text.h"
#include "paths/certs.h"
#include "paths/curl.h"

namespace kr::coa_fetch {

namespace {

std::atomic<bool> loopback_ok{false};

struct Url {
  std::string scheme, host, port, target;  // host without brackets
};

std::optional<Url> parse(const std::string& url) {
  auto m = re::match(R"(([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)([^#]*))", url);
  if (!m) return std::nullopt;
  Url u;
  u.scheme = text::ascii_lower(m->group(1));
  std::string authority = m->group(2);
  u.target = m->group(3);
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    u.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') u.port = authority.substr(close + 2);
  } else {
    const size_t colon = authority.rfind(':');
    u.host = colon == std::string::npos ? authority : authority.substr(0, colon);
    if (colon != std::string::npos) u.port = authority.substr(colon + 1);
  }
  if (u.port.empty()) u.port = u.scheme == "https" ? "443" : "80";
  for (char ch : u.port)
    if (ch < '0' || ch > '9') return std::nullopt;
  return u;
}

bool v4_public(const std::array<uint8_t, 4>& a) {
  const uint8_t x = a[0], y = a[1];
  if (x == 0 || x == 10 || x >= 224) return false;  // this network, private, multicast, reserved, broadcast
  if (x == 127) return loopback_ok.load();
  if (x == 100 && (y & 0xC0) == 64) return false;  // shared address space (CGNAT)
  if (x == 169 && y == 254) return false;          // link-local
  if (x == 172 && (y & 0xF0) == 16) return false;
  if (x == 192 && y == 168) return false;
  if (x == 192 && y == 0 && a[2] == 0) return false;  // IETF protocol assignments
  if (x == 198 && (y & 0xFE) == 18) return false;     // benchmarking
  return true;
}

std::string kind_of(const std::string& data, const std::string& content_type) {
  if (data.rfind("%PDF-", 0) == 0) return ".pdf";
  if (data.rfind("\x89PNG\r\n\x1a\n", 0) == 0) return ".png";
  if (data.rfind("\xFF\xD8\xFF", 0) == 0) return ".jpg";
  if (data.rfind("GIF8", 0) == 0) return ".gif";
  if (data.size() >= 12 && data.rfind("RIFF", 0) == 0 && data.compare(8, 4, "WEBP") == 0) return ".webp";
  (void)content_type;
  return "";
}

struct Answer {
  long status = 0;
  std::string body, content_type, disposition, location, url;
};

size_t collect_body(char* p, size_t size, size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * n > MAX_BYTES) return 0;
  body->append(p, size * n);
  return size * n;
}

size_t collect_header(char* p, size_t size, size_t n, void* out) {
  auto* a = static_cast<Answer*>(out);
  const std::string line(p, size * n);
  const size_t colon = line.find(':');
  if (colon != std::string::npos && text::ascii_lower(line.substr(0, colon)) == "content-disposition")
    a->disposition = text::strip(line.substr(colon + 1));
  return size * n;
}

// One request to `url` with no redirect followed, to the address checked.
Answer get_once(const std::string& url) {
  auto u = parse(url);
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty())
    throw FetchError("Use a web link that starts with http:// or https://.");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(u->host.c_str(), nullptr, &hints, &found) != 0 || !found)
    throw FetchError("Couldn't find " + u->host + ". Check the link.");
  std::vector<std::string> ips;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (ai->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
    else if (ai->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf, sizeof buf);
    else
      continue;
    ips.emplace_back(buf);
  }
  freeaddrinfo(found);
  if (ips.empty()) throw FetchError("Couldn't find " + u->host + ". Check the link.");
  for (const auto& ip : ips)
    if (!public_address(ip))
      throw FetchError("That link points at a local or private network address, which this app doesn't fetch from.");
  const std::string ip = ips.front();

  std::optional<paths::CurlHandle> handle;
  try {
    handle.emplace();
  } catch (const paths::CurlUnavailable& e) {
    throw FetchError("Couldn't reach " + u->host + " (" + e.what() + ").");
  }
  CURL* h = handle->get();
  const paths::CurlApi& curl = handle->api();
  if (!h) throw FetchError("Couldn't reach " + u->host + " (no HTTP client).");
  Answer a;
  curl_slist* pin = nullptr;
  const bool v6 = ip.find(':') != std::string::npos;
  pin = curl.slist_append(pin, (u->host + ":" + u->port + ":" + (v6 ? "[" + ip + "]" : ip)).c_str());
  curl_slist* head = curl.slist_append(nullptr, "User-Agent: Kestrum");
  curl.easy_setopt(h, CURLOPT_URL, url.c_str());
  curl.easy_setopt(h, CURLOPT_RESOLVE, pin);
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, head);
  curl.easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
  curl.easy_setopt(h, CURLOPT_TIMEOUT, TIMEOUT_SECONDS);
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_BYTES));
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &a);
  paths::trust_for_curl(h);
  char error[CURL_ERROR_SIZE] = {0};
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl.easy_perform(h);
  curl.slist_free_all(pin);
  curl.slist_free_all(head);
  if (rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED)
    throw FetchError("The file at that link is over the " + std::to_string(MAX_BYTES / 1048576) + " MB limit.");
  if (rc != CURLE_OK)
    throw FetchError("Couldn't reach " + u->host + " (" + std::string(error[0] ? error : curl.easy_strerror(rc)) +
                     ").");
  char* primary = nullptr;
  curl.easy_getinfo(h, CURLINFO_PRIMARY_IP, &primary);
  if (primary && std::string(primary) != ip)
    throw FetchError("That link points at a local or private network address, which this app doesn't fetch from.");
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  char* ct = nullptr;
  curl.easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct);
  if (ct) a.content_type = text::ascii_lower(ct);
  char* where = nullptr;
  curl.easy_getinfo(h, CURLINFO_REDIRECT_URL, &where);
  if (where) a.location = where;
  a.url = url;
  return a;
}

// The answer at the end of the redirects, each hop checked.
Answer get(const std::string& url) {
  std::string at = url;
  for (int hop = 0;; ++hop) {
    Answer a = get_once(at);
    if (a.status >= 300 && a.status < 400 && !a.location.empty()) {
      if (hop >= MAX_REDIRECTS) throw FetchError("That link sends the app on too many times.");
      at = a.location;
      continue;
    }
    if (a.status < 200 || a.status >= 300)
      throw FetchError("The link answered with an error (" + std::to_string(a.status) + ").");
    return a;
  }
}

// `ref` as a full address, read from the page at `base`.
std::string joined(const std::string& base, const std::string& ref) {
  if (re::match(R"([A-Za-z][A-Za-z0-9+.-]*:)", ref)) return ref;
  auto u = parse(base);
  if (!u) return ref;
  if (ref.rfind("//", 0) == 0) return u->scheme + ":" + ref;
  const size_t slashes = base.find("//");
  const size_t path_at = base.find_first_of("/?#", slashes + 2);
  const std::string origin = path_at == std::string::npos ? base : base.substr(0, path_at);
  if (!ref.empty() && ref[0] == '/') return origin + ref;
  std::string dir = path_at == std::string::npos ? "/" : base.substr(path_at);
  dir = dir.substr(0, dir.find_first_of("?#"));
  dir = dir.substr(0, dir.rfind('/') + 1);
  if (dir.empty()) dir = "/";
  return origin + dir + ref;
}

std::string name_from(const Answer& a, const std::string& ext) {
  std::string name;
  if (auto m = re::search(R"(filename\s*=\s*"?([^";]+))", a.disposition, re::IGNORECASE))
    name = text::strip(m->group(1));
  if (name.empty()) {
    auto u = parse(a.url);
    std::string path = u ? u->target.substr(0, u->target.find('?')) : "";
    name = path.substr(path.rfind('/') + 1);
  }
  if (name.empty()) name = "coa";
  const std::string low = text::ascii_lower(name);
  const bool has_ext = low.size() > ext.size() && low.compare(low.size() - ext.size(), ext.size(), ext) == 0;
  const bool jpeg = ext == ".jpg" && low.size() > 5 && low.compare(low.size() - 5, 5, ".jpeg") == 0;
  return has_ext || jpeg ? name : name + ext;
}

}  // namespace

void allow_loopback(bool allowed) { loopback_ok.store(allowed); }
bool loopback_allowed() { return loopback_ok.load(); }

bool public_address(const std::string& ip) {
  std::array<uint8_t, 4> v4{};
  if (inet_pton(AF_INET, ip.c_str(), v4.data()) == 1) return v4_public(v4);
  std::array<uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, ip.c_str(), v6.data()) != 1) return false;
  const std::array<uint8_t, 16> zero{};
  std::array<uint8_t, 16> one{};
  one[15] = 1;
  if (v6 == zero) return false;
  if (v6 == one) return loopback_ok.load();
  // An IPv4 address carried in IPv6 (::ffff:a.b.c.d and ::a.b.c.d).
  if (std::equal(v6.begin(), v6.begin() + 10, zero.begin()) &&
      ((v6[10] == 0xff && v6[11] == 0xff) || (v6[10] == 0 && v6[11] == 0)))
    return v4_public({v6[12], v6[13], v6[14], v6[15]});
  if (v6[0] == 0xff) return false;                                                     // multicast
  if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) return false;                           // link-local
  if ((v6[0] & 0xfe) == 0xfc) return false;                                            // unique local
  if (v6[0] == 0x20 && v6[1] == 0x01 && v6[2] == 0x0d && v6[3] == 0xb8) return false;  // documentation
  if (v6[0] == 0x00 && v6[1] == 0x64 && v6[2] == 0xff && v6[3] == 0x9b) return false;  // NAT64
  return true;
}

Fetched fetch(const std::string& url) {
  const std::string start = text::strip(url);
  Answer a = get(start);
  if (a.body.empty()) throw FetchError("That link gave an empty file.");
  std::string ext = kind_of(a.body, a.content_type);
  if (ext.empty()) {
    // A page: the first PDF or picture it links that really is one.
    const auto refs = re::findall(R"((?:href|src)\s*=\s*["']([^"'<>]+)["'])", a.body, re::IGNORECASE);
    for (std::string ref : refs) {
      ref = text::replace(text::strip(ref), "&amp;", "&");
      const std::string path = text::ascii_lower(ref.substr(0, ref.find_first_of("?#")));
      if (!re::search(R"(\.(pdf|png|jpe?g|webp|gif)$)", path)) continue;
      Answer file;
      try {
        file = get(joined(a.url, ref));
      } catch (const FetchError&) {
        continue;
      }
      const std::string fext = kind_of(file.body, file.content_type);
      if (fext.empty()) continue;
      return Fetched{std::move(file.body), name_from(file, fext), file.url, fext};
    }
    throw FetchError("No COA file (a PDF or a picture) was found at that link.");
  }
  const std::string name = name_from(a, ext);
  return Fetched{std::move(a.body), name, a.url, ext};
}

}  // namespace kr::coa_fetch
