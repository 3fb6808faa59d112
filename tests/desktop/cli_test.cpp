// Shortened long options, as the command line has always accepted them.
#include "desktop/cli.h"

#include <gtest/gtest.h>

using kr::desktop::parse_args;

// Drives parse_args with made-up command lines and judges it by what it returns alone. An accepted
// line leaves exit_status empty and fills options. A refused line sets exit_status to 2 and puts
// the usage and the error in output, while --help sets it to 0, so both kinds of ending go through
// the same field.
TEST(CommandLine, ParsesOptions) {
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
  // One case for each way to be refused: an unknown name, a missing value, two values that aren't
  // whole numbers, a value given to a switch, and a stray word.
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

TEST(CommandLine, UniquePrefixesAndInlineValues) {
  // Each name here is cut short but still fits just one option: --po=8123 can only mean --port,
  // with its value after the equals sign.
  auto p = parse_args({"--back", "--no", "--po=8123", "--data", "/tmp/d", "--after=12", "--brow"});
  ASSERT_FALSE(p.exit_status) << p.output;
  EXPECT_TRUE(p.options.background);
  EXPECT_TRUE(p.options.no_open);
  EXPECT_TRUE(p.options.browser);
  EXPECT_EQ(p.options.port, 8123);
  EXPECT_EQ(p.options.data_dir, "/tmp/d");
  EXPECT_EQ(p.options.after_update, 12);
  EXPECT_EQ(parse_args({"--he"}).exit_status, 0);
}

TEST(CommandLine, AmbiguousPrefixIsAUsageError) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--b"}, {"--b=1"}, {"--"}}) {
    auto p = parse_args(args);
    ASSERT_EQ(p.exit_status, 2) << args[0];
    // Searching backwards from position 0 can match only at the very start, so the usage must come
    // first.
    EXPECT_EQ(p.output.rfind("usage: kestrum", 0), 0u);
  }
  EXPECT_NE(parse_args({"--b"}).output.find("error: ambiguous option: --b could match --browser, --background"),
            std::string::npos);
}
