// What the exports print the same way every time: the research-use notice,
// the looks of header and title cells, the number formats, and the format a
// column gets from its name.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kr::exporter {

// The line every export carries. Its dash is an em dash.
inline constexpr std::string_view RUO_NOTICE =
    "For Research Use Only — Not for human consumption. Records describe compound identity, strength, purity and "
    "storage only.";

// A cell fill and a font as plain values; a workbook writer turns them into
// its own formats. An empty colour or a size of 0 leaves the workbook's
// default.
struct Fill {
  std::string_view pattern;
  std::string_view colour;  // RGB, six hex digits
};
struct Font {
  bool bold = false;
  std::string_view colour;
  double size = 0;
};
inline constexpr Fill HEAD_FILL{"solid", "1F3A5F"};
inline constexpr Font HEAD_FONT{true, "FFFFFF", 0};
inline constexpr Font TITLE_FONT{true, "", 13};

// Spreadsheet number-format codes.
inline constexpr std::string_view MONEY = "#,##0.00";
inline constexpr std::string_view PCT = "0.0%";
// A figure that already counts from 0 to 100: the sign is quoted, so the
// spreadsheet shows 99.5 as 99.50% without multiplying it.
inline constexpr std::string_view PCT_0_100 = "0.00\"%\"";

// Lower-case column-name hints: the first two match whole names, the money
// hints anywhere in a name.
inline constexpr std::array<std::string_view, 2> PCT_HINTS{"margin_pct", "sell_through_pct"};
inline constexpr std::array<std::string_view, 1> PCT_0_100_HINTS{"purity_pct"};
inline constexpr std::array<std::string_view, 16> MONEY_HINTS{
    "price",  "cost", "value",   "revenue",  "profit",   "subtotal", "total", "spend",
    "amount", "paid", "balance", "discount", "shipping", "tax",      "fee",   "gross"};

// The number format of a column, by its name in any case: a whole-name
// percentage first, then money when a money hint occurs anywhere in the name
// and the name holds no "pct" and no "count" outside "discount"; none
// leaves the general format.
std::optional<std::string_view> _fmt_for(std::string_view col);

}  // namespace kr::exporter
