// Random bytes never repeat: not from call to call, not across threads, not
// past the size served from a thread's kept block, and not between a
// process and a child forked from it after both have drawn.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"

namespace crypto = kr::crypto;

TEST(CryptoRandom, NoDrawRepeats) {
  std::set<std::string> seen;
  // Enough small draws to go through a thread's block several times, and
  // sizes on both sides of what the block serves.
  for (size_t n : {1u, 16u, 32u, 127u, 128u, 129u, 4096u})
    for (int i = 0; i < 200; ++i) {
      std::string b = crypto::random_bytes(n);
      ASSERT_EQ(b.size(), n);
      if (n >= 16) {
        EXPECT_TRUE(seen.insert(b).second) << "a " << n << "-byte draw repeated";
      }
    }
  std::vector<std::string> by_thread(4);
  std::vector<std::thread> threads;
  for (auto& out : by_thread) threads.emplace_back([&out] { out = crypto::random_bytes(16); });
  for (auto& t : threads) t.join();
  for (const auto& b : by_thread) EXPECT_TRUE(seen.insert(b).second);
  EXPECT_TRUE(crypto::random_bytes(0).empty());
}

TEST(CryptoRandom, AForkedChildDrawsItsOwnBytes) {
  crypto::random_bytes(16);  // the parent's block is filled
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string b = crypto::random_bytes(16);
    _exit(write(fds[1], b.data(), b.size()) == 16 ? 0 : 1);
  }
  close(fds[1]);
  std::string mine = crypto::random_bytes(16);
  std::string child(16, '\0');
  ssize_t got = read(fds[0], child.data(), child.size());
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(got, 16);
  EXPECT_NE(mine, child);
}
