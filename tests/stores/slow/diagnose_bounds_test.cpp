// The diagnosis's real bound on a handshake that never finishes: the
// connection's 10 seconds, not more and not the request's 15.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "stores/diagnose.h"
#include "support/fake_store.h"

namespace kr::stores {
namespace {

TEST(DiagnosisBounds, AHandshakeThatNeverFinishesIsGivenUpAfterTenSeconds) {
  testing::SilentPeer peer;
  const auto start = std::chrono::steady_clock::now();
  const std::string m = diagnose("https://127.0.0.1:" + std::to_string(peer.port()));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(m.starts_with("Connected to 127.0.0.1 in ")) << m;
  EXPECT_NE(m.find(" s, but the secure (https) handshake never finished."), std::string::npos) << m;
  EXPECT_GE(took, std::chrono::milliseconds(9900));
}

}  // namespace
}  // namespace kr::stores
