// The single-value readers: days in a zone, zones refused before any
// lookup, JSON held as text, answers found by their question, ticked
// agreements, chat handles, the number readers and line names; and the
// strict JSON reader they and the export share.
#include "exchange/ezforms/readers.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "exchange/ezforms/document.h"
#include "ez_export.h"

namespace {

using kr::List;
using kr::Map;
using kr::Value;
namespace ez = kr::ezforms;

using kr::testing::ez_json;

// Feeds the small readers one value at a time, mostly from tables of inputs and expected results.
// The first groups cover days, zones and JSON, where _zone supplies the time zone that date_of
// needs and read_json is tested for what it keeps and refuses. The next group covers customers'
// answers, found by matching the labels of questions to the fields that hold the replies. The last
// covers numbers and line names, including how an unreadable value differs from a real zero. Bad
// input is expected to give an empty, null or default result here, not an exception.
TEST(EzDays, UnixTimesTakeTheirZonesDayAndTextItsFirstTenCharacters) {
  const date::time_zone* la = ez::_zone("America/Los_Angeles");
  const date::time_zone* utc = ez::_zone("UTC");
  ASSERT_NE(la, nullptr);
  ASSERT_NE(utc, nullptr);
  // 2026-03-02 03:30 UTC is the evening of the 1st in Los Angeles and in New
  // York, where the tests pin this computer's zone.
  const int64_t evening = 1772422200;
  struct Case {
    Value v;
    // A null zone stands for this computer's own, pinned to New York in the tests.
    const date::time_zone* tz;
    const char* day;
  };
  // A number above 1000000000000 is taken as milliseconds; that value itself is still seconds, so
  // one more moves the result from beyond year 9999 to September 2001. Numeric text is read like a
  // number, and other text gives its first ten characters, with no zone applied. Moments outside
  // the calendar's range, infinities and NaN give an empty day.
  const std::vector<Case> cases = {
      {Value(evening), la, "2026-03-01"},
      {Value(evening), utc, "2026-03-02"},
      {Value(evening), nullptr, "2026-03-01"},
      {Value(" 1772422200 "), utc, "2026-03-02"},
      {Value(evening * 1000), la, "2026-03-01"},
      {Value(1000000000000LL), utc, ""},  // seconds, beyond the year 9999
      {Value(1000000000001LL), utc, "2001-09-09"},
      {Value(1000000000001LL), la, "2001-09-08"},
      {Value(0), utc, "1970-01-01"},
      {Value(0), nullptr, "1969-12-31"},
      {Value(-0.5), utc, "1969-12-31"},  // the floor of the moment
      {Value("2026-03-01T23:30:00+05:00"), utc, "2026-03-01"},
      {Value("next tuesday please"), la, "next tuesd"},
      {Value("1e400"), utc, ""},
      {Value(std::numeric_limits<double>::infinity()), utc, ""},
      {Value(std::nan("")), utc, ""},
      {Value(-1e11), utc, ""},
      {Value(""), utc, ""},
      {Value(), utc, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ez::date_of(c.v, c.tz), c.day) << c.v.repr();
}

TEST(EzDays, ZoneNamesAreCheckedBeforeAnyLookup) {
  EXPECT_NE(ez::_zone("America/Argentina/Buenos_Aires"), nullptr);
  EXPECT_NE(ez::_zone("Etc/GMT+5"), nullptr);
  // "Mars/Olympus" is well formed but names no zone; the other names fail on their shape, such as
  // a doubled or trailing slash, a space or a final newline. Both kinds give null, so callers
  // needn't catch anything.
  for (const char* bad : {"", "Mars/Olympus", "../../etc/passwd", "/usr/share/zoneinfo/UTC", "America/../UTC",
                          "America/New York", "America//New_York", "UTC/", "America/New_York\n"})
    EXPECT_EQ(ez::_zone(bad), nullptr) << bad;
  // Length is limited as well: 256 letters are refused.
  EXPECT_EQ(ez::_zone(std::string(256, 'A')), nullptr);
  EXPECT_EQ(ez::_zone(Value(5)), nullptr);
  EXPECT_EQ(ez::_zone(Value()), nullptr);
}

TEST(EzJson, RecordsAndListsAsTheyAreTextReadAndEverythingElseTheDefault) {
  const Value dflt("D");
  const Value empty_list{List{}};
  EXPECT_TRUE(ez::_json(empty_list, dflt).is_list());
  EXPECT_TRUE(ez::_json(Value(Map{}), dflt).is_map());
  EXPECT_EQ(ez::_json(Value("\"x\""), dflt), Value("x"));
  EXPECT_TRUE(ez::_json(Value("[]"), dflt).is_list());
  // The text "7" is parsed into a number, while the bare number 5 below gives the default: only
  // text, records and lists are accepted.
  EXPECT_EQ(ez::_json(Value("7"), dflt), Value(7));
  for (const Value& v : {Value(0), Value(""), Value(), Value(false), Value("{broken"), Value(5), Value(true)})
    EXPECT_EQ(ez::_json(v, dflt), dflt) << v.repr();
}

TEST(EzJson, TheReaderKeepsOrderFirstPlacesLongIntegersAndRefusesWhatIsNotJson) {
  const Value v =
      ez_json(R"({"b": 1, "a": 2, "b": 3, "big": 123456789012345678901234567890, "u": 18446744073709551615})");
  std::vector<std::string> keys;
  for (const auto& [k, x] : v.as_map()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "big", "u"}));
  // The repeated "b" keeps its first place among the keys but takes the last value, 3.
  EXPECT_EQ(v.get("b"), Value(3));
  // Too large for 64 bits, yet it keeps every digit; reading it as a double would lose the last
  // ones.
  EXPECT_EQ(v.get("big").str(), "123456789012345678901234567890");
  EXPECT_EQ(v.get("u").str(), "18446744073709551615");
  // An exponent makes the number a real, so 1e3 prints as 1000.0.
  EXPECT_EQ(ez_json("[1.5, -2, 1e3]").str(), "[1.5, -2, 1000.0]");
  size_t at = 0;
  for (const std::string& bad :
       std::vector<std::string>{"NaN", "[Infinity]", "[-Infinity]", "{\"a\": nan}", "[1,]", "", "{\"a\" 1}",
                                std::string(100000, '[') + std::string(100000, ']')}) {
    EXPECT_FALSE(ez::read_json(bad, &at)) << bad.substr(0, 20);
  }
  EXPECT_FALSE(ez::read_json("[1, 2, oops]", &at));
  // The bad word starts at offset 7 and the text ends at 11, so the test accepts a position
  // anywhere from the word to the closing bracket.
  EXPECT_GT(at, 6u);
  EXPECT_LT(at, 12u);
  // Deep but within the limit reads.
  EXPECT_TRUE(ez::read_json(std::string(ez::MAX_DEPTH, '[') + std::string(ez::MAX_DEPTH, ']')));
  // One level past the limit is refused, which fixes MAX_DEPTH as the deepest nesting that still
  // reads.
  EXPECT_FALSE(ez::read_json(std::string(ez::MAX_DEPTH + 1, '[') + std::string(ez::MAX_DEPTH + 1, ']')));
}

TEST(EzAnswers, QuestionsAreFoundInLabelOrderBySubstringPassingOverBlanks) {
  const Value labels = ez_json(R"j({"q1": "Your PHONE (WhatsApp)", "q2": "Phone number", "q3": "Phone again",
                              "q4": "Order notes", "q5": "Payment Method", "q6": "payment TYPE", "q7": "Payment sent"})j");
  const Value fields =
      ez_json(R"({"q1": "wa", "q2": "", "q3": " 555 ", "q4": "   ", "q5": "", "q6": " Zelle ", "q7": "x"})");
  // q1 matches "phone" but is excluded by "whatsapp", q2 matches but is blank, so q3 answers,
  // trimmed. Without the exclusion, the next line gets q1's answer.
  EXPECT_EQ(ez::_field(fields, labels, {"phone"}, {"whatsapp"}), "555");
  EXPECT_EQ(ez::_field(fields, labels, {"phone"}), "wa");
  EXPECT_EQ(ez::_field(fields, labels, {"hon"}), "wa");  // inside a longer word
  EXPECT_EQ(ez::_field(fields, labels, {"notes"}), "");  // blanks end the search
  EXPECT_EQ(ez::_field(fields, labels, {}), "");
  EXPECT_EQ(ez::_field(fields, Value(), {"phone"}), "");
  // The blank "Payment Method" is passed over for "payment TYPE". A question such as "Payment
  // sent" isn't about the method and gives nothing.
  EXPECT_EQ(ez::_pay(fields, labels), "Zelle");
  EXPECT_EQ(ez::_pay(ez_json(R"({"a": "x"})"), ez_json(R"({"a": "Payment sent"})")), "");
}

TEST(EzAnswers, TickedQuestionsCarryTheirWordingsFingerprint) {
  // Case and spacing don't change the fingerprint, but the full stop on the next line does.
  EXPECT_EQ(ez::wording_version("I agree"), ez::wording_version("  i\tAGREE\n"));
  EXPECT_NE(ez::wording_version("I agree"), ez::wording_version("I agree."));
  EXPECT_EQ(ez::wording_version("I agree").size(), 10u);
  // Python's hashlib.sha1(b"i agree").hexdigest()[:10].
  EXPECT_EQ(ez::wording_version("I agree"), "a9f4c1627c");
  const Value labels = ez_json(R"({"a": "I  agree\nto terms", "b": "Over 21", "c": "One", "d": "Real one",
                              "e": "Letter", "f": "", "g": "Checked"})");
  // "checked", " Yes ", true and the integer 1 count as ticks, while 1.0 and "y" don't. "f" is
  // ticked but has an empty label, so it is left out.
  const Value fields = ez_json(R"({"g": "checked", "a": " Yes ", "b": true, "c": 1, "d": 1.0, "e": "y", "f": "yes"})");
  const auto ticks = ez::_ticked(fields, labels);
  std::vector<std::string> texts;
  for (const auto& t : ticks) {
    texts.push_back(t.text);
    EXPECT_EQ(t.version, "ezformz:" + ez::wording_version(t.text));
    // The prefix "ezformz:" has 8 characters and the fingerprint 10.
    EXPECT_EQ(t.version.size(), 18u);
  }
  // The order follows the answers, where "g" comes first, and not the labels.
  EXPECT_EQ(texts, (std::vector<std::string>{"Checked", "I agree to terms", "Over 21", "One"}));
  EXPECT_TRUE(ez::_ticked(Value(List{}), labels).empty());
  const std::string items = R"({"custom_fields": {"b": "yes"}, "custom_field_labels": {"b": "Over 21"}})";
  Map as_text{{"order_items", Value(items)}};
  Map as_record{{"order_items", ez_json(items)}};
  EXPECT_EQ(ez::ticked_in_order(Value(as_text)).size(), 1u);
  EXPECT_EQ(ez::ticked_in_order(Value(as_record)).at(0).text, "Over 21");
  // Broken text, a list, a missing order_items and an order that isn't a record all give no ticks.
  for (const Value& o :
       {ez_json(R"({"order_items": "{oops"})"), ez_json(R"({"order_items": []})"), ez_json("{}"), Value(3)})
    EXPECT_TRUE(ez::ticked_in_order(o).empty()) << o.repr();
}

TEST(EzAnswers, ChatHandlesFollowTheTagInBrackets) {
  using P = std::optional<std::pair<std::string, std::string>>;
  // The short tags "tg" and "wa" must fill the brackets exactly, so a space before them makes the
  // tag unknown; "telegram" is found inside longer wording. An unknown tag gives no handle,
  // whereas no tag at all means Telegram. "(discord)" still names its service, with an empty
  // handle.
  const std::vector<std::pair<const char*, P>> cases = {
      {"@name (discord)", P{{"discord", "@name"}}},
      {"  @plain  ", P{{"telegram", "@plain"}}},
      {"me (tg)", P{{"telegram", "me"}}},
      {"me (Telegram)", P{{"telegram", "me"}}},
      {"me (wa)", P{{"whatsapp", "me"}}},
      {"me (WhatsApp)", P{{"whatsapp", "me"}}},
      {"me ( tg)", std::nullopt},
      {"me ( wa)", std::nullopt},
      {"me ( my telegram )", P{{"telegram", "me"}}},
      {"me (instagram)", std::nullopt},
      {"(discord)", P{{"discord", ""}}},
      {"", std::nullopt},
  };
  for (const auto& [answer, want] : cases) EXPECT_EQ(ez::_socials(answer), want) << answer;
}

TEST(EzNumbers, TheFourReadersShareOneGrammar) {
  // The readers differ in how they report failure: _qty and _num give 0, while _count and _amount
  // give nothing, so only the last two tell an unreadable value from a real zero.
  struct Case {
    Value v;
    int64_t qty;
    std::optional<int64_t> count;
    double num;
    std::optional<double> amount;
  };
  // Whole numbers are cut towards zero, so "-2.9" becomes -2. Only _num and _amount accept a
  // dollar sign or commas, and commas are simply removed: "12,50" is 1250. 1e19 is a valid amount
  // but too large for a 64-bit count. True isn't 1, and digits outside ASCII are refused.
  const std::vector<Case> cases = {
      {Value(2), 2, 2, 2, 2},
      {Value("2.0"), 2, 2, 2, 2},
      {Value(" 2 "), 2, 2, 2, 2},
      {Value(2.9), 2, 2, 2.9, 2.9},
      {Value("-2.9"), -2, -2, -2.9, -2.9},
      {Value("-3"), -3, -3, -3, -3},
      {Value(true), 0, std::nullopt, 0, std::nullopt},
      {Value("call us"), 0, std::nullopt, 0, std::nullopt},
      {Value("1,200"), 0, std::nullopt, 1200, 1200},
      {Value("$1,234.50"), 0, std::nullopt, 1234.5, 1234.5},
      {Value("12,50"), 0, std::nullopt, 1250, 1250},
      {Value(0), 0, 0, 0, 0},
      {Value("0"), 0, 0, 0, 0},
      {Value(""), 0, std::nullopt, 0, std::nullopt},
      {Value("   "), 0, std::nullopt, 0, std::nullopt},
      {Value(), 0, std::nullopt, 0, std::nullopt},
      {Value("1e400"), 0, std::nullopt, 0, std::nullopt},
      {Value("nan"), 0, std::nullopt, 0, std::nullopt},
      {Value("1_000"), 0, std::nullopt, 0, std::nullopt},
      {Value("1e19"), 0, std::nullopt, 1e19, 1e19},  // a whole value past 64 bits
      {Value("\u0665"), 0, std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ez::_qty(c.v), c.qty) << c.v.repr();
    EXPECT_EQ(ez::_count(c.v), c.count) << c.v.repr();
    EXPECT_EQ(ez::_num(c.v), c.num) << c.v.repr();
    EXPECT_EQ(ez::_amount(c.v), c.amount) << c.v.repr();
  }
}

TEST(EzNumbers, LineNamesAddTheOptionUnlessItSaysNothing) {
  // "Standard" and "Default" add nothing to a name, whatever the case of "STANDARD". A missing
  // product name still leaves the space before the bracket, and a numeric name becomes text.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"productName": " Reta  20 ", "optionLabel": "10 Pack  Special"})", "Reta 20 (10 Pack Special)"},
      {R"({"productName": "Reta", "optionLabel": "STANDARD"})", "Reta"},
      {R"({"productName": "Reta", "optionLabel": "Default"})", "Reta"},
      {R"({"productName": "Reta", "optionLabel": ""})", "Reta"},
      {R"({"productName": "Reta"})", "Reta"},
      {R"({"optionLabel": "10mg"})", " (10mg)"},
      {R"({"productName": 5, "optionLabel": null})", "5"},
  };
  for (const auto& [item, name] : cases) EXPECT_EQ(ez::item_name(ez_json(item)), name) << item;
}

}  // namespace
