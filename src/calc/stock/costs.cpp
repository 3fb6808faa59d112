/*
 * Reads uploaded sheets into one map of suggested costs, then folds that map into the prices
 * already held. Reading looks for a header row near the top of each sheet, fixes the columns from
 * it and takes the rows below; the result map is shared by the sheets, so a later sheet competes
 * with an earlier one by date. Both steps compare ISO dates as text, where a blank sorts before a
 * day.
 */
#include "calc/stock/costs.h"

#include <array>
#include <functional>

#include "calc/base/base.h"
#include "calc/base/values.h"
#include "calc/money/money.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::calc {

namespace {

const std::vector<std::string_view> COST_SKU{"my sku", "sku", "product sku", "item sku"};
// The order is the preference: find_column tries names in turn across the whole header, so a
// per-vial name beats a plain "price" standing further left.
const std::vector<std::string_view> COST_PRICE{
    "price per vial",        "cost per vial",  "vial cost",     "price/vial", "latest price/vial",
    "latest price per vial", "price per unit", "cost per unit", "price/unit", "latest price/unit",
    "latest price per unit", "unit cost",      "unit price",    "price",      "cost"};
const std::vector<std::string_view> NOT_PER_VIAL{"kit", "box", "pack", "case", "total", "line", "amount", "subtotal"};
const std::vector<std::string_view> COST_DATE{"date", "latest purchase date", "purchase date", "order date", "bought"};

std::string header_form(const sheet::Cell& c) {
  std::string t = text::lower(text::strip(sheet::cell_text(c)));
  for (auto& ch : t)
    if (ch == '_') ch = ' ';
  return text::squeeze_spaces(t);
}

// Compares whole words, with brackets turned into spaces first, so "price (kit)" is passed over
// although "price" would match it as a prefix.
bool avoided(const std::string& cell, const std::vector<std::string_view>& avoid) {
  if (avoid.empty()) return false;
  std::string t = cell;
  for (auto& ch : t)
    if (ch == '(' || ch == ')') ch = ' ';
  for (const auto& w : text::split(t))
    for (auto a : avoid)
      if (w == a) return true;
  return false;
}

// The column of the first name found: every exact match of every name
// before any "name " prefix match; cells holding an avoided word are passed over.
int find_column(const std::vector<std::string>& header, const std::vector<std::string_view>& names,
                const std::vector<std::string_view>& avoid) {
  for (int pass = 0; pass < 2; ++pass)
    for (auto name : names)
      for (size_t i = 0; i < header.size(); ++i) {
        if (avoided(header[i], avoid)) continue;
        // The added space keeps the prefix on a word boundary: "cost" matches "cost usd" but not
        // "costing".
        bool hit = pass == 0 ? header[i] == name : text::starts_with(header[i], std::string(name) + " ");
        if (hit) return static_cast<int>(i);
      }
  return -1;
}

}  // namespace

std::string cost_key(std::string_view sku) { return text::lower(sku); }

Value read_cost_list(const std::vector<Sheet>& rows_by_sheet) {
  Map result;
  for (const auto& sheet : rows_by_sheet) {
    int sku_col = -1, price_col = -1, date_col = -1;
    size_t header_row = 0;
    bool found = false;
    // A row counts as the header only when it has both a SKU and a price column, so title lines
    // above it are passed by. A sheet without such a row in its first 15 gives nothing.
    for (size_t r = 0; r < sheet.size() && r < 15 && !found; ++r) {
      std::vector<std::string> header;
      for (const auto& c : sheet[r]) header.push_back(header_form(c));
      sku_col = find_column(header, COST_SKU, {});
      price_col = find_column(header, COST_PRICE, NOT_PER_VIAL);
      if (sku_col >= 0 && price_col >= 0) {
        date_col = find_column(header, COST_DATE, {});
        header_row = r;
        found = true;
      }
    }
    if (!found) continue;
    for (size_t r = header_row + 1; r < sheet.size(); ++r) {
      const auto& row = sheet[r];
      // Rows may be shorter than the header; this check is what makes indexing both columns below
      // valid. The date column is optional and checked separately.
      if (row.size() <= static_cast<size_t>(std::max(sku_col, price_col))) continue;
      std::string sku = text::strip(sheet::cell_text(row[sku_col]));
      std::string price_text = sheet::cell_text(row[price_col]);
      price_text = text::strip(text::replace(text::replace(price_text, "$", ""), ",", ""));
      // The mark is noted before it is stripped: "$1,250.50*" becomes "1250.50*", sets unsure, and
      // then parses as 1250.50.
      bool unsure = text::ends_with(price_text, "*") || text::ends_with(price_text, "?");
      auto price = num::parse_number(text::strip(text::rstrip(price_text, "*?")));
      if (!price) continue;
      // Rounding comes before the test for zero, so a price such as 0.00004 becomes 0 and the row
      // is dropped.
      double p = num::round(*price, 4);
      if (sku.empty() || p <= 0) continue;
      std::string date;
      if (date_col >= 0 && static_cast<size_t>(date_col) < row.size()) {
        const sheet::Cell& dc = row[date_col];
        if (auto* d = std::get_if<clock::Day>(&dc))
          date = clock::iso(*d);
        else if (auto* dt = std::get_if<sheet::DateTime>(&dc))
          date = clock::iso(dt->day);
        else
          date = parse_date(sheet::cell_text(dc)).value_or("");
      }
      std::string key = cost_key(sku);
      const Value* kept = result.find(key);
      // Only a strictly earlier date loses. On equal dates, or when both are blank, the later row
      // replaces the kept one; an undated row cannot replace a dated one.
      if (kept && date < kept->get("date").str()) continue;
      result.set(
          key, Value(Map{{"price", Value(p)}, {"date", Value(date)}, {"sku", Value(sku)}, {"unsure", Value(unsure)}}));
    }
  }
  return Value(std::move(result));
}

Value merge_cost_lists(const Value& prices, const Value& new_list, const std::string& name) {
  Map merged;
  if (prices.is_map()) {
    for (const auto& [k, v] : prices.as_map()) {
      List entry;
      if (v.is_list()) entry = List(std::vector<Value>(v.as_list().begin(), v.as_list().end()));
      // Brings each kept entry to exactly five values, so reading the date at index 1 below is
      // valid even for a short entry or one that was not a list.
      entry.resize(5);
      merged.set(k, Value(std::move(entry)));
    }
  }
  if (new_list.is_map()) {
    for (const auto& [k, v] : new_list.as_map()) {
      std::string new_date = text_or(v.get("date"));
      const Value* kept = merged.find(k);
      // An undated kept entry gives way to any new one, and equal dates favour the new list. A new
      // entry without a date loses to a dated one.
      bool take = !kept || is_blank(kept->at(1)) || new_date >= text_or(kept->at(1));
      if (!take) continue;
      merged.set(
          k, Value(List{v.get("price"), v.get("date"), v.get("sku"), Value(v.get("unsure").truthy()), Value(name)}));
    }
  }
  return Value(std::move(merged));
}

}  // namespace kr::calc
