// The log's lines and the rotation of its files.
#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/clock.h"
#include "support/testing.h"

TEST(Log, LinesAndRotation) {
  kr::testing::TempDir dir;
  auto file = dir / "kestrum.log";
  kr::log::setup(file, false, 200, 3);
  kr::clock::Pin pin(std::chrono::system_clock::from_time_t(1797507539) + std::chrono::milliseconds(123));
  kr::log::info("hello");
  EXPECT_EQ(kr::testing::read_file(file), "2026-12-17 06:38:59,123 INFO hello\n");
  for (int i = 0; i < 40; ++i) kr::log::warning("line " + std::to_string(i));
  kr::log::shutdown();
  EXPECT_TRUE(std::filesystem::exists(dir / "kestrum.log.1"));
  EXPECT_TRUE(std::filesystem::exists(dir / "kestrum.log.3"));
  EXPECT_FALSE(std::filesystem::exists(dir / "kestrum.log.4"));
  EXPECT_LT(std::filesystem::file_size(file), 200u);
}

// Lines are echoed when, at setup, standard output is a pipe, a file or a
// character device (as a terminal is), and never when it is closed.
TEST(Log, EchoesOnlyWhenThereIsAStandardOutput) {
  kr::testing::TempDir dir;
  std::fflush(stdout);
  const int real = dup(STDOUT_FILENO);
  ASSERT_GE(real, 0);
  int side[2];
  ASSERT_EQ(pipe(side), 0);
  struct {
    std::string what;
    int fd;  // standard output at setup; -1: closed
    bool echoes;
  } cases[] = {{"pipe", side[1], true},
               {"file", ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), true},
               {"device", ::open("/dev/null", O_WRONLY), true},
               {"closed", -1, false}};
  for (const auto& c : cases) {
    int capture[2];
    ASSERT_EQ(pipe(capture), 0);
    const auto log = dir / (c.what + ".log");
    if (c.fd >= 0)
      dup2(c.fd, STDOUT_FILENO);
    else
      close(STDOUT_FILENO);
    kr::log::setup(log, true);
    // Whatever is echoed now lands in the capture pipe; with standard output
    // closed, the log file itself took its number, so an echo would write
    // each line to the file twice.
    if (c.fd >= 0) dup2(capture[1], STDOUT_FILENO);
    kr::log::info("standard output was a " + c.what);
    kr::log::shutdown();
    std::fflush(stdout);
    dup2(real, STDOUT_FILENO);
    close(capture[1]);
    std::string echoed;
    char buf[512];
    for (ssize_t n; (n = read(capture[0], buf, sizeof buf)) > 0;) echoed.append(buf, static_cast<size_t>(n));
    close(capture[0]);
    EXPECT_EQ(echoed.find(c.what) != std::string::npos, c.echoes) << c.what;
    std::string logged = kr::testing::read_file(log);
    EXPECT_EQ(logged.find(c.what), logged.rfind(c.what)) << c.what << ": " << logged;
    EXPECT_NE(logged.find(c.what), std::string::npos) << c.what;
  }
  for (const auto& c : cases)
    if (c.fd >= 0) close(c.fd);
  close(side[0]);
  close(real);
}
