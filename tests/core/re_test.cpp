// Expected values below are what Python's re module gives for the same calls.
#include "core/re.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "support/testing.h"

namespace re = kr::re;
using Opt = std::optional<std::string>;

TEST(Regex, SubFollowsPythonIterationRules) {
  struct Case {
    const char* pattern;
    const char* repl;
    const char* subject;
    const char* want;
  } cases[] = {
      // Empty matches: allowed right after a non-empty one, never twice in one place.
      {"x*", "-", "abxd", "-a-b--d-"},
      {"", "-", "abc", "-a-b-c-"},
      // Templates: numbered, named, \g<0>, escapes; a group that took no part gives "".
      {R"((?P<w>\w+)@(\w+))", R"(\2 at \g<w>\n\g<0>)", "joe@host", "host at joe\njoe@host"},
      {"a|(b)", R"([\1])", "ab", "[][b]"},
      // Python's \Z is the very end; $ also matches before a final newline.
      {R"(\Z)", "!", "ab\n", "ab\n!"},
      {"$", "!", "ab\n", "ab!\n!"},
      // \uXXXX in the pattern, {,n} as {0,n}.
      {R"(\u00e9)", "e", "caf\xc3\xa9", "cafe"},
      {"x{,2}", "y", "xxx", "yyy"},
      {"(?i)VIAL", "u", "Vial viAL", "u u"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(re::sub(c.pattern, c.repl, c.subject), c.want) << c.pattern << " on " << c.subject;
  }
  EXPECT_EQ(re::Pattern("a").sub("b", "aaaa", 2), "bbaa");
  auto [text, n] = re::Pattern(R"(\d)").subn([](const re::Match& m) { return "<" + m.group() + ">"; }, "a1b22");
  EXPECT_EQ(text, "a<1>b<2><2>");
  EXPECT_EQ(n, 3u);
}

TEST(Regex, SearchMatchFullmatch) {
  re::Pattern alt("a|ab");
  ASSERT_TRUE(alt.fullmatch("ab"));  // backtracks into the longer branch
  EXPECT_EQ(alt.fullmatch("ab")->span(), std::make_pair(size_t{0}, size_t{2}));
  EXPECT_FALSE(re::match("b", "ab"));
  EXPECT_FALSE(re::search("^b", "ab"));
  EXPECT_FALSE(re::Pattern("^b").search("ab", 1));  // ^ is the real start, not pos
  auto m = re::Pattern("b").match("ab", 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 1u);

  auto g = re::search(R"((?P<k>\w+)=(\d+)?)", "x key= y");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->group("k"), "key");
  EXPECT_EQ(g->group_opt(2), std::nullopt);
  EXPECT_EQ(g->groups(), (std::vector<Opt>{"key", std::nullopt}));
  EXPECT_EQ(g->start(2), re::Match::npos);
}

TEST(Regex, UnicodeClassesInTextModeAsciiInBytesMode) {
  // Text mode: é and Arabic-Indic digits are word characters, as in Python.
  EXPECT_FALSE(re::search(R"(\bvial)", "\xc3\xa9vial"));
  EXPECT_TRUE(re::search(R"(\d)", "\xd9\xa3"));
  EXPECT_TRUE(re::search(R"(\bvial)", "\xc3\xa9vial", re::BYTES));
  EXPECT_TRUE(re::search(R"(\bvial)", "\xc3\xa9vial", re::ASCII));
  // A bad byte doesn't fail the call in either mode.
  EXPECT_EQ(re::sub("a", "b",
                    "a\xff"
                    "a"),
            "b\xff"
            "b");
  EXPECT_EQ(re::sub("a", "b",
                    "a\xff"
                    "a",
                    0, re::BYTES),
            "b\xff"
            "b");
  EXPECT_TRUE(re::search("<FORM", "<form method=post>", re::IGNORECASE));
}

TEST(Regex, FindallAndSplit) {
  EXPECT_EQ(re::findall(R"(\d+)", "a12b3"), (std::vector<std::string>{"12", "3"}));
  EXPECT_EQ(re::findall(R"((\d)+)", "a12b3"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(re::findall("x{,2}", "xxx"), (std::vector<std::string>{"xx", "x", ""}));
  EXPECT_EQ(re::Pattern(R"((\w)(\d)?)").findall_groups("a1b"),
            (std::vector<std::vector<std::string>>{{"a", "1"}, {"b", ""}}));

  EXPECT_EQ(re::split(R"(\b)", "a b"), (std::vector<Opt>{"", "a", " ", "b", ""}));
  EXPECT_EQ(re::split("(,)|(;)", "a,b;c"), (std::vector<Opt>{"a", ",", std::nullopt, "b", std::nullopt, ";", "c"}));
  EXPECT_EQ(re::split(",", "a,b,c,d", 2), (std::vector<Opt>{"a", "b", "c,d"}));
}

TEST(Regex, ErrorsAndEscape) {
  EXPECT_THROW(re::Pattern("(unclosed"), re::Error);
  EXPECT_THROW(re::sub("a", R"(\3)", "a"), re::Error);
  EXPECT_THROW(re::sub("a", R"(\q)", "a"), re::Error);
  EXPECT_EQ(re::escape("a.b c-d"), R"(a\.b\ c\-d)");
  EXPECT_TRUE(re::fullmatch(re::escape("1+1=2?"), "1+1=2?"));
}

TEST(Regex, OnePatternManyThreads) {
  re::Pattern p(R"((\w+)@(\w+))");
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string s = "u" + std::to_string(t) + "@h" + std::to_string(i);
        if (p.sub(R"(\2/\1)", s) != "h" + std::to_string(i) + "/u" + std::to_string(t)) ++bad;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad, 0);
}

// A line ends at a line feed only, as in Python: "$" does not stop before a
// carriage return and "." takes one.
TEST(Regex, LineFeedAloneEndsALine) {
  EXPECT_FALSE(re::search("a$", "a\r\nb", re::MULTILINE));
  EXPECT_TRUE(re::search("a\r$", "a\r\nb", re::MULTILINE));
  EXPECT_EQ(re::search("a.b", "a\rb")->group(0), "a\rb");
  EXPECT_FALSE(re::search("a.b", "a\nb"));
  EXPECT_TRUE(re::search("x$", "x\n"));  // end of text or before a final line feed
  EXPECT_FALSE(re::fullmatch("x", "x\n"));
}

// A match that reaches its limit counts as no match, is logged once per
// pattern, and leaves later matches of other patterns alone.
TEST(Regex, LimitReachedIsNoMatchAndLoggedOnce) {
  kr::testing::TempDir dir;
  kr::log::setup(dir / "kestrum.log", false);
  const re::Pattern nested(R"((a+)+\d)");  // no required letter lets PCRE2 skip the work
  const std::string hostile(40, 'a');
  const size_t before = re::limits_reached();
  re::testing::set_limits(2000, 2000);
  EXPECT_FALSE(nested.search(hostile));
  EXPECT_TRUE(nested.finditer(hostile).empty());
  EXPECT_EQ(nested.sub("x", hostile), hostile);
  EXPECT_TRUE(re::search("a{3}", hostile));  // ordinary work stays within the limit
  re::testing::reset_limits();
  EXPECT_GE(re::limits_reached(), before + 3);
  EXPECT_TRUE(nested.search("aaa1"));
  kr::log::shutdown();
  const std::string log = kr::testing::read_file(dir / "kestrum.log");
  size_t lines = 0;
  for (size_t at = log.find("WARNING a pattern gave up"); at != std::string::npos;
       at = log.find("WARNING a pattern gave up", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("(a+)+"), std::string::npos);
}
