// Reading CSV text back: the decoders, the dialect guess and the reader.
#include "sheet/csv_read.h"

#include <gtest/gtest.h>

#include <sstream>

#include "sheet/sheet.h"

namespace sheet = kr::sheet;
using Records = std::vector<std::vector<std::string>>;

namespace {

// Reads until next() returns false. rec is used again for each record, so next() must empty it
// first and out takes copies.
Records read_all(std::string_view text, sheet::Dialect d = {}) {
  sheet::CsvReader r(text, d);
  Records out;
  std::vector<std::string> rec;
  while (r.next(rec)) out.push_back(rec);
  return out;
}

}  // namespace

TEST(CsvDecoders, EachEncoding) {
  // UTF-16 in either byte order, a pair above the BMP included.
  EXPECT_EQ(sheet::decode_utf16(std::string("\xFF\xFE"
                                            "a\0\xE9\0\x3D\xD8\x00\xDE",
                                            10)),
            "a\u00e9\U0001F600");
  EXPECT_EQ(sheet::decode_utf16(std::string("\xFE\xFF\0a", 4)), "a");
  EXPECT_EQ(sheet::decode_utf16(std::string("\xFF\xFE"
                                            "a\0b",
                                            5)),
            std::nullopt)
      << "odd length";
  EXPECT_EQ(sheet::decode_utf16(std::string("\xFF\xFE\x00\xD8"
                                            "a\0",
                                            6)),
            std::nullopt)
      << "lone surrogate";
  EXPECT_EQ(sheet::decode_utf16("ab"), std::nullopt) << "no mark";

  EXPECT_EQ(sheet::decode_utf8_sig("\xEF\xBB\xBFOrder"), "Order");
  // In turn: an overlong "/", a surrogate, a code point above U+10FFFF, and a lead byte with
  // nothing after it.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "caf\xE9"})
    EXPECT_EQ(sheet::decode_utf8_sig(bad), std::nullopt) << bad;

  EXPECT_EQ(sheet::decode_cp1252("caf\xE9 \x80\x96"), "caf\u00e9 \u20ac\u2013");
  // Windows-1252 has no character for these five bytes, and refusing them is what sends
  // decode_text_file() on to ISO-8859-1.
  for (char b : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'})
    EXPECT_EQ(sheet::decode_cp1252(std::string("a") + b), std::nullopt);
  // Each byte becomes the code point of the same number, so this decoding can't fail.
  EXPECT_EQ(sheet::decode_latin1("\x81\xE9"), "\u0081\u00e9");

  // The order of trying.
  EXPECT_EQ(sheet::decode_text_file("\xEF\xBB\xBFx,y"), "x,y");
  EXPECT_EQ(sheet::decode_text_file("Jos\xE9"), "Jos\u00e9") << "Windows-1252";
  EXPECT_EQ(sheet::decode_text_file("Jos\xE9\x81"), "Jos\u00e9\u0081") << "ISO-8859-1 fallback";
  // The byte-order mark settles the encoding, so the odd length isn't followed by a try at another
  // one.
  EXPECT_EQ(sheet::decode_text_file(std::string("\xFF\xFE"
                                                "a",
                                                3)),
            "")
      << "a failed UTF-16 is empty";
}

TEST(CsvReader, RecordsAndQuotes) {
  // All three line endings may be mixed in one text, and the last record needs none.
  EXPECT_EQ(read_all("a,b\r\nc,d\re,f\ng"), (Records{{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g"}}));
  EXPECT_EQ(read_all("a\n\n\nb\n"), (Records{{"a"}, {}, {}, {"b"}})) << "an empty line is an empty record";
  EXPECT_EQ(read_all("\"x,\ny\",\"say \"\"hi\"\"\"\n,\n"), (Records{{"x,\ny", "say \"hi\""}, {"", ""}}));
  EXPECT_EQ(read_all("\"open,b"), (Records{{"open,b"}})) << "a quote left open closes at the end";
  // A quote inside an unquoted field is an ordinary character; text after a closing quote joins
  // the field, so "c"d gives cd.
  EXPECT_EQ(read_all("a\"b,\"c\"d"), (Records{{"a\"b", "cd"}}));
  EXPECT_EQ(read_all(""), Records{});

  // This dialect drops the space after a delimiter: " b" is read as "b".
  sheet::Dialect semi{';', '"', true, true};
  EXPECT_EQ(read_all("a; b;c", semi), (Records{{"a", "b", "c"}}));

  // The limit is inclusive: a field of exactly FIELD_LIMIT characters is still read.
  EXPECT_THROW(read_all(std::string(sheet::FIELD_LIMIT + 1, 'x')), sheet::CsvError);
  EXPECT_NO_THROW(read_all(std::string(sheet::FIELD_LIMIT, 'x')));
}

TEST(CsvSniff, Delimiters) {
  struct {
    const char* sample;
    std::optional<char> delimiter;
  } cases[] = {
      {"a,b,c\n1,2,3\n4,5,6\n", ','},
      {"a;b;c\n1;2;3\n", ';'},
      {"a\tb\tc\n1\t2\t3\n", '\t'},
      {"\n\n\na;b\n1;2\n", ';'},                        // blank lines above
      {"name;note\nAnn;\"x, y\"\nBo;\"z, w\"\n", ';'},  // quoted fields decide
      {"a,b;c\n1,2;3\n", ','},                          // a tie goes to the comma
      {"a\tb;c\n1\t2;3\n", '\t'},                       // then to tab
      {"Tracking\n1Z999\n9400\n", std::nullopt},        // one column
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = sheet::sniff(c.sample);
    // Stays empty when sniff() finds no dialect, so "no guess" can be compared like any other
    // answer.
    std::optional<char> got;
    if (d) got = d->delimiter;
    EXPECT_EQ(got, c.delimiter) << c.sample;
  }
  // A space must follow every delimiter: in the second sample only one of the two has it, so the
  // spaces are kept as data.
  EXPECT_TRUE(sheet::sniff("a; b; c\n1; 2; 3\n")->skipinitialspace);
  EXPECT_FALSE(sheet::sniff("a;b; c\n1;2; 3\n")->skipinitialspace);
  // The second argument names the delimiters to consider; the quote character is worked out from
  // the sample.
  EXPECT_EQ(sheet::sniff("a|'b'|c\n1|'x'|2\n", "|")->quotechar, '\'');
}

TEST(CsvReader, ReadsWhatTheWriterWrites) {
  std::ostringstream out;
  sheet::CsvWriter w(out);
  // Numbers and empty cells come back as text, since CSV carries no types: 5 as "5" and the empty
  // cell as "".
  const std::vector<sheet::Cell> row{std::string("a,b"), std::string("say \"hi\""), std::string("two\nlines"),
                                     int64_t{5}, std::monostate{}};
  w.writerow(row);
  // A lone empty field must not be written as a bare empty line, which the reader would return as
  // a record without fields.
  w.writerow({std::string("")});
  EXPECT_EQ(read_all(out.str()), (Records{{"a,b", "say \"hi\"", "two\nlines", "5", ""}, {""}}));
}
