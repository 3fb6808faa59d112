/*
 * Checks the number, text, encoding and clock helpers against fixed answers, many of them those
 * Python gives. Many tests walk a table of input and expected result, in which an empty optional,
 * an empty string or -1 stands for refusal. The number readers differ in what they accept, so the
 * same text can be read by one and refused by another, and each has its own cases. Clock tests
 * that involve local time rely on the process running in New York's zone.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "core/clock.h"
#include "core/crypto.h"
#include "core/money.h"
#include "core/num.h"
#include "core/text.h"

namespace num = kr::num;
namespace text = kr::text;

// Surrounding whitespace goes first, the no-break space included. A value too small for a double
// reads as zero, while one too large is refused: 1e-400 gives 0.0 and 1e999 nothing. Only ASCII
// digits count here; FloatReadsDigitsOfAnyScript has the reader that takes the others.
TEST(Number, StrictParser) {
  struct Case {
    const char* in;
    std::optional<double> out;
  } cases[] = {
      {"1e3", 1000.0},    {" 2.5 ", 2.5},  {"-0", -0.0},  {"+4", 4.0},   {".5", 0.5}, {"5.", 5.0},
      {"\u00a07\t", 7.0}, {"1e-400", 0.0}, {"1,000", {}}, {"$5", {}},    {"nan", {}}, {"inf", {}},
      {"0x10", {}},       {"", {}},        {"   ", {}},   {"1_000", {}}, {"1e", {}},  {"e3", {}},
      {"--1", {}},        {"1e999", {}},   {"5%", {}},    {"١٢", {}},
  };
  for (const auto& c : cases) {
    auto got = num::parse_number(c.in);
    EXPECT_EQ(got.has_value(), c.out.has_value()) << c.in;
    if (got && c.out) {
      EXPECT_EQ(*got, *c.out) << c.in;
    }
  }
  EXPECT_EQ(num::parse_int(" 42 "), 42);
  EXPECT_FALSE(num::parse_int("4.0"));
  // A whole number past 64 bits is told apart from no number at all.
  struct Whole {
    const char* in;
    bool too_big;
  } wholes[] = {{"12345678901234567890", true},
                {"-99999999999999999999", true},
                {"1e3", false},
                {"", false},
                {"9223372036854775807x", false}};
  for (const auto& w : wholes) {
    // Starts as the opposite of the answer, so the check passes only if parse_int writes the flag
    // in both cases.
    bool too_big = !w.too_big;
    EXPECT_FALSE(num::parse_int(w.in, &too_big)) << w.in;
    EXPECT_EQ(too_big, w.too_big) << w.in;
  }
  bool too_big = true;
  EXPECT_EQ(num::parse_int("-9223372036854775808", &too_big), INT64_MIN);
  EXPECT_FALSE(too_big);
}

// An amount read as the decimal typed: ties round to even on the digits
// themselves, where rounding the nearest double would see 2.675 as 2.67499...
TEST(Number, DecimalTextRoundsItsOwnTies) {
  // A tie goes to the even last digit: 2.675 gives 2.68 and 2.665 gives 2.66. Past the half it is
  // no tie, so 0.1251 rounds up to 0.13, and 9.995 carries through to 10.0. The exponent is
  // applied first: 1.2345e1 is 12.345 and gives 12.34.
  struct Case {
    const char* in;
    int places;
    std::optional<double> out;
  } cases[] = {
      {"2.675", 2, 2.68},
      {"2.665", 2, 2.66},
      {"12.345", 2, 12.34},
      {"12.355", 2, 12.36},
      {"0.125", 2, 0.12},
      {"-0.135", 2, -0.14},
      {"0.1251", 2, 0.13},
      {"9.995", 2, 10.0},
      {"100000000.001", 2, 1e8},
      {"0.005", 2, 0.0},
      {"0.015", 2, 0.02},
      {" 1e3 ", 2, 1000.0},
      {"1.2345e1", 2, 12.34},
      {"12345e-3", 2, 12.34},
      {".5", 0, 0.0},
      {"1.5", 0, 2.0},
      {"120", 2, 120.0},
      {"0", 2, 0.0},
      {"1e-900", 2, 0.0},
      {"1e999", 2, {}},
      {"1,000", 2, {}},
      {"", 2, {}},
      {"abc", 2, {}},
      {"nan", 2, {}},
      {"inf", 2, {}},
      {"$5", 2, {}},
  };
  for (const auto& c : cases) {
    auto got = num::parse_decimal(c.in, c.places);
    EXPECT_EQ(got.has_value(), c.out.has_value()) << c.in;
    if (got && c.out) EXPECT_EQ(*got, *c.out) << c.in;
  }
  // Not what rounding the double gives: the reason this reader exists.
  EXPECT_EQ(num::round(2.675, 2), 2.67);
}

// Money typed by a person: a dollar sign and thousands commas are read, and
// anything else that isn't plainly a number is refused rather than guessed.
TEST(Number, TypedMoney) {
  // The sign may stand on either side of the dollar, but a dollar after the digits is refused.
  // Commas must part groups of exactly three, so 1,25 and 1,2345 are refused instead of read as
  // 125 or 12345. Exponents, which parse_number takes, are refused here.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1250.50", 1250.5},
      {"$1,250.50", 1250.5},
      {" $45 ", 45.0},
      {"-$5", -5.0},
      {"$-5.25", -5.25},
      {"1,234,567", 1234567},
      {".5", 0.5},
      {"5.", 5.0},
      {"+$3", 3.0},
      {"0", 0.0},
      {"12x", {}},
      {"forty five", {}},
      {"1,25", {}},
      {"12,50", {}},
      {"1,2345", {}},
      {",100", {}},
      {"1e3", {}},
      {"$", {}},
      {"", {}},
      {"  ", {}},
      {".", {}},
      {"--5", {}},
      {"$$5", {}},
      {"5$", {}},
      {"1.2.3", {}},
      {"nan", {}},
      {"1 000", {}},
  };
  for (const auto& [in, out] : cases) {
    auto got = num::parse_typed_money(in);
    EXPECT_EQ(got.has_value(), out.has_value()) << in;
    if (got && out) {
      EXPECT_EQ(*got, *out) << in;
    }
  }
}

// float() reads the decimal digits of every script by their value, as a
// Unicode \d matches them; other look-alikes stay refused.
TEST(Number, FloatReadsDigitsOfAnyScript) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"٥", 5.0},         // Arabic-Indic five
      {"١٢.٥", 12.5},     // mixed with an ASCII point
      {"१०", 10.0},       // Devanagari one, zero
      {"９.８７", 9.87},  // full-width digits
      {"𝟗", 9.0},         // mathematical bold nine (runs of ten back to back)
      {"²", {}},          // a superscript is no decimal digit
      {"Ⅴ", {}},          // nor a Roman numeral
  };
  for (const auto& [in, want] : cases) {
    auto got = num::parse_float(in);
    EXPECT_EQ(got.has_value(), want.has_value()) << in;
    if (got && want) {
      EXPECT_EQ(*got, *want) << in;
    }
  }
  EXPECT_EQ(kr::text::digit_value(U'7'), 7);
  EXPECT_EQ(kr::text::digit_value(U'x'), -1);
}

TEST(Text, BadBytesBecomeReplacementCharacters) {
  EXPECT_EQ(kr::text::valid_utf8_or_replaced("ok \xc3\xa9"), "ok \xc3\xa9");
  // Each bad byte gets its own U+FFFD, and the 0xC3 lead doesn't swallow the letter after it. The
  // literal is split because \xc3b would be read as one longer hex escape.
  EXPECT_EQ(kr::text::valid_utf8_or_replaced("a\xff\xc3"
                                             "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(kr::text::valid_utf8(kr::text::valid_utf8_or_replaced("\xe2\x82")));
}

TEST(Number, FormattingAndRounding) {
  EXPECT_EQ(num::fixed(2.675, 2), "2.67");  // the binary value is below the half
  EXPECT_EQ(num::fixed(0.125, 2), "0.12");  // exact half goes to even
  EXPECT_EQ(num::fixed_grouped(1234567.891, 2), "1,234,567.89");
  EXPECT_EQ(num::fixed_grouped(-999.5, 0), "-1,000");
  EXPECT_EQ(num::round(2.5), 2.0);
  EXPECT_EQ(num::round(3.5), 4.0);
  EXPECT_EQ(num::round(2.675, 2), 2.67);
  // Division rounds down, not toward zero: -3.5 becomes -4. The remainder is what is left, -7 -
  // (-4 * 2) = 1, and takes the sign of the divisor, so 7 by -2 leaves -1.
  EXPECT_EQ(num::floordiv(-7.0, 2.0), -4.0);
  EXPECT_EQ(num::mod(-7.0, 2.0), 1.0);
  EXPECT_EQ(num::mod(7.0, -2.0), -1.0);
  EXPECT_EQ(num::floordiv(int64_t{-7}, int64_t{2}), -4);
  EXPECT_EQ(num::mod(int64_t{-7}, int64_t{2}), 1);
  // The smallest whole number by -1: no trap; the quotient is refused.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(num::mod(kMin, int64_t{-1}), 0);
  EXPECT_EQ(num::mod(int64_t{7}, int64_t{-1}), 0);
  // The largest quotient that fits. Negating kMin itself would give one more than the int64_t
  // maximum, hence the throw below.
  EXPECT_EQ(num::floordiv(kMin + 1, int64_t{-1}), std::numeric_limits<int64_t>::max());
  EXPECT_THROW(num::floordiv(kMin, int64_t{-1}), std::overflow_error);
  EXPECT_EQ(num::general(0.0001), "0.0001");
  EXPECT_EQ(num::general(1234567.0), "1.23457e+06");
}

TEST(Text, CutAndTrimCountCharacters) {
  EXPECT_EQ(text::strip("\u00a0 héllo\u3000\n"), "héllo");
  EXPECT_EQ(text::lstrip("  a "), "a ");
  EXPECT_EQ(text::rstrip("  a "), "  a");
  EXPECT_EQ(text::strip(""), "");
  EXPECT_EQ(text::strip(" \t "), "");
  EXPECT_EQ(text::strip("xxaxx", "x"), "a");
  // Six code points in ten bytes: é takes two and the emoji four. cut and substr count the same
  // way, so neither splits a character.
  EXPECT_EQ(text::length("héllo😀"), 6u);
  EXPECT_EQ(text::cut("héllo😀!", 6), "héllo😀");
  EXPECT_EQ(text::cut("é", 0), "");
  EXPECT_EQ(text::cut("ab", 5), "ab");
  EXPECT_EQ(text::cut("a\xff"
                      "b",
                      2),
            "a\xff");  // a stray byte is one character
  EXPECT_EQ(text::substr("😀ab", 1, 1), "a");
}

TEST(Text, CaseAndSplitFollowPython) {
  EXPECT_EQ(text::lower("ÉCOLE"), "école");
  EXPECT_EQ(text::upper("straße"), "STRASSE");
  EXPECT_EQ(text::capitalize("hELLO wORLD"), "Hello world");
  // A word starts after any non-letter, the apostrophe included, as Python's str.title does.
  EXPECT_EQ(text::title("they're bill's friends"), "They'Re Bill'S Friends");
  EXPECT_EQ(text::split("  a  b\u00a0c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(text::split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  for (const char* s : {"", "   ", "  a  b\u00a0c ", "\u3000x\ty\n", "\xff \xfe", "é  ü"})
    EXPECT_EQ(text::squeeze_spaces(s), text::join(text::split(s), " ")) << s;
  // The number is a limit on cuts: one cut leaves "b c" whole, and rsplit below makes its one cut
  // from the right.
  EXPECT_EQ(text::split("a b c", 1), (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(text::rsplit("a.b.c", ".", 1), (std::vector<std::string>{"a.b", "c"}));
  EXPECT_EQ(text::splitlines("a\r\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(text::replace("aaa", "a", "b", 2), "bba");
  // Quotes become decimal references here, while escape_html_std names the double quote and writes
  // the single one in hex. The latter also escapes the ampersand of an entity already in the text.
  EXPECT_EQ(text::escape_html("<a href=\"x\">'&'</a>"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(text::escape_html_std("<a href=\"x\">'&amp;'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;amp;&#x27;&lt;/a&gt;");
  // Each character escaped wherever it falls among plain ones (they are
  // passed over eight at a time).
  for (char c : {'&', '<', '>', '"', '\''})
    for (size_t at = 0; at < 20; ++at) {
      // Twenty characters are two runs of eight and a rest of four, so the escaped ones fall in
      // every place of a run and in the tail. The two never coincide, as at + (19 - at) is odd.
      std::string s(20, 'a');
      s[at] = c;
      s[19 - at] = c;
      std::string want;
      for (char x : s) want += x == 'a' ? std::string("a") : text::escape_html(std::string(1, x));
      ASSERT_EQ(text::escape_html(s), want) << s;
    }
}

TEST(Text, FillAndPercentEncoding) {
  EXPECT_EQ(text::fill("{} of {}", {"1", "{}"}), "1 of {}");  // a value's own "{}" stays
  EXPECT_EQ(text::fill("{} and {}", {"x"}), "x and {}");
  EXPECT_EQ(text::url_quote("a b/\xc3\xbc~-._"), "a%20b%2F%C3%BC~-._");
  EXPECT_EQ(text::url_quote("a b/:", "/"), "a%20b/%3A");
  EXPECT_EQ(text::url_quote_plus("a b&c=d/"), "a+b%26c%3Dd%2F");
  EXPECT_EQ(text::url_unquote("a%20b+c%zz%4"), "a b+c%zz%4");  // bad escapes stay as written
  EXPECT_EQ(text::url_unquote("a+b%2B", true), "a b+");
}

// RFC 4648's test vectors, and where the three codecs differ.
TEST(Encoding, Base64AndBase32) {
  namespace crypto = kr::crypto;
  // Lengths 0 to 6 reach each amount of padding: base64 works in groups of three bytes, base32 in
  // groups of five, and "foobar" starts a second base32 group.
  const char* plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  const char* b64[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  const char* b32[] = {"", "MY======", "MZXQ====", "MZXW6===", "MZXW6YQ=", "MZXW6YTB", "MZXW6YTBOI======"};
  for (size_t i = 0; i < std::size(plain); ++i) {
    EXPECT_EQ(crypto::b64encode(plain[i]), b64[i]);
    EXPECT_EQ(crypto::b64url_encode(plain[i], true), b64[i]);
    EXPECT_EQ(crypto::b64decode_lenient(b64[i]), plain[i]);
    EXPECT_EQ(crypto::b64url_decode(b64[i]), plain[i]);
    EXPECT_EQ(crypto::b32encode(plain[i]), b32[i]);
    EXPECT_EQ(crypto::b32decode(b32[i]), plain[i]);
  }
  // The two base64 alphabets, with and without padding.
  EXPECT_EQ(crypto::b64encode("\xfb\xff"), "+/8=");
  // The bits of FB FF split into 62, 63 and 60. The first two are the values whose characters
  // differ between the alphabets, + and / against - and _; padding is left off unless asked for.
  EXPECT_EQ(crypto::b64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(crypto::b64url_decode("-_8"), "\xfb\xff");
  EXPECT_EQ(crypto::b64url_decode("+/8="), std::nullopt);
  // Five characters leave one over after a group of four, and its six bits can't make a byte.
  EXPECT_EQ(crypto::b64url_decode("Zm9vY"), std::nullopt);
  EXPECT_EQ(crypto::b64decode_lenient("Zm9v\n*YmFy"), "foobar");
  EXPECT_EQ(crypto::b64decode_lenient("Zg==Zm8="), "f");  // padding ends the data
  // Characters outside the alphabet are skipped, but missing padding is not forgiven.
  EXPECT_EQ(crypto::b64decode_lenient("Zm9"), std::nullopt);
  // Base32 is read padded and upper-case only.
  for (const char* bad : {"MZXW6", "MZXW6Y==", "mzxw6===", "MZXW1==="})
    EXPECT_EQ(crypto::b32decode(bad), std::nullopt) << bad;
}

TEST(Clock, IsoDatesInEveryCalendarAndWeekForm) {
  // 1 January 2026 is a Thursday, so week 1 begins on Monday 2025-12-29 and week 2 on 2026-01-05.
  // Without a day digit the Monday is meant; -3 is that week's Wednesday.
  const std::vector<std::pair<std::string, std::string>> days{
      {"2026-01-05", "2026-01-05"}, {"20260105", "2026-01-05"},   {"2024-02-29", "2024-02-29"},
      {"2026-W02", "2026-01-05"},   {"2026W02", "2026-01-05"},    {"2026-W02-3", "2026-01-07"},
      {"2026W023", "2026-01-07"},   {"2026-W01-1", "2025-12-29"},  // week 1 holds the first Thursday
      {"2020-W53-7", "2021-01-03"}, {"2026-W53", "2026-12-28"},    // years of 53 weeks
  };
  for (const auto& [text, day] : days) {
    auto got = kr::clock::read_iso_date(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(kr::clock::iso(*got), day) << text;
  }
  // Hyphens go everywhere or nowhere: 2026-0105 and 2026W02-3 mix the two forms. 2025 has no week
  // 53, and the date with U+0662 looks numeric but is not ASCII.
  for (const char* bad :
       {"2026-13-01", "2023-02-29", "2026-0105", "202601-05", "2026-1-05", "2026-W54", "2025-W53", "2026-W02-8",
        "2026-W2", "2026W02-3", "2026-W023", "0000-01-01", "2026-01-05T10:00", "\u0662026-01-05", "", "2026"})
    EXPECT_FALSE(kr::clock::read_iso_date(bad)) << bad;
}

TEST(Clock, DaysAndPinnedTime) {
  using kr::clock::Day;
  EXPECT_EQ(kr::clock::iso(kr::clock::civil_from_days(kr::clock::days_from_civil({2024, 2, 29}) + 1)), "2024-03-01");
  EXPECT_FALSE(kr::clock::parse_day("2023-02-29"));
  EXPECT_FALSE(kr::clock::parse_day("2023-2-01"));
  EXPECT_TRUE(kr::clock::parse_day("2024-02-29"));
  EXPECT_TRUE(kr::clock::iso_day_shape("2023-02-30"));  // the shape only; parse_day refuses the day
  for (const char* off : {"2023-2-01", "2023-02-011", "2023/02/01", "２０２３-02-01", ""})
    EXPECT_FALSE(kr::clock::iso_day_shape(off)) << off;
  // Counted from Monday as 0.
  EXPECT_EQ(kr::clock::weekday({2026, 12, 17}), 3);  // a Thursday
  // 2026-12-17 11:38:59 UTC is 06:38:59 in New York (the tests' zone).
  kr::clock::Pin pin(std::chrono::system_clock::from_time_t(1797507539));
  EXPECT_EQ(kr::clock::now_iso(), "2026-12-17T06:38:59");
  EXPECT_EQ(kr::clock::today(), "2026-12-17");
  EXPECT_EQ(kr::clock::now_utc_iso(), "2026-12-17T11:38:59") << "the pinned moment, not the local reading";
  // 23:30 local on 31 December is already the new year in UTC.
  kr::clock::Pin late(std::chrono::system_clock::from_time_t(1798777800));
  EXPECT_EQ(kr::clock::now_iso(), "2026-12-31T23:30:00");
  EXPECT_EQ(kr::clock::now_utc_iso(), "2027-01-01T04:30:00");
}

TEST(Text, LettersAndAlphanumericsOfAnyScript) {
  struct Case {
    char32_t c;
    // A letter is also alphanumeric, while digits and letter-like numerals are alphanumeric only.
    // A combining accent is neither, even though it is drawn on a letter.
    bool letter, alnum;
  } cases[] = {
      {U'a', true, true},        {U'Z', true, true},       {U'\u00e9', true, true},  // é
      {U'\u4e2d', true, true},                                                       // a CJK ideograph (Lo)
      {U'\u02b0', true, true},                                                       // a modifier letter (Lm)
      {U'7', false, true},       {U'\u0663', false, true},                           // Arabic-Indic three
      {U'\u216b', false, true},                                                      // Roman numeral twelve (Nl)
      {U'_', false, false},      {U' ', false, false},     {U'-', false, false},
      {U'\u0301', false, false},  // a combining accent
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kr::text::is_letter(c.c), c.letter) << static_cast<uint32_t>(c.c);
    EXPECT_EQ(kr::text::is_alnum(c.c), c.alnum) << static_cast<uint32_t>(c.c);
  }
}

// An underscore may stand singly between two digits, not at an end or doubled. Numbers past 64
// bits are clamped to the nearest limit, unlike parse_int, which refuses them.
TEST(Number, WholeAsPythonIntReadsIt) {
  struct Case {
    const char* in;
    std::optional<int64_t> out;
  } cases[] = {
      {" 4_0 ", 40},
      {"\u0663", 3},
      {"\u0663_\u0663", 33},
      {"-0", 0},
      {"+7", 7},
      {"-3", -3},
      {"4__0", {}},
      {"_4", {}},
      {"4_", {}},
      {"", {}},
      {" ", {}},
      {"1.0", {}},
      {"1e2", {}},
      {"0x10", {}},
      {"+-1", {}},
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(num::parse_whole(c.in), c.out) << c.in;
}

// The forms and answers checked against python3's date.fromisoformat.
TEST(Clock, IsoDatesInEveryTypedForm) {
  // The calendar's edges: 9999-W52-5 is the last day of year 9999, so the day after it, -6, is
  // refused. 2026W115 reads as week 11, day 5, which is Friday 13 March.
  struct Case {
    const char* in;
    const char* day;  // "" for none
  } cases[] = {
      {"2026-03-20", "2026-03-20"},
      {"20260320", "2026-03-20"},
      {"2026-W12", "2026-03-16"},
      {"2026W115", "2026-03-13"},
      {"2026-W01-1", "2025-12-29"},
      {"2026W01", "2025-12-29"},
      {"2026-W53", "2026-12-28"},
      {"2020-W53-7", "2021-01-03"},
      {"0001-W01-1", "0001-01-01"},
      {"20240229", "2024-02-29"},
      {"9999-W52-5", "9999-12-31"},
      {"2026-02-29", ""},
      {"2025-W53", ""},
      {"2026-W00", ""},
      {"2026-W01-8", ""},
      {"2026-W1", ""},
      {"2026-1231", ""},
      {"202612-31", ""},
      {"2026W53-1", ""},
      {"2026-W531", ""},
      {"9999-W52-6", ""},
      {" 2026-03-20", ""},
      {"0000-01-01", ""},
      {"2026-3-20", ""},
  };
  for (const auto& c : cases) {
    const auto got = kr::clock::read_iso_date(c.in);
    EXPECT_EQ(got ? kr::clock::iso(*got) : "", c.day) << c.in;
  }
}

TEST(IsoMoments, DateTimesReadWithOrWithoutAnOffset) {
  struct Case {
    const char* in;
    double unix;  // under the tests' pinned New York zone for local times; -1: refused
  };
  // Without an offset the time is local: New York in March is five hours behind UTC, so 07:00
  // equals 12:00+00:00. In July the gap is four hours, making 08:00 noon in UTC. An offset is
  // subtracted, so 12:00:00.5-01:30 is 13:30:00.5 UTC. An offset needs its minutes, with a colon
  // before them.
  const std::vector<Case> cases = {
      {"2026-03-05", 1772686800},
      {"2026-03-05T07:00", 1772712000},
      {"2026-03-05 07:00:00", 1772712000},
      {"2026-03-05T12:00:00+00:00", 1772712000},
      {"2026-03-05T12:00:00.250000+00:00", 1772712000.25},
      {"2026-03-05T12:00:00.5-01:30", 1772717400.5},
      {"2026-03-05T12:00:00+01:00:30", 1772708370},
      {"2026-07-01T08:00:00", 1782907200},  // daylight saving time
      {"2026-03-05T12", 1772730000},
      {"2026-03-05T24:00:00", -1},
      {"2026-03-05T12:60", -1},
      {"2026-03-05T12:00:00+0100", -1},
      {"2026-03-05T12:00:00+01", -1},
      {"2026-03-05T12:00:00.", -1},
      {"2026-03-05T12:00:00Z", -1},  // callers that take Z say so first
      {"2026-02-30T12:00:00", -1},
      {"2026-03-05x12:00", -1},
      {" 2026-03-05", -1},
  };
  for (const auto& c : cases) {
    const auto m = kr::clock::read_iso_moment(c.in);
    // -1 can stand for refusal since no accepted moment in the table has that value. Exact
    // comparison works because .25 and .5 have exact binary forms.
    EXPECT_EQ(m ? kr::clock::unix_seconds(*m) : -1, c.unix) << c.in;
  }
}

TEST(IsoMoments, LocalDaysCoverTheWholeCalendar) {
  // Second 0 is midnight UTC, still the evening before in New York.
  EXPECT_EQ(kr::clock::iso(*kr::clock::local_day_of(0)), "1969-12-31");
  EXPECT_EQ(kr::clock::iso(*kr::clock::local_day_of(253402300799)), "9999-12-31");
  // -62135596800 is the start of 0001-01-01 in UTC. West of it that moment still falls on the day
  // before, outside the calendar, hence the added day.
  EXPECT_EQ(kr::clock::iso(*kr::clock::local_day_of(-62135596800 + 86400)), "0001-01-01");
  EXPECT_FALSE(kr::clock::local_day_of(253402300799 + 86400));
  EXPECT_FALSE(kr::clock::local_day_of(-62135596800 - 86400 * 2));
}
