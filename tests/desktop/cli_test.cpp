// Shortened long options, as the command line has always accepted them.
#include "desktop/cli.h"

#include <gtest/gtest.h>

using kr::desktop::parse_args;

TEST(CommandLine, UniquePrefixesAndInlineValues) {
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
    EXPECT_EQ(p.output.rfind("usage: kestrum", 0), 0u);
  }
  EXPECT_NE(parse_args({"--b"}).output.find("error: ambiguous option: --b could match --browser, --background"),
            std::string::npos);
}
