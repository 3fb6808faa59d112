/*
 * Loads libcurl at run time and hands out its functions as a table of pointers. The first curl()
 * call runs load_once, which has load_curl open the library, look up each function and set libcurl
 * up; the outcome, table or error text, is kept for the rest of the run. The handle class and the
 * two helpers get their functions through curl(), so none of them can run ahead of the set-up.
 */
#include "net/curl.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "net/internal/curl_loader.h"

namespace kr::net {

namespace {

// The library's stable name on Linux; the API used here has not changed
// since libcurl 7.x (only CURLOPT_*_STR needs 7.85).
constexpr const char* kLibrary = "libcurl.so.4";

// A missing function leaves `out` null and is noted in `failure`. Only the first one is named, so
// the lookups can simply run one after another and be judged together at the end.
template <typename F>
void find(void* lib, const char* name, F& out, std::string& failure) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  if (!out && failure.empty()) failure = std::string("it has no ") + name;
}

struct Loaded {
  CurlApi api{};
  std::string failure;  // empty once loaded
};

// Turns the exception into stored text because a static whose initialiser throws is tried again on
// the next call. Returning normally makes a failure final, with the same message each time.
Loaded load_once() {
  Loaded l;
  try {
    l.api = internal::load_curl(kLibrary);
  } catch (const CurlUnavailable& e) {
    l.failure = e.what();
  }
  return l;
}

}  // namespace

namespace internal {

CurlApi load_curl(const char* library) {
  CurlApi api{};
  std::string failure;
  // Never unloaded: handles and libcurl's global state live until the end.
  void* lib = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    failure = why ? why : "not found";
  } else {
    using GlobalInit = CURLcode (*)(long);
    GlobalInit global_init = nullptr;
    find(lib, "curl_global_init", global_init, failure);
    find(lib, "curl_easy_init", api.easy_init, failure);
    find(lib, "curl_easy_setopt", api.easy_setopt, failure);
    find(lib, "curl_easy_perform", api.easy_perform, failure);
    find(lib, "curl_easy_getinfo", api.easy_getinfo, failure);
    find(lib, "curl_easy_cleanup", api.easy_cleanup, failure);
    find(lib, "curl_easy_strerror", api.easy_strerror, failure);
    find(lib, "curl_slist_append", api.slist_append, failure);
    find(lib, "curl_slist_free_all", api.slist_free_all, failure);
    find(lib, "curl_url", api.url, failure);
    find(lib, "curl_url_cleanup", api.url_cleanup, failure);
    find(lib, "curl_url_set", api.url_set, failure);
    find(lib, "curl_url_get", api.url_get, failure);
    find(lib, "curl_free", api.free, failure);
    // Called only when every lookup succeeded, so the pointer can't be null here. libcurl's global
    // set-up has to come before any handle is made.
    if (failure.empty() && global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) failure = "its set-up failed";
  }
  if (!failure.empty())
    throw CurlUnavailable("Outgoing connections need libcurl (" + std::string(library) +
                          "), which couldn't be loaded: " + failure);
  return api;
}

}  // namespace internal

const CurlApi& curl() {
  static const Loaded loaded = load_once();  // once, thread-safe
  if (!loaded.failure.empty()) throw CurlUnavailable(loaded.failure);
  return loaded.api;
}

// h_ is made through api_, so api_ must stay declared before h_ in the class: members are
// initialised in that order.
CurlHandle::CurlHandle() : api_(&curl()), h_(api_->easy_init()) {}

CurlHandle::~CurlHandle() {
  if (h_) api_->easy_cleanup(h_);
}

void trust_for_curl(CURL* h) {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  // A variable set to an empty string counts as not set. With neither in use, the handle is left
  // untouched.
  if ((!file || !*file) && (!dir || !*dir)) return;
  const CurlApi& c = curl();
  if (file && *file) c.easy_setopt(h, CURLOPT_CAINFO, file);
  if (dir && *dir) c.easy_setopt(h, CURLOPT_CAPATH, dir);
}

net::ConnError curl_error(int rc, CURL* h, const std::string& error_buffer) {
  net::ConnError e;
  auto code = static_cast<CURLcode>(rc);
  const CurlApi& c = curl();
  e.message = c.easy_strerror(code);
  if (!error_buffer.empty()) e.message += ": " + error_buffer;
  // Only a refused certificate has a verification result worth asking for. A result of 20 is what
  // cert_failed looks for; without a handle the code stays 0, and cert_failed can still go by the
  // message, which includes the error buffer's text.
  if (code == CURLE_PEER_FAILED_VERIFICATION) {
    e.kind = net::ConnError::Kind::CertVerify;
    long result = 0;
    if (h && c.easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &result) == CURLE_OK) e.verify_code = result;
  }
  return e;
}

}  // namespace kr::net
