// Loading libcurl from a given library name (curl() uses "libcurl.so.4").
#pragma once

#include "net/curl.h"

namespace kr::net::internal {

// Opens `library`, finds the functions and initialises libcurl globally.
// Throws CurlUnavailable naming `library` and why when any step fails.
CurlApi load_curl(const char* library);

}  // namespace kr::net::internal
