/*
 * Pins down how Value and Map print, compare, copy and look up, largely by Python's rules. Tables
 * of cases cover text and truth, while the container checks change one handle and look at another
 * to tell sharing from cloning. Map is driven through growth, copying and erasing, because its
 * insertion order and its lookup table have to stay in step. The last test takes JSON text through
 * the parser into a Value and out through dumps. The tests share no state and can run in any
 * order.
 */
#include "core/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "core/error.h"
#include "core/json.h"

using kr::List;
using kr::Map;
using kr::Value;

// Doubles take the shortest digits that read back the same and keep ".0" when whole. The exponent
// form starts at 1e16 and below 0.0001, so 1e15 is written out. Text is bare by itself but quoted
// inside a container, and a tuple of one keeps its trailing comma.
TEST(Value, PrintsAsPythonDoes) {
  struct Case {
    Value v;
    std::string str;
  } cases[] = {
      {Value(), "None"},
      {Value(true), "True"},
      {Value(false), "False"},
      {Value(42), "42"},
      {Value(-7), "-7"},
      {Value(1.5), "1.5"},
      {Value(100.0), "100.0"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(1e-05), "1e-05"},
      {Value(0.0001), "0.0001"},
      {Value(1e16), "1e+16"},
      {Value(1e15), "1000000000000000.0"},
      {Value(123456789.125), "123456789.125"},
      {Value(-0.0), "-0.0"},
      {Value(1.5e300), "1.5e+300"},
      {Value(std::nan("")), "nan"},
      {Value(INFINITY), "inf"},
      {Value("text"), "text"},
      {Value::markup("<b>"), "<b>"},
      {Value::undefined("x"), ""},
      {Value::list({1, "a", 2.0, Value()}), "[1, 'a', 2.0, None]"},
      {Value::tuple({1, "b"}), "(1, 'b')"},
      {Value::tuple({1}), "(1,)"},
      {Value(Map{{"k", 2}, {"it's", "x"}}), "{'k': 2, \"it's\": 'x'}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.str(), c.str) << c.str;
  // Shown as a column's text, null is empty rather than "None".
  for (const auto& c : cases) EXPECT_EQ(c.v.text_or_empty(), c.v.is_null() ? "" : c.str) << c.str;
  // Single quotes are the default; text holding one switches to double quotes instead of escaping
  // it.
  EXPECT_EQ(Value("a'b").repr(), "\"a'b\"");
  EXPECT_EQ(Value("line\n\\").repr(), "'line\\n\\\\'");
}

TEST(Value, TruthFollowsPython) {
  struct Case {
    Value v;
    bool truth;
  } cases[] = {
      {Value(), false},
      {Value::undefined("x"), false},
      {Value(0), false},
      {Value(0.0), false},
      {Value(-0.0), false},
      {Value(""), false},
      {Value::markup(""), false},
      {Value::list(), false},
      {Value::map(), false},
      {Value(false), false},
      {Value(1), true},
      {Value(0.5), true},
      {Value(" "), true},
      {Value::list({Value()}), true},
      {Value(Map{{"a", 0}}), true},
      {Value(std::nan("")), true},
  };
  // Containers are judged by size, so a list holding just None is true, and NaN is true because it
  // isn't zero. The label is repr(), as str() is empty for several rows.
  for (const auto& c : cases) EXPECT_EQ(c.v.truthy(), c.truth) << c.v.repr();
}

TEST(Value, EqualityAcrossNumberKindsAndText) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_EQ(Value("a"), Value::markup("a"));
  EXPECT_EQ(Value(), Value());
  EXPECT_NE(Value(), Value(0));
  EXPECT_EQ(Value::list({1, 2}), Value::list({1.0, 2}));
  EXPECT_NE(Value::list({1, 2}), Value::tuple({1, 2}));
  // Equal values must hash alike, or 2 and 2.0 would be two keys in a hashed container.
  EXPECT_EQ(Value(2).hash(), Value(2.0).hash());
  EXPECT_TRUE(Value::less(Value(1), Value(1.5)));
  // Text is ordered by character code, not alphabetically: B is 66 and a is 97.
  EXPECT_TRUE(Value::less(Value("B"), Value("a")));
  // None has no place in the order, so comparing it throws instead of giving an arbitrary answer.
  EXPECT_THROW(Value::less(Value(), Value(1)), kr::Error);
}

TEST(Value, ContainersAreSharedUntilCloned) {
  Value a = Value::list({1});
  // Copying a Value copies the handle, so the push through b is seen through a. The clone has its
  // own list, and a stays at two items when c gets a third.
  Value b = a;
  b.as_list().push_back(2);
  EXPECT_EQ(a.as_list().size(), 2u);
  Value c = a.clone();
  c.as_list().push_back(3);
  EXPECT_EQ(a.as_list().size(), 2u);
}

TEST(Value, MapKeepsInsertionOrderPastItsIndex) {
  Map m;
  for (int i = 30; i > 0; --i) m.set("k" + std::to_string(i), i);
  EXPECT_EQ(m.begin()->first, "k30");
  EXPECT_EQ(m.get("k7"), Value(7));
  // Setting a key that exists replaces its value in place, so the size stays 30.
  m.set("k7", 70);
  EXPECT_EQ(m.get("k7"), Value(70));
  EXPECT_EQ(m.size(), 30u);
  // Erasing the first entry moves the position of the others; k1, the last one set, must still be
  // found.
  EXPECT_TRUE(m.erase("k30"));
  EXPECT_EQ(m.begin()->first, "k29");
  EXPECT_EQ(m.get("k1"), Value(1));
  EXPECT_TRUE(m.get("missing").is_null());
}

TEST(Value, MapFindsEveryKeyAsItGrowsAndAfterCopies) {
  // Through every size of its table, long keys and keys sharing a prefix,
  // a copy changed apart from its original, and erasing.
  Map m;
  for (int i = 0; i < 600; ++i) {
    m.set(std::string(i % 40, 'x') + "key" + std::to_string(i), i);
    // Looks up earlier keys again after each insertion, so an entry lost in a growth step shows at
    // that very size. Steps of 37 against prefixes that repeat after 40 vary the key lengths.
    for (int j = 0; j <= i; j += 37) ASSERT_EQ(m.get(std::string(j % 40, 'x') + "key" + std::to_string(j)), Value(j));
  }
  Map copy = m;
  copy.set("only in the copy", 1);
  copy["key0"] = Value(-1);
  EXPECT_FALSE(m.contains("only in the copy"));
  EXPECT_EQ(m.get("key0"), Value(0));
  EXPECT_EQ(copy.get("only in the copy"), Value(1));
  EXPECT_TRUE(
      copy.erase("x"
                 "key1"));
  EXPECT_FALSE(
      copy.contains("x"
                    "key1"));
  EXPECT_EQ(copy.get("xxkey2"), Value(2));
  // 600 entries, one added and one erased; writing to "key0" replaced a value and added nothing.
  EXPECT_EQ(copy.size(), 600u);
  EXPECT_EQ(Map::hash_key("abc"), Map::hash_key(std::string("abc")));
}

TEST(Value, MapHashSpreadsKeysThatDifferAtTheEnd) {
  // Order ids and numbered names differ only in their last bytes; the
  // table indexes by the hash's low bits, so those must differ too.
  for (const char* pattern : {"ord-%04d", "ORD-%05d", "line_%d", "%d"}) {
    std::set<size_t> slots;
    for (int i = 1; i <= 1024; ++i) {
      char key[32];
      std::snprintf(key, sizeof key, pattern, i);
      // The mask keeps the low 11 bits, which gives 2048 slots for 1024 keys. An even random
      // spread would fill about 806 of them, so the bound of 700 leaves room for chance but not
      // for clustering.
      slots.insert(Map::hash_key(key) & 2047);
    }
    EXPECT_GT(slots.size(), 700u) << pattern;
  }
}

TEST(Value, JsonRoundTripAndPythonDumps) {
  // ordered_json keeps the keys as written; the plain json type would sort them, and "b" before
  // "a" could not be checked.
  auto j = nlohmann::ordered_json::parse(R"({"b": 1, "a": [1.5, true, null, "é"], "n": 100.0})");
  Value v = Value::from_json(j);
  EXPECT_EQ(v.get("b"), Value(1));
  EXPECT_EQ(kr::json::dumps(v), R"({"b": 1, "a": [1.5, true, null, "\u00e9"], "n": 100.0})");
  kr::json::DumpOptions o;
  o.ensure_ascii = false;
  o.sort_keys = true;
  EXPECT_EQ(kr::json::dumps(v, o), R"({"a": [1.5, true, null, "é"], "b": 1, "n": 100.0})");
  o.indent = 2;
  o.sort_keys = false;
  EXPECT_EQ(kr::json::dumps(Value(Map{{"x", Value::list({1, 2})}}), o), "{\n  \"x\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(kr::json::dumps(Value("😀")), R"("\ud83d\ude00")");
  EXPECT_FALSE(kr::json::parse("{bad").has_value());
}
