// Telling a certificate this computer couldn't check from any other failed
// connection, and the words for that case.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/certs.h"

namespace net = kr::net;

TEST(Certificates, CertFailedLooksAtFourErrorsAtMost) {
  using E = net::ConnError;
  auto verify = [](long code, std::string text) {
    return std::make_shared<E>(E{E::Kind::CertVerify, code, std::move(text), nullptr, nullptr, nullptr});
  };
  auto wrap = [](std::shared_ptr<const E> behind, int how) {
    E e;
    e.message = "wrapper";
    if (how == 0)
      e.reason = behind;
    else if (how == 1)
      e.cause = behind;
    else
      e.context = behind;
    return std::make_shared<const E>(e);
  };
  auto match = verify(20, "certificate verify failed");
  // Third error behind the given one (the fourth looked at): found; one further: not.
  EXPECT_TRUE(net::cert_failed(*wrap(wrap(wrap(match, 0), 1), 2)));
  EXPECT_FALSE(net::cert_failed(*wrap(wrap(wrap(wrap(match, 0), 1), 2), 0)));
  // A plain text reason is tested by its text alone.
  EXPECT_TRUE(net::cert_failed(
      *wrap(std::make_shared<E>(E{E::Kind::Other, 0, "[SSL] unable to get local issuer certificate (_ssl.c)", nullptr,
                                  nullptr, nullptr}),
            0)));
  // The reason comes before the cause.
  E both;
  both.reason = verify(10, "certificate has expired");
  both.cause = match;
  EXPECT_FALSE(net::cert_failed(both));
  for (long code : {10L, 18L, 19L, 62L}) EXPECT_FALSE(net::cert_failed(*verify(code, "certificate problem")));
  EXPECT_FALSE(net::cert_failed(nullptr));
}

TEST(Certificates, Words) {
  std::string w = net::cert_words("this PC shop.example");
  EXPECT_EQ(w,
            "This PC couldn't check the security certificate of this PC shop.example, so it didn't connect "
            "(your internet connection is fine). Check this PC's date and time are right; if they are, update "
            "Kestrum or contact support.");
}
