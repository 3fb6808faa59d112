// A MAC keyed once gives the bytes of the one-shot HMAC-SHA256 for keys
// shorter than, as long as and longer than the digest's block, and its
// published value, also when several threads use one key at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"

namespace crypto = kr::crypto;

TEST(CryptoMac, KeyedOnceEqualsOneShot) {
  // RFC 4231, test case 2.
  EXPECT_EQ(crypto::hex(crypto::HmacSha256("Jefe")("what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  const std::string messages[] = {"", "a", std::string(1000, 'x'), std::string("\0\xff\x01", 3)};
  for (size_t size : {0, 1, 32, 63, 64, 65, 200}) {
    std::string key;
    for (size_t i = 0; i < size; ++i) key += static_cast<char>(i * 37 + 11);
    crypto::HmacSha256 mac(key);
    for (const auto& m : messages) {
      EXPECT_EQ(mac(m), crypto::hmac("SHA256", key, m)) << "key of " << size << " bytes, message of " << m.size();
      EXPECT_EQ(mac(m), mac(m));
    }
  }
}

TEST(CryptoMac, SharedByThreads) {
  const crypto::HmacSha256 mac("a shared key");
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string m = std::to_string(t) + ":" + std::to_string(i);
        if (mac(m) != crypto::hmac("SHA256", "a shared key", m)) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
}
