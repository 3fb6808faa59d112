// libcurl loaded on first use: the functions come from the shared library,
// and a library that can't be loaded is a plain error naming it.
#include "net/curl.h"

#include <gtest/gtest.h>

#include <string>

#include "net/internal/curl_loader.h"

namespace kr::net {
namespace {

TEST(Curl, LoadsOnFirstUseAndMakesHandles) {
  const CurlApi& api = curl();
  EXPECT_EQ(&api, &curl());  // loaded once
  CurlHandle h;
  ASSERT_NE(h.get(), nullptr);
  EXPECT_EQ(h.api().easy_setopt(h.get(), CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
  EXPECT_STREQ(api.easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
}

TEST(Curl, ALibraryThatCantBeLoadedIsAPlainError) {
  try {
    internal::load_curl("libkr-no-such-curl.so.4");
    FAIL() << "loaded a library that isn't there";
  } catch (const CurlUnavailable& e) {
    std::string m = e.what();
    EXPECT_EQ(m.rfind("Outgoing connections need libcurl (libkr-no-such-curl.so.4), which couldn't be loaded: ", 0), 0u)
        << m;
  }
  // A library without libcurl's functions is refused by name, not called.
  try {
    internal::load_curl("libc.so.6");
    FAIL() << "took the C library for libcurl";
  } catch (const CurlUnavailable& e) {
    EXPECT_NE(std::string(e.what()).find("it has no curl_global_init"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kr::net
