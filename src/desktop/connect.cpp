#include "desktop/connect.h"

#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/text.h"
#include "paths/paths.h"

namespace kr::desktop::connect {

std::optional<std::string> load() {
  try {
    std::ifstream f(paths::data_dir() / CONNECT_NAME, std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (!j.is_object() || !j.contains("url") || !j["url"].is_string()) return std::nullopt;
    std::string url = text::strip(j["url"].get<std::string>());
    while (!url.empty() && url.back() == '/') url.pop_back();
    std::string lower = text::lower(url);
    for (const char* scheme : {"http://", "https://"}) {
      std::string s = scheme;
      if (lower.rfind(s, 0) == 0 && url.size() > s.size()) return url;
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

struct CurlHandle {
  CURL* h = curl_easy_init();
  ~CurlHandle() {
    if (h) curl_easy_cleanup(h);
  }
};

size_t collect(char* data, size_t size, size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  // The page's start is enough to recognise it; don't keep a huge answer.
  if (body->size() < 1 << 20) body->append(data, size * n);
  return size * n;
}

}  // namespace

Probe probe(const std::string& url, long timeout_seconds) {
  CurlHandle curl;
  if (!curl.h) return {false, "Couldn't reach it: no HTTP client"};
  std::string body;
  std::string target = url + "/login";
  curl_easy_setopt(curl.h, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl.h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.h, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(curl.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.h, CURLOPT_WRITEDATA, &body);
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl.h, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(curl.h);
  if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_CERTPROBLEM)
    return {false, std::string("Its security certificate couldn't be verified: ") +
                       (error[0] ? error : curl_easy_strerror(rc))};
  if (rc != CURLE_OK) return {false, std::string("Couldn't reach it: ") + (error[0] ? error : curl_easy_strerror(rc))};
  long status = 0;
  curl_easy_getinfo(curl.h, CURLINFO_RESPONSE_CODE, &status);
  char* final_url = nullptr;
  curl_easy_getinfo(curl.h, CURLINFO_EFFECTIVE_URL, &final_url);
  std::string landed = final_url ? text::lower(final_url) : "";
  if (status == 401 || status == 403) return {true, "It asks for a sign-in first."};
  if (landed.find(".cloudflareaccess.com/") != std::string::npos) return {true, "It asks for a sign-in first."};
  if (status >= 400) return {false, "It answered with an error (HTTP " + std::to_string(status) + ")."};
  if (body.find(paths::APP_NAME) != std::string::npos) return {true, "It answered."};
  return {false, "Something else answered at that address."};
}

}  // namespace kr::desktop::connect
