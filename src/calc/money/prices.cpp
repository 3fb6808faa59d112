/*
 * Prices products by the vial or by the kit, from a price list or the catalog, and decides when a
 * line counts as kits. One query and one pricing rule serve both the single-SKU lookup and the
 * whole-list map, and the price map and SKU set are built on that map. Kit lines take a second
 * path that starts from the product's kit price and brings it down to one vial, returning to the
 * first path when there is no kit price.
 */
#include "calc/money/prices.h"

#include <cmath>

#include "calc/money/money.h"
#include "core/num.h"
#include "core/text.h"
#include "wording/wording.h"

namespace kr::calc {

namespace {

// Keeps "no price" apart from a price of 0: blank or unreadable gives none, while a stored 0 stays
// 0.
std::optional<double> opt_num(const Value& v) {
  if (is_blank(v)) return std::nullopt;
  if (v.is_number()) return v.as_real();
  return num::parse_number(v.str());
}

int64_t kit_size_of(const Value& v) {
  double n = num_or(v, 0.0);
  int64_t whole = static_cast<int64_t>(n);
  // The fraction is cut before this test, so 0.5 counts as unset just as 0 does.
  return whole == 0 ? VIALS_PER_KIT : whole;
}

// The number goes in first, leaving only the ending for text::fill. A format without {:g} ignores
// n, which lets kits_text add a bare "vial" or "vials".
std::string fill_g(const std::string& fmt, double n, const std::string& ending) {
  std::string out = fmt;
  size_t a = out.find("{:g}");
  if (a != std::string::npos) out.replace(a, 4, fmt_g(n));
  return text::fill(out, {ending});
}

}  // namespace

const SqlFragment& LIST_PRICE_SQL() {
  // The inner join gives no rows for an unknown list. The left join keeps products without a set
  // price, so the list's percentage can still reach them.
  static const SqlFragment sql =
      "SELECT p.sku AS sku, p.retail_price AS retail_price, p.product_type AS product_type, "
      "pl.percent_off AS percent_off, i.price AS price FROM products p JOIN price_lists pl ON pl.id = ? "
      "LEFT JOIN price_list_items i ON i.price_list_id = pl.id AND i.sku = p.sku";
  return sql;
}

std::optional<double> _list_price_of(const std::optional<db::Row>& row) {
  if (!row) return std::nullopt;
  if (text_or(row->get("product_type")) == TESTING) return std::nullopt;
  // A set price beats the percentage, and a set price of 0 counts too, because the optional is
  // tested and not the number.
  if (auto own = opt_num(row->get("price"))) return own;
  auto pct = opt_num(row->get("percent_off"));
  auto retail = opt_num(row->get("retail_price"));
  // Retail 40 at 15 percent off gives 34.00. A percentage of 0 gives none instead of retail, which
  // keeps the SKU out of listed_skus.
  if (pct && *pct != 0 && retail) return num::round(*retail * (1 - *pct / 100), 2);
  return std::nullopt;
}

std::optional<double> list_price(db::Connection& conn, const Value& price_list_id, const Value& sku) {
  if (is_blank(price_list_id) || is_blank(sku)) return std::nullopt;
  return _list_price_of(conn.execute(LIST_PRICE_SQL().text() + " WHERE p.sku = ?", {price_list_id, sku}).fetchone());
}

std::map<std::string, double> list_prices(db::Connection& conn, const Value& price_list_id) {
  std::map<std::string, double> out;
  if (is_blank(price_list_id)) return out;
  for (const auto& row : conn.execute(LIST_PRICE_SQL().str(), {price_list_id}))
    if (auto p = _list_price_of(row)) out[row["sku"].str()] = *p;
  return out;
}

std::map<std::string, Value> price_map(db::Connection& conn, const Value& price_list_id) {
  auto listed = list_prices(conn, price_list_id);
  std::map<std::string, Value> out;
  for (const auto& row : conn.execute("SELECT sku, retail_price FROM products")) {
    std::string sku = row[0].str();
    auto it = listed.find(sku);
    out[sku] = it != listed.end() ? Value(it->second) : row[1];
  }
  return out;
}

std::set<std::string> listed_skus(db::Connection& conn, const Value& price_list_id) {
  std::set<std::string> out;
  for (const auto& [sku, price] : list_prices(conn, price_list_id)) out.insert(sku);
  return out;
}

std::string list_summary(db::Connection& conn, const Value& price_list_id) {
  if (is_blank(price_list_id)) return "";
  auto row = conn.execute(
                     "SELECT pl.percent_off, (SELECT COUNT(*) FROM price_list_items i WHERE i.price_list_id = pl.id) "
                     "FROM price_lists pl WHERE pl.id = ?",
                     {price_list_id})
                 .fetchone();
  if (!row) return "";
  std::vector<std::string> parts;
  double pct = num_or((*row)[0], 0.0);
  if (pct != 0) parts.push_back(fmt_g(pct) + "% off retail");
  int64_t count = (*row)[1].as_int();
  if (count != 0) parts.push_back(std::to_string(count) + " set price" + (count == 1 ? "" : "s"));
  if (parts.empty()) return "retail prices (nothing set yet)";
  return text::join(parts, " \xC2\xB7 ");
}

void reprice_order(db::Connection& conn, const Value& order_id, const Value& price_list_id) {
  // Fetched in full first, so no open cursor is reading order_lines while the loop updates it.
  auto lines = conn.execute("SELECT id, sku, kit_size FROM order_lines WHERE order_id = ?", {order_id}).fetchall();
  for (const auto& line : lines) {
    std::optional<int64_t> kit;
    // A size of 0 or null means loose vials. The size only picks the kit path; the price is
    // divided by the product's current size.
    if (num_or(line[2], 0.0) != 0) kit = static_cast<int64_t>(num_or(line[2], 0.0));
    auto price = line_list_price(conn, price_list_id, line[1], kit);
    conn.execute("UPDATE order_lines SET price_list_price = ? WHERE id = ?", {Value(price), line[0]});
  }
}

KitInfo kit_info(db::Connection& conn, const Value& sku) {
  KitInfo none{"vial", VIALS_PER_KIT, Value()};
  if (is_blank(sku)) return none;
  auto row =
      conn.execute("SELECT sell_unit, kit_size, kit_price, product_type FROM products WHERE sku = ?", {sku}).fetchone();
  // An unknown SKU and the testing service read as sold by the vial with no kit price, so kit_for
  // gives no size unless explicit_kit is set.
  if (!row || text_or((*row)[3]) == TESTING) return none;
  std::string sell = text_or((*row)[0]);
  return {sell.empty() ? "vial" : sell, kit_size_of((*row)[1]), (*row)[2]};
}

std::optional<int64_t> kit_for(std::string_view sell, int64_t size, const std::optional<std::string>& unit,
                               bool explicit_kit) {
  std::string u = unit.value_or("");
  if (u == "kit") {
    // A product sold only by the vial turns down a kit unless the caller insists; one sold as
    // "either" accepts it.
    if (explicit_kit || sell != "vial") return size;
    return std::nullopt;
  }
  if (u == "vial") return std::nullopt;
  // With no unit named, only a product sold strictly as kits defaults to kits; an "either" product
  // counts as vials.
  if (sell == "kit") return size;
  return std::nullopt;
}

std::optional<int64_t> line_kit_size(db::Connection& conn, const Value& sku, const std::optional<std::string>& unit,
                                     const std::optional<int64_t>& current) {
  KitInfo info = kit_info(conn, sku);
  // Keeps the line's own size when its product is now sold by the vial; kit_for would answer none
  // and turn the line into loose vials.
  if (current && *current != 0 && unit.value_or("") == "kit" && info.sell == "vial") return current;
  return kit_for(info.sell, info.size, unit);
}

std::pair<double, std::optional<double>> per_vial(double qty, std::optional<double> price, std::optional<double> kit) {
  if (!kit || *kit == 0) return {qty, price};
  std::optional<double> each;
  // Six decimals let the kit price survive the division: 100 for 3 vials is 33.333333 each, which
  // comes back to 100.00, where 33.33 would give 99.99.
  if (price) each = num::round(*price / *kit, 6);
  return {qty * *kit, each};
}

std::optional<double> line_list_price(db::Connection& conn, const Value& price_list_id, const Value& sku,
                                      const std::optional<int64_t>& kit_size) {
  if (!kit_size || *kit_size == 0) return list_price(conn, price_list_id, sku);
  KitInfo info = kit_info(conn, sku);
  auto kit_price = opt_num(info.price);
  if (!kit_price) return list_price(conn, price_list_id, sku);
  double size = static_cast<double>(info.size);
  if (price_list_id.truthy()) {
    auto row = conn.execute(
                       "SELECT pl.percent_off, i.price FROM price_lists pl LEFT JOIN price_list_items i "
                       "ON i.price_list_id = pl.id AND i.sku = ? WHERE pl.id = ?",
                       {sku, price_list_id})
                   .fetchone();
    if (row) {
      // A set item price is already per vial, so it isn't divided by the kit size.
      if (!(*row)[1].is_null()) return num_or((*row)[1], 0.0);
      double pct = num_or((*row)[0], 0.0);
      // The percentage comes off the kit price, not retail: 250 for a kit of 10 at 20 percent off
      // is 200, or 20 a vial.
      if (pct != 0) return num::round(*kit_price * (1 - pct / 100) / size, 6);
    }
  }
  // Reached without a list, with an unknown one, or with one that neither sets a price for the SKU
  // nor takes a percentage off.
  return num::round(*kit_price / size, 6);
}

std::map<std::string, KitOffer> kit_map(db::Connection& conn, const Value& price_list_id) {
  std::map<std::string, KitOffer> out;
  auto rows = conn.execute(
                      "SELECT sku, sell_unit, kit_size, kit_price, retail_price FROM products "
                      "WHERE sell_unit IN ('kit', 'either') AND product_type <> ?",
                      {Value(TESTING)})
                  .fetchall();
  for (const auto& row : rows) {
    int64_t size = kit_size_of(row[2]);
    std::optional<double> price;
    if (price_list_id.truthy()) {
      // Rounding to the cent absorbs the six-decimal step: 33.333333 times 3 is 99.999999 and
      // becomes 100.00.
      if (auto one = line_list_price(conn, price_list_id, row[0], size)) price = num::round(*one * size, 2);
    } else {
      price = opt_num(row[3]);
    }
    // Falls back to retail for the vials in the kit. Without retail the price stays none, but the
    // SKU is still listed.
    if (!price) {
      if (auto retail = opt_num(row[4])) price = num::round(*retail * size, 2);
    }
    out[row[0].str()] = KitOffer{row[1].str(), size, price};
  }
  return out;
}

std::string kits_text(const Value& vials, const Value& kit_size, bool short_form) {
  double v = num_or(vials, 0.0);
  double size = num_or(kit_size, 0.0);
  if (size == 0) return fill_g(wording::say(std::string("{:g} vial{}")), v, v == 1 ? "" : "s");
  // Whole millionths, so 29.9999999 vials in kits of 10 read as 3 kits.
  int64_t micro = std::llround(num::round(v, 6) * 1e6);
  // Both counts are in the same whole units, so quotient and remainder are exact: 25 vials in kits
  // of 10 give 2 kits and 5 left over.
  int64_t per = std::llround(size * 1e6);
  double kits = static_cast<double>(num::floordiv(micro, per));
  double rest = static_cast<double>(num::mod(micro, per)) / 1e6;
  std::string out = fill_g("{:g} kit{}", kits, kits == 1 ? "" : "s");
  if (rest != 0) {
    out += " + " + fmt_g(rest);
    if (!short_form) out += fill_g(wording::say(std::string(" vial{}")), 0, rest == 1 ? "" : "s");
  }
  return out;
}

}  // namespace kr::calc
