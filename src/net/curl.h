// libcurl, loaded the first time a feature asks for it rather than at every
// start: its chain of shared libraries is costly to map, and most runs never
// make an outgoing connection. Types and constants come from <curl/curl.h>;
// the functions only through curl().
#pragma once

#include <curl/curl.h>

#include <string>

#include "core/error.h"
#include "net/certs.h"

namespace kr::net {

// libcurl isn't on this computer, or isn't one the program can use.
class CurlUnavailable : public kr::Error {
 public:
  using kr::Error::Error;
};

// The libcurl functions the program calls.
struct CurlApi {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  // The URL parser, so that a check of an address and the connection to it
  // read the address the same way.
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*free)(void*);
};

// The library, loaded (and globally initialised) on the first call, from
// any thread; later calls return the same functions. Throws CurlUnavailable
// with a plain message naming the library when it can't be loaded, on this
// and every later call.
const CurlApi& curl();

// An easy handle, cleaned up when it goes; loads the library first (so it
// throws CurlUnavailable like curl()). `get()` is null when libcurl couldn't
// make a handle.
class CurlHandle {
 public:
  CurlHandle();
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CURL* get() const { return h_; }
  const CurlApi& api() const { return *api_; }

 private:
  const CurlApi* api_;
  CURL* h_;
};

// Points an easy handle at the trusted authorities in force: the file named
// by SSL_CERT_FILE and the folder named by SSL_CERT_DIR when set (libcurl
// doesn't read those variables itself); else libcurl's own default, the
// system list. Loads libcurl when needed.
void trust_for_curl(CURL* handle);

// The failure of a transfer (CURLcode `rc` on `handle`, with the handle's
// CURLOPT_ERRORBUFFER text, which may be empty), with the TLS verification
// code when the site's certificate was refused. Throws CurlUnavailable when
// libcurl can't be loaded (never after a transfer ran).
net::ConnError curl_error(int rc, CURL* handle, const std::string& error_buffer = {});

}  // namespace kr::net
