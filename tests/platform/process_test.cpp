// A program started and left to run: no thread waits for it, and its end is
// reaped by the next start.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/testing.h"

namespace {

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The state letter of a process (Z: ended, not yet reaped); ' ' once gone.
char state_of(pid_t pid) {
  const std::filesystem::path file = "/proc/" + std::to_string(pid) + "/stat";
  if (!std::filesystem::exists(file)) return ' ';
  const std::string stat = kr::testing::read_file(file);
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? ' ' : stat[close + 2];
}

TEST(SpawnDetached, NoThreadWaitsAndTheNextStartReapsTheLast) {
  const size_t threads = thread_count();
  const pid_t first = kr::platform::spawn_detached({"true"});
  EXPECT_EQ(thread_count(), threads) << "nothing waits for the child";
  for (int i = 0; i < 1000 && state_of(first) != 'Z'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(state_of(first), 'Z') << "ended, and nobody has reaped it yet";
  const pid_t second = kr::platform::spawn_detached({"true"});
  EXPECT_EQ(state_of(first), ' ') << "reaped by the next start";
  errno = 0;
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_GT(::waitpid(second, nullptr, 0), 0);  // the test's own tidying
  EXPECT_THROW(kr::platform::spawn_detached({"no-such-program-here"}), std::system_error);
}

}  // namespace
