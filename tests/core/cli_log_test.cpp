/*
 * Tests the command line, the log file and the data folder setting, partly by direct calls and
 * partly by running the built program. parse_args returns options or an exit status with its text
 * instead of ending the process, so bad input can be tested in a loop. Log setup and path loading
 * act on the whole process: setup comes before the first line logged, and load is called again
 * after each change of KR_DATA_DIR.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/clock.h"
#include "core/log.h"
#include "desktop/cli.h"
#include "paths/paths.h"
#include "support/testing.h"

using kr::desktop::parse_args;

TEST(CommandLine, ParsesOptions) {
  // Values are given both ways, as the next argument (--port 8123) and joined by an equals sign
  // (--data-dir=/tmp/x).
  auto p = parse_args(
      {"--port", "8123", "--no-open", "--data-dir=/tmp/x", "--after-update", "77", "--background", "--browser"});
  ASSERT_FALSE(p.exit_status);
  EXPECT_EQ(p.options.port, 8123);
  EXPECT_TRUE(p.options.no_open);
  EXPECT_EQ(p.options.data_dir, "/tmp/x");
  EXPECT_EQ(p.options.after_update, 77);
  EXPECT_TRUE(p.options.background);
  EXPECT_TRUE(p.options.browser);
}

TEST(CommandLine, BadOptionsExitWithUsage) {
  // In order: an unknown option, a missing value, a value that is no number, one that is not
  // whole, a value given to a plain switch, and a stray word.
  const std::vector<std::vector<std::string>> bad = {
      {"--nope"}, {"--port"}, {"--port", "abc"}, {"--after-update", "1.5"}, {"--no-open=1"}, {"stray"}};
  for (const auto& args : bad) {
    auto p = parse_args(args);
    ASSERT_TRUE(p.exit_status) << args[0];
    EXPECT_EQ(*p.exit_status, 2);
    EXPECT_NE(p.output.find("usage: kestrum"), std::string::npos);
    EXPECT_NE(p.output.find("error:"), std::string::npos);
  }
  auto help = parse_args({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.output.find("pin the port instead of picking a free one"), std::string::npos);
}

TEST(Log, LinesAndRotation) {
  kr::testing::TempDir dir;
  auto file = dir / "kestrum.log";
  kr::log::setup(file, false, 200, 3);
  // The pinned second is 11:38:59 UTC, while the line expected below reads 06:38:59, so it holds
  // only where local time is five hours behind UTC.
  kr::clock::Pin pin(std::chrono::system_clock::from_time_t(1797507539) + std::chrono::milliseconds(123));
  kr::log::info("hello");
  EXPECT_EQ(kr::testing::read_file(file), "2026-12-17 06:38:59,123 INFO hello\n");
  // At about 40 bytes a line, 40 lines come to some 1600 bytes, more than the current file and
  // three backups of 200 bytes can hold, so the oldest must be dropped.
  for (int i = 0; i < 40; ++i) kr::log::warning("line " + std::to_string(i));
  kr::log::shutdown();
  EXPECT_TRUE(std::filesystem::exists(dir / "kestrum.log.1"));
  EXPECT_TRUE(std::filesystem::exists(dir / "kestrum.log.3"));
  EXPECT_FALSE(std::filesystem::exists(dir / "kestrum.log.4"));
  EXPECT_LT(std::filesystem::file_size(file), 200u);
}

TEST(Program, VersionAndBadOption) {
  std::string exe = std::string(KR_BINARY_DIR) + "/kestrum";
  kr::testing::TempDir dir;
  auto r = kr::testing::run(exe + " --data-dir " + dir.path().string() + " --version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Kestrum ", 0), 0u);
  auto bad = kr::testing::run(exe + " --bogus 2>&1");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("unrecognized arguments: --bogus"), std::string::npos);
}

TEST(Paths, DataDirOverride) {
  kr::testing::TempDir dir;
  kr::testing::EnvVar v("KR_DATA_DIR", (dir.path() / "sub/../d").string());
  kr::paths::load();
  EXPECT_EQ(kr::paths::data_dir(), dir.path() / "d");
  EXPECT_EQ(kr::paths::db_path(), dir.path() / "d" / "kestrum.db");
  kr::testing::EnvVar empty("KR_DATA_DIR", "");
  kr::paths::load();
  EXPECT_NE(kr::paths::data_dir(), dir.path() / "d");
}
