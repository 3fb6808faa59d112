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

// Two lower-case digits a byte, high half first, so 0xE9 becomes "e9". The loop variable must be
// unsigned: a negative char would index d before its start. No spaces or colons come out, so the
// Python program can split on both.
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
  // std::string(1, c) keeps the NUL of the first case, where a C string would end there; the "x"
  // after it shows that text following a control character still comes out.
  for (int c = 0; c < 0x80; ++c) cases.push_back({std::string(1, static_cast<char>(c)) + "x", "utf8"});
  for (const char* s : {"caf\xC3\xA9", "\xE2\x80\x94", "\xE2\x80\xA8 \xE2\x80\xA9", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF"})
    cases.push_back({s, "utf8"});
  cases.push_back({"a\xED\xA0\x80z", "pass"});            // a lone high surrogate
  cases.push_back({"\xED\xBF\xBF", "pass"});              // a lone low surrogate
  cases.push_back({"\xED\xA0\xBD\xED\xB8\x80", "pass"});  // a pair written one by one
  cases.push_back({"n\xE9", "escape"});                   // a Latin-1 byte in a file name
  // 0xC3 opens a two-byte sequence that never comes, so both bytes are undecodable;
  // surrogateescape maps a byte b to U+DC00 + b, here U+DCFF and U+DCC3.
  cases.push_back({"\xFF\xC3", "escape"});

  // One line in and one line out for each case. The unescaped form is written only for "utf8": the
  // others hold surrogates, which the strict encode at the end would refuse. JSON escapes a line
  // feed, so even the 0x0A case stays on one line.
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
  // Cut at '\n' alone, since the unescaped forms carry U+2028 and other characters some line
  // splitters break at. The program ends every line with a line feed, so each find succeeds and at
  // moves past it.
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
  // 2000 brackets, the quote its backslash escaped and the brace: 2002 characters once decoded.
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

  // An empty optional means the value gives no id. Whole numbers lose their ".0", and strings
  // their outer spaces and leading zeros, so 812, 812.0 and " 0812 " all give "812". Refused are
  // fractions, booleans, whole values as large as 1e300 and digits beyond ASCII such as U+0665.
  const std::vector<std::pair<std::string, std::optional<std::string>>> ids{
      {"812", "812"},  {"812.0", "812"}, {"\"812\"", "812"}, {"\" 0812 \"", "812"}, {"\"-4\"", "-4"},
      {"\"-0\"", "0"}, {"0", "0"},       {"812.5", {}},      {"\"8a\"", {}},        {"\"\"", {}},
      {"true", {}},    {"null", {}},     {"[1]", {}},        {"1e300", {}},         {"\"\u0665\"", {}},
  };
  for (const auto& [j, text] : ids) EXPECT_EQ(kr::json::id_text(J::parse(j)), text) << j;
}

namespace {

using OJ = nlohmann::ordered_json;

// ordered_json keeps members in the order set here, and the tests compare whole texts, so that
// order matters. The list inside deep is one that halving must leave whole.
OJ names_and_rows(size_t names, size_t rows) {
  OJ r = OJ::object();
  r["at"] = "2026-01-02T10:00:00";
  r["names"] = OJ::array();
  for (size_t i = 0; i < names; ++i) r["names"].push_back("name-" + std::to_string(i));
  r["error"] = nullptr;
  r["rows"] = OJ::array();
  for (size_t i = 0; i < rows; ++i) r["rows"].push_back(OJ::object({{"sku", "SKU-" + std::to_string(i)}, {"n", i}}));
  r["deep"] = OJ::object({{"list", OJ::array({1, 2, 3})}});
  return r;
}

}  // namespace

TEST(JsonFit, TheLargestListIsHalvedUntilTheTextFits) {
  const OJ r = names_and_rows(10, 400);
  const std::string whole = kr::json::dumps(r);
  int encodes = 0;
  EXPECT_EQ(kr::json::fit(r, whole.size(), &encodes), whole) << "within the limit: as it is";
  EXPECT_EQ(encodes, 1);

  // Walk the limit down and check each answer is the first pass that fits,
  // with the kept counts the halving rule gives: rows 400, 200, ... 6, then
  // the two take turns, equal counts cutting names first.
  std::vector<std::pair<size_t, size_t>> passes;  // (names kept, rows kept)
  size_t n = 10, k = 400;
  while (n + k > 0) {
    // A strict comparison, so a tie such as 1 and 1 falls to names, the first of the two.
    if (k > n)
      k /= 2;
    else
      n /= 2;
    passes.emplace_back(n, k);
  }
  ASSERT_EQ(passes[0], (std::pair<size_t, size_t>{10, 200}));
  ASSERT_EQ(passes[5], (std::pair<size_t, size_t>{10, 6}));
  ASSERT_EQ(passes[6], (std::pair<size_t, size_t>{5, 6}));
  // Expected text of a pass: the first entries are kept, and more, added at the end, counts the
  // dropped ones only for lists that were cut. Pass 0 keeps (10, 200) and so has {"rows": 200}
  // there.
  auto cut = [&](size_t names, size_t rows) {
    OJ out = r;
    out["names"] = OJ(r["names"].begin(), r["names"].begin() + static_cast<long>(names));
    out["rows"] = OJ(r["rows"].begin(), r["rows"].begin() + static_cast<long>(rows));
    OJ more = OJ::object();
    if (names < 10) more["names"] = 10 - names;
    if (rows < 400) more["rows"] = 400 - rows;
    out["more"] = more;
    return kr::json::dumps(out);
  };
  for (size_t i = 0; i < passes.size(); ++i) {
    const std::string want = cut(passes[i].first, passes[i].second);
    // The limit is this pass's exact size, so fit must reject the passes before it and take this
    // one.
    EXPECT_EQ(kr::json::fit(r, want.size(), &encodes), want) << "pass " << i;
    // One encode of the whole value and one for each of passes 0 to i; the count is set afresh on
    // each call, not added to.
    EXPECT_EQ(encodes, static_cast<int>(i) + 2);
    EXPECT_LE(want.size(), whole.size());
  }
  // Nothing left to cut and still too long: the three members, not measured.
  EXPECT_EQ(kr::json::fit(r, 10),
            R"({"at": "2026-01-02T10:00:00", "error": null, "more": {"names": 10, "rows": 400}})");
  // A long string is not a list, so nothing can be cut. A missing at becomes null, and the answer
  // may exceed the limit.
  EXPECT_EQ(kr::json::fit(OJ::object({{"big", std::string(50, 'x')}}), 20),
            R"({"at": null, "error": null, "more": {}})");
}

TEST(JsonFit, AMoreMemberAlreadyThereIsReplacedWhereItStands) {
  OJ r = OJ::parse(R"({"more": "old", "rows": [1, 2, 3, 4], "at": "t"})");
  // The whole text is 48 characters, and so is the pass keeping [1, 2], one over the limit;
  // keeping [1] gives 45.
  EXPECT_EQ(kr::json::fit(r, 47), R"({"more": {"rows": 3}, "rows": [1], "at": "t"})");
  OJ deep = OJ::parse(R"({"at": "t", "inner": {"list": [1, 2, 3, 4, 5, 6, 7, 8]}, "rows": [)"
                      R"(100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, )"
                      R"(118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, )"
                      R"(136, 137, 138, 139]})");
  // rows goes 40, 20, 10: with 20 kept the text is 188 characters, with 10 it is 138.
  EXPECT_EQ(kr::json::fit(deep, 150),
            R"({"at": "t", "inner": {"list": [1, 2, 3, 4, 5, 6, 7, 8]}, "rows": [100, 101, 102, 103, 104, 105, )"
            R"(106, 107, 108, 109], "more": {"rows": 30}})")
      << "lists deeper down stay whole";
}
