// Formula-safe cells and the CSV writer.
#include <gtest/gtest.h>

#include <sstream>

#include "core/clock.h"
#include "sheet/sheet.h"

namespace sheet = kr::sheet;

// A leading =, @, tab or carriage return gets an apostrophe in front. A leading + or - gets one
// unless the rest reads as a plain number or a phone number, so "-5.25" and "+1 (555) 010-0000"
// pass while "-1,000" and "-1e5" are guarded. A space or newline before the = leaves the text as
// it is.
TEST(Csv, FormulaSafeCells) {
  struct {
    const char* in;
    bool guarded;
  } cases[] = {
      {"=SUM(A1:A9)", true},
      {"@home", true},
      {"\tx", true},
      {"\rx", true},
      {"-abc", true},
      {"+1 555 0100 x2", true},
      {"-$5.00", true},
      {"-1,000", true},
      {"-1e5", true},
      {"-5", false},
      {"-5.25", false},
      {"+5", false},
      {"+1 (555) 010-0000", false},
      {"-", false},
      {"+", false},
      {"(555) 010-0000", false},
      {" =1", false},
      {"", false},
      {"\n=1", false},
      {"-5\n", false},
  };
  for (const auto& c : cases) {
    std::string want = c.guarded ? std::string("'") + c.in : c.in;
    EXPECT_EQ(sheet::sheet_safe(std::string_view(c.in)), want) << c.in;
  }
  // Non-text cells are never touched.
  EXPECT_EQ(std::get<int64_t>(sheet::sheet_safe(sheet::Cell{int64_t{-5}})), -5);
}

// Rows pass through SafeCsv into CsvWriter and on to the stream, so the one comparison covers
// guarding, quoting, the text of each cell type and the CRLF row ends together.
TEST(Csv, FileThroughTheWrapperIsByteExact) {
  std::ostringstream out;
  sheet::CsvWriter w(out);
  sheet::SafeCsv safe(w);
  safe.writerow({std::string("=SUM(A1:A9)"), std::string("@home"), std::string("-abc"), std::string("-5.25")});
  safe.writerow({std::string("+1 (555) 010-0000"), std::string("+1 555 0100 x2"), int64_t{-5}, 5.0});
  safe.writerow({std::string("a,b"), std::string("say \"hi\""), std::monostate{}, kr::clock::Day{2024, 3, 15}});
  // A lone empty text is written as a quoted pair, unlike the monostate in the row above, which
  // leaves nothing between its commas.
  safe.writerow({std::string("")});
  safe.writerow({sheet::DateTime{{2024, 3, 15}, 10, 0, 0}, true});
  EXPECT_EQ(out.str(),
            "'=SUM(A1:A9),'@home,'-abc,-5.25\r\n"
            "+1 (555) 010-0000,'+1 555 0100 x2,-5,5.0\r\n"
            "\"a,b\",\"say \"\"hi\"\"\",,2024-03-15\r\n"
            "\"\"\r\n"
            "2024-03-15 10:00:00,True\r\n");
}
