/*
 * Reads a saved server address and checks whether this program's sign-in page answers at an
 * address. load takes the address from a JSON file in the data directory and treats any failure as
 * no address. probe fetches the login page and reports a yes or no with a sentence to show. load
 * strips trailing slashes, which suits the path that probe appends.
 */
#include "desktop/connect.h"

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/text.h"
#include "net/curl.h"
#include "paths/paths.h"

namespace kr::desktop::connect {

std::optional<std::string> load() {
  try {
    std::ifstream f(paths::data_dir() / CONNECT_NAME, std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    // With exceptions off, broken JSON gives a discarded value, which fails the is_object test.
    auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (!j.is_object() || !j.contains("url") || !j["url"].is_string()) return std::nullopt;
    std::string url = text::strip(j["url"].get<std::string>());
    while (!url.empty() && url.back() == '/') url.pop_back();
    std::string lower = text::lower(url);
    for (const char* scheme : {"http://", "https://"}) {
      std::string s = scheme;
      // The scheme is matched in lower case, but the address is returned in its own case. A scheme
      // with nothing after it doesn't count.
      if (lower.rfind(s, 0) == 0 && url.size() > s.size()) return url;
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  // The page's start is enough to recognise it; don't keep a huge answer.
  if (body->size() < 1 << 20) body->append(data, size * n);
  // Reports the whole chunk as taken even when it was dropped; a smaller count would make curl
  // abort the transfer.
  return size * n;
}

}  // namespace

Probe probe(const std::string& url, long timeout_seconds) {
  std::optional<net::CurlHandle> handle;
  try {
    handle.emplace();
  } catch (const net::CurlUnavailable& e) {
    return {false, std::string("Couldn't reach it: ") + e.what()};
  }
  CURL* h = handle->get();
  const net::CurlApi& curl = handle->api();
  if (!h) return {false, "Couldn't reach it: no HTTP client"};
  std::string body;
  std::string target = url + "/login";
  curl.easy_setopt(h, CURLOPT_URL, target.c_str());
  // The star turns off proxies for every host, including those set in the environment.
  curl.easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_TIMEOUT, timeout_seconds);
  // Keeps curl from using signals for timeouts, which isn't safe with several threads.
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &body);
  char error[CURL_ERROR_SIZE] = {0};
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl.easy_perform(h);
  if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_CERTPROBLEM)
    return {false, std::string("Its security certificate couldn't be verified: ") +
                       (error[0] ? error : curl.easy_strerror(rc))};
  if (rc != CURLE_OK) return {false, std::string("Couldn't reach it: ") + (error[0] ? error : curl.easy_strerror(rc))};
  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* final_url = nullptr;
  curl.easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url);
  std::string landed = final_url ? text::lower(final_url) : "";
  // A sign-in demand means that something is there, so this must come before the general test for
  // 400 and up.
  if (status == 401 || status == 403) return {true, "It asks for a sign-in first."};
  // Redirects were followed, so a sign-in page on another host shows only in the final address.
  if (landed.find(".cloudflareaccess.com/") != std::string::npos) return {true, "It asks for a sign-in first."};
  if (status >= 400) return {false, "It answered with an error (HTTP " + std::to_string(status) + ")."};
  // A good status alone proves little; the page must also contain the program's name.
  if (body.find(paths::APP_NAME) != std::string::npos) return {true, "It answered."};
  return {false, "Something else answered at that address."};
}

}  // namespace kr::desktop::connect
