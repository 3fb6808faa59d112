// json::dumps writes strings byte for byte as Python's json.dumps does: every
// code point below 0x80, a few beyond, lone surrogates and undecodable bytes,
// checked against python3 itself.
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/testing.h"

using kr::Value;

namespace {

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

struct Case {
  std::string bytes;
  // How Python holds the same text: "utf8" a plain string, "pass" with its
  // surrogates encoded on their own, "escape" undecodable bytes as Python's
  // surrogateescape reads them.
  const char* python;
};

}  // namespace

TEST(JsonDumps, StringsAsPythonWritesThem) {
  std::vector<Case> cases;
  for (int c = 0; c < 0x80; ++c) cases.push_back({std::string(1, static_cast<char>(c)) + "x", "utf8"});
  for (const char* s : {"caf\xC3\xA9", "\xE2\x80\x94", "\xE2\x80\xA8 \xE2\x80\xA9", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF"})
    cases.push_back({s, "utf8"});
  cases.push_back({"a\xED\xA0\x80z", "pass"});            // a lone high surrogate
  cases.push_back({"\xED\xBF\xBF", "pass"});              // a lone low surrogate
  cases.push_back({"\xED\xA0\xBD\xED\xB8\x80", "pass"});  // a pair written one by one
  cases.push_back({"n\xE9", "escape"});                   // a Latin-1 byte in a file name
  cases.push_back({"\xFF\xC3", "escape"});

  std::string program =
      "import json, sys\n"
      "for line in sys.stdin.read().split():\n"
      "    h, how = line.split(':')\n"
      "    b = bytes.fromhex(h)\n"
      "    s = b.decode('utf-8', {'utf8': 'strict', 'pass': 'surrogatepass', 'escape': 'surrogateescape'}[how])\n"
      "    out = json.dumps(s)\n"
      "    if how == 'utf8': out += ' ' + json.dumps(s, ensure_ascii=False)\n"
      "    sys.stdout.buffer.write(out.encode('utf-8') + b'\\n')\n";
  std::string input;
  for (const auto& c : cases) input += hex(c.bytes) + ":" + c.python + "\n";
  kr::testing::TempDir dir;
  kr::testing::write_file(dir / "dumps.py", program);
  auto py = kr::testing::run(std::string(KR_TEST_PYTHON) + " '" + (dir / "dumps.py").string() + "'", input);
  if (py.status != 0) GTEST_SKIP() << "python3 is not here to compare with";

  std::vector<std::string> lines;
  size_t at = 0;
  while (at < py.out.size()) {
    size_t nl = py.out.find('\n', at);
    lines.push_back(py.out.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), cases.size());
  kr::json::DumpOptions raw;
  raw.ensure_ascii = false;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string ours = kr::json::dumps(Value(cases[i].bytes));
    if (std::string(cases[i].python) == "utf8") ours += " " + kr::json::dumps(Value(cases[i].bytes), raw);
    EXPECT_EQ(ours, lines[i]) << "bytes " << hex(cases[i].bytes);
  }
  EXPECT_EQ(kr::json::dumps(Value("\x7f")), "\"\\u007f\"");
}

// loads reads back what dumps writes, the bare NaN and infinities included,
// wherever they sit, and never mistakes a string's text for them.
TEST(JsonParse, RefusesNestingPastTheLimit) {
  const auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(kr::json::parse(nested(kr::json::MAX_DEPTH)));
  EXPECT_FALSE(kr::json::parse(nested(kr::json::MAX_DEPTH + 1)));
  EXPECT_FALSE(kr::json::loads(nested(kr::json::MAX_DEPTH + 1)));
  // Brackets inside strings, escaped quotes included, don't count.
  const std::string quoted = "\"" + std::string(2000, '[') + "\\\"{\"";
  auto j = kr::json::parse("{\"a\": " + quoted + "}");
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["a"].get<std::string>().size(), 2002u);
}

TEST(JsonLoads, TakesTheBareNonFiniteTokens) {
  auto j = kr::json::loads(R"({"a": NaN, "b": [Infinity, -Infinity, 1.5, -2], "s": "NaN -Infinity", "c": {"d": NaN}})");
  ASSERT_TRUE(j);
  EXPECT_TRUE(std::isnan((*j)["a"].get<double>()));
  EXPECT_EQ((*j)["b"][0].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ((*j)["b"][1].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ((*j)["b"][2].get<double>(), 1.5);
  EXPECT_EQ((*j)["b"][3].get<int>(), -2);
  EXPECT_EQ((*j)["s"], "NaN -Infinity");
  EXPECT_TRUE(std::isnan((*j)["c"]["d"].get<double>()));

  nlohmann::ordered_json out = {{"x", std::nan("")}, {"y", -HUGE_VAL}, {"z", "\xCE\xA9"}};
  std::string text = kr::json::dumps(out);
  EXPECT_EQ(text, R"({"x": NaN, "y": -Infinity, "z": "\u03a9"})");
  auto back = kr::json::loads(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::isnan((*back)["x"].get<double>()));
  EXPECT_EQ((*back)["z"], "\xCE\xA9");

  for (const char* bad : {"", "{", "nan", "NaNa", "[Infinit]", "{\"a\": 1,}", "-", "\"\\\""})
    EXPECT_FALSE(kr::json::loads(bad)) << bad;
}

TEST(JsonValues, TruthinessAndIdTexts) {
  using J = nlohmann::ordered_json;
  for (const char* no : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
    EXPECT_FALSE(kr::json::truthy(J::parse(no))) << no;
  for (const char* yes : {"true", "1", "-0.5", "\" \"", "[0]", "{\"a\": null}"})
    EXPECT_TRUE(kr::json::truthy(J::parse(yes))) << yes;

  const std::vector<std::pair<std::string, std::optional<std::string>>> ids{
      {"812", "812"},  {"812.0", "812"}, {"\"812\"", "812"}, {"\" 0812 \"", "812"}, {"\"-4\"", "-4"},
      {"\"-0\"", "0"}, {"0", "0"},       {"812.5", {}},      {"\"8a\"", {}},        {"\"\"", {}},
      {"true", {}},    {"null", {}},     {"[1]", {}},        {"1e300", {}},         {"\"\u0665\"", {}},
  };
  for (const auto& [j, text] : ids) EXPECT_EQ(kr::json::id_text(J::parse(j)), text) << j;
}
