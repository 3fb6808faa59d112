// Dates, amounts and ZIP codes as imported files write them.
#include "calc/base/values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace calc = kr::calc;

// Slash dates are read month first, so 13/01/2026 is refused rather than swapped. A time is
// dropped from the result but still checked: 14:05:60 makes the whole text fail. Two-digit years
// turn over between 68 and 69, giving 2068 and 1969.
TEST(ImportedValues, Dates) {
  struct {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"2026-10-23T14:05:00Z", "2026-10-23"},
      {"10/23/2026 2:05 PM", "2026-10-23"},
      {"10/23/2026 14:05", "2026-10-23"},
      {"10/23/2026 14:5", "2026-10-23"},
      {"10/23/2026 2:5 pm", "2026-10-23"},
      {"10/23/2026 14:5:07", "2026-10-23"},
      {"2026-10-23 14:05:00", "2026-10-23"},
      {"2026-10-23 14:05", "2026-10-23"},
      {"Oct 23, 2026", "2026-10-23"},
      {"oct 23, 2026", "2026-10-23"},
      {"OCTOBER 23, 2026", "2026-10-23"},
      {"October 23, 2026", "2026-10-23"},
      {"23-Oct-2026", "2026-10-23"},
      {"2026/10/23", "2026-10-23"},
      {"  2026-1-5 ", "2026-01-05"},
      {"1/5/69", "1969-01-05"},
      {"1/5/68", "2068-01-05"},
      {"1/2/2026  10:00", "2026-01-02"},
      {"1/2/2026\u00a010:00", "2026-01-02"},  // a no-break space is white space
      {"2/29/2028", "2028-02-29"},
      {"23.10.2026", std::nullopt},
      {"10-23-2026", std::nullopt},
      {"Oct 23 2026", std::nullopt},
      {"Sept 5, 2026", std::nullopt},
      {"10/23/026", std::nullopt},
      {"2026-10-23 2:05 PM", std::nullopt},
      {"2/30/2026", std::nullopt},
      {"2/29/2026", std::nullopt},
      {"2026-10-23 14:05:60", std::nullopt},
      {"13/01/2026", std::nullopt},
      {"2026-10-23x", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(calc::parse_date(c.in), c.out) << c.in;
}

// A lone comma followed by three digits groups thousands, so "1,234" is 1234, while a lone dot is
// a decimal point, so "1.234" is cut to 1.23. With both present, as in "1.234,56 EUR", the comma
// is the decimal mark. Results are rounded to the cent, with 0.125 going to the even 0.12, which
// is why exact comparison works here.
TEST(ImportedValues, Money) {
  struct {
    const char* in;
    std::optional<double> out;
  } cases[] = {
      {"$1,234.56", 1234.56},  {"1,234", 1234.0},        {"1.234,56", 1234.56}, {"1.234,56 EUR", 1234.56},
      {"€1.234,56", 1234.56},  {"12,5", 12.5},           {"USD 5,00", 5.0},     {"1,5 kg", 1.5},
      {"-$5.00", -5.0},        {"1.234", 1.23},          {"1,23", 1.23},        {"1.234,56 €", 1.23},
      {"($12.50)", 12.5},      {"12.50-", std::nullopt}, {"\u22125.00", 5.0},   {"12,345,67", std::nullopt},
      {"1.2.3", std::nullopt}, {"n/a", std::nullopt},    {"-", std::nullopt},   {".", std::nullopt},
      {"2.675", 2.67},         {"0.125", 0.12},          {"5.", 5.0},           {".5", 0.5},
      {"", std::nullopt},      {"--5", std::nullopt},    {" 7.10 ", 7.1},
  };
  for (const auto& c : cases) EXPECT_EQ(calc::parse_money(c.in), c.out) << c.in;
}

// Digits are collected from anywhere in the text and the first five kept. Fewer than five come
// back as they are, without padding: "K1A 0B1" gives "101", so a non-empty result is not proof of
// a full ZIP.
TEST(ImportedValues, Zip5) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"12345-6789", "12345"},
      {"12345 6789", "12345"},
      {"123456789", "12345"},
      {"ZIP 90210", "90210"},
      {"2134", "2134"},
      {"K1A 0B1", "101"},
      {"", ""},
      {"n/a", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(calc::_zip5(c.in), c.out) << c.in;
}
