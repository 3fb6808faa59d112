// Store items sold as kits.
#include "woo/kits.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "calc/base/base.h"
#include "calc/reports/books.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "stores/woo.h"
#include "vocab/vocab.h"
#include "woo/items.h"
#include "woo/json.h"

namespace kr::woo {

namespace {

// One line of a kept copy, with the keys it is known by worked out once.
struct KeptLine {
  // The item as stores::item_of reads it from the kept JSON, kept whole because Matches needs all
  // of it, not just the keys.
  stores::StoreItem item;
  std::string key;
  std::string variation;  // "product:<id>", or "" when no variation
};

// What match_sku (without one-order choices or the testing rule) answers
// for a store item, worked out once per call: nothing the walk writes
// changes it.
class Matches {
 public:
  explicit Matches(db::Connection& conn) : conn_(conn) {}
  const std::optional<std::string>& of(const stores::StoreItem& item) {
    // The separator keeps neighbouring fields apart: product 1 with variation 23 and product 12
    // with variation 3 would otherwise share a key. An inherited SKU gets its own entry, as the
    // same item can then match differently.
    std::string key = item.sku + '\x1f' + std::to_string(item.product_id) + '\x1f' + std::to_string(item.variation_id) +
                      '\x1f' + item.name + (item.sku_inherited ? "\x1f1" : "");
    auto it = seen_.find(key);
    // An item without a match is kept too, as none, so it isn't looked up again. Entries of a
    // std::map stay in place when others are added, so a returned reference stays good through
    // later calls.
    if (it == seen_.end()) it = seen_.emplace(std::move(key), match_sku(conn_, item)).first;
    return it->second;
  }

 private:
  db::Connection& conn_;
  std::map<std::string, std::optional<std::string>> seen_;
};

// An order's lines without returned items, as read for converting.
struct LineRow {
  Value id;
  std::string sku;  // lower case
  Value quantity, price_override, price_list_price, kit_size;
};

// Without `sku` it reads the whole order, so that one read can serve several store items. A line
// with even one returned item is left out entirely, not just for the part returned.
std::vector<LineRow> lines_to_convert(db::Connection& conn, const std::string& oid,
                                      const std::optional<std::string>& sku) {
  std::string sql =
      "SELECT id, sku, quantity, price_override, price_list_price, kit_size FROM order_lines ol "
      "WHERE order_id = ? AND NOT EXISTS (SELECT 1 FROM returned_items ri WHERE ri.order_line_id = ol.id)";
  db::Params params{Value(oid)};
  if (sku) {
    sql += " AND sku = ? COLLATE NOCASE";
    params.push_back(Value(*sku));
  }
  std::vector<LineRow> out;
  for (const auto& r : conn.execute(sql + " ORDER BY id", params).fetchall())
    out.push_back({r["id"], text::lower(r["sku"].text_or_empty()), r["quantity"], r["price_override"],
                   r["price_list_price"], r["kit_size"]});
  return out;
}

// Whether order `oid` lies in books closed through `closed`.
bool in_closed_books(db::Connection& conn, const std::string& oid, const std::optional<std::string>& closed) {
  if (!closed) return false;
  const std::string day =
      conn.execute("SELECT order_date FROM orders WHERE order_id = ?", {Value(oid)}).scalar().text_or_empty();
  // Dates are compared as text, and the closing day itself counts as closed. An order without a
  // date, or one not found, counts as open.
  return !day.empty() && day <= *closed;
}

// The lines of `lines` whose SKU is `sku` (lower case) become kits of
// `kit`; each row changed is brought up to date. Lines changed.
int64_t convert(db::Connection& conn, std::vector<LineRow>& lines, const std::string& sku, std::optional<int64_t> kit) {
  // Here the quantity counts vials and the price is for one vial, so the line's total holds. With
  // kit 10, a line of 2 at 50 with no kit size gives has 1, want 10, f 10, and becomes 20 at 5.
  // With no kit it goes back: f is 0.1, giving 2 at 50.
  int64_t count = 0;
  const double want = kit ? static_cast<double>(*kit) : 1.0;
  for (auto& line : lines) {
    if (line.sku != sku) continue;
    const double has = calc::truthy(line.kit_size) ? calc::num_or(line.kit_size, 1.0) : 1.0;
    // A line already at the wanted size is passed over, which makes a second run harmless: without
    // this only lines that differ would still be scaled correctly, but the count would include
    // untouched ones.
    if (has == want) continue;
    const double f = want / has;
    // A blank price stays blank instead of turning into 0, which would read as a price of nothing.
    auto divided = [&](const Value& v) {
      return calc::is_blank(v) ? Value() : Value(num::round(calc::num_or(v) / f, 6));
    };
    // The row in memory changes along with the table, because convert_past_many passes the same
    // rows again for its next store item. A stale kit size there would apply the factor twice.
    line.quantity = Value(num::round(calc::num_or(line.quantity) * f, 6));
    line.price_override = divided(line.price_override);
    line.price_list_price = divided(line.price_list_price);
    line.kit_size = kit ? Value(*kit) : Value();
    conn.execute(
        "UPDATE order_lines SET quantity = ?, price_override = ?, price_list_price = ?, kit_size = ? WHERE id = ?",
        {line.quantity, line.price_override, line.price_list_price, line.kit_size, line.id});
    ++count;
  }
  return count;
}

}  // namespace

int64_t convert_past_many(db::Connection& conn, const ItemSkus& items, ConvertStats* stats) {
  // The store is looked up once for the whole walk.
  auto here = stores::using_store(stores::_sid(conn));
  struct Want {
    std::string key, sku;
    std::optional<int64_t> kit;
  };
  std::vector<Want> wants;
  // Unit and kit size are settled here, once per store item, so the walk over the orders needn't
  // ask for them again.
  for (const auto& [key, sku] : items) wants.push_back({key, sku, item_kit(conn, sku, store_unit(conn, key))});
  const auto closed = calc::books_closed(conn);
  Matches matches(conn);

  const auto records = conn.execute(
                               "SELECT order_id, data FROM woo_orders WHERE store_id = ? AND state = 'imported' "
                               "AND COALESCE(order_id, '') <> '' ORDER BY rowid",
                               {Value(stores::_sid(conn))})
                           .fetchall();
  int64_t count = 0;
  for (const auto& rec : records) {
    auto w = json::parse(rec["data"].text_or_empty());
    if (stats) ++stats->records;
    if (!w) continue;
    std::vector<KeptLine> lines;
    if (const Json& list = field(*w, "line_items"); list.is_array())
      for (const auto& l : list) {
        if (!l.is_object()) continue;
        KeptLine line{stores::item_of(l), "", ""};
        line.key = stores::item_key(line.item);
        // A line answers to two keys, its item key and its variation's own, since a saved match
        // may be under either.
        if (line.item.variation_id != 0) line.variation = "product:" + std::to_string(line.item.variation_id);
        lines.push_back(std::move(line));
      }
    // The store items this order is changed for, in the map's order.
    std::vector<const Want*> changed;
    // Decides from the kept copy alone whether this order can be changed for each item; the
    // order's own lines are read only once some item passes.
    for (const auto& want : wants) {
      std::vector<size_t> mine;
      for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].key == want.key || lines[i].variation == want.key) mine.push_back(i);
      if (mine.size() != 1) continue;
      const std::string& key = lines[mine[0]].key;
      // The line may have been found by its variation while another line bears the same item key,
      // for instance two variations that share a SKU. The order is then left alone for this item.
      if (std::count_if(lines.begin(), lines.end(), [&](const KeptLine& l) { return l.key == key; }) != 1) continue;
      const std::string sku = text::lower(want.sku);
      bool same_product = false;
      // convert picks lines by SKU alone, so a second store line of the same product would be
      // converted along with the intended one. Any other line that matches the same SKU therefore
      // rules the item out.
      for (size_t i = 0; i < lines.size() && !same_product; ++i) {
        if (i == mine[0]) continue;
        const auto& other = matches.of(lines[i].item);
        same_product = other && text::lower(*other) == sku;
      }
      if (!same_product) changed.push_back(&want);
    }
    if (changed.empty()) continue;
    const std::string oid = rec["order_id"].text_or_empty();
    if (in_closed_books(conn, oid, closed)) continue;
    // Read once and shared by all items changed on this order. If two of them name the same SKU,
    // the later one starts from what the earlier one left.
    auto rows = lines_to_convert(conn, oid, std::nullopt);
    for (const Want* want : changed) count += convert(conn, rows, text::lower(want->sku), want->kit);
  }
  return count;
}

// Works on the order's lines without consulting the kept store copy, so the one-line-only checks
// of convert_past_many don't apply: each line of the SKU without returns is converted.
int64_t _convert_lines(db::Connection& conn, const std::string& oid, const std::string& sku,
                       std::optional<int64_t> kit) {
  if (in_closed_books(conn, oid, calc::books_closed(conn))) return 0;
  auto rows = lines_to_convert(conn, oid, sku);
  return convert(conn, rows, text::lower(sku), kit);
}

// Judges the retail price by past sales. With size 10 and a middle sale price of 12, the bar is 12
// * 10 / 2 = 60: a retail price of 100 passes and becomes kit price 100 and retail 10, while one
// of 15 is taken as per vial and left.
std::optional<bool> product_as_kit(db::Connection& conn, const std::string& sku, std::optional<int64_t> kit) {
  const auto p = conn.execute(
                         "SELECT sku, retail_price, kit_price, kit_size, product_type FROM products "
                         "WHERE sku = ? COLLATE NOCASE",
                         {Value(sku)})
                     .fetchone();
  if (!p || (*p)["product_type"].text_or_empty() == vocab::TESTING || !calc::is_blank((*p)["kit_price"])) return false;
  const double retail = calc::num_or((*p)["retail_price"]);
  if (retail == 0) return false;
  const int64_t size =
      kit ? *kit
          : (calc::truthy((*p)["kit_size"]) ? static_cast<int64_t>(std::trunc(calc::num_or((*p)["kit_size"])))
                                            : vocab::VIALS_PER_KIT);
  if (size <= 1) return false;
  // Only prices above zero count, so free lines don't pull the middle down.
  std::vector<double> prices;
  for (const auto& r : conn.execute("SELECT price_override FROM order_lines WHERE sku = ? COLLATE NOCASE "
                                    "AND price_override > 0",
                                    {Value(sku)})
                           .fetchall())
    prices.push_back(calc::num_or(r[0]));
  if (prices.empty()) return std::nullopt;
  std::sort(prices.begin(), prices.end());
  // With an even number of sales this is the upper of the two middle prices: of 4, the third.
  const double middle = prices[prices.size() / 2];
  if (retail < middle * static_cast<double>(size) / 2) return false;

  const double per_vial = num::round(retail / static_cast<double>(size), 6);
  // Has to stay alive until both updates below have run, as the second one touches lines of past
  // orders.
  auto open = db::books_unlocked(conn);
  conn.execute("UPDATE products SET kit_price = ?, kit_size = ?, retail_price = ?, sell_unit = 'kit' WHERE sku = ?",
               {Value(retail), Value(size), Value(per_vial), (*p)["sku"]});
  // Finds lines by the old retail price, held in `retail` since before the product was changed.
  // Lines with neither an override nor a price-list price keep theirs.
  conn.execute(
      "UPDATE order_lines SET retail_at_sale = ? WHERE sku = ? COLLATE NOCASE AND retail_at_sale = ? "
      "AND (COALESCE(price_override, '') <> '' OR COALESCE(price_list_price, '') <> '')",
      {Value(per_vial), (*p)["sku"], Value(retail)});
  return true;
}

// The flag is set even when some products gave none for want of sales, so those aren't tried again
// here. Only a true answer is counted, and one commit covers the changes and the flag.
int64_t fix_kit_prices(db::Connection& conn) {
  if (!db::get_meta(conn, "woo_kit_prices_fixed").is_none()) return 0;
  int64_t count = 0;
  for (const auto& r :
       conn.execute("SELECT DISTINCT sku FROM woo_sku_map WHERE unit = 'kit' AND COALESCE(sku, '') <> '' ORDER BY sku")
           .fetchall())
    if (product_as_kit(conn, r[0].str()) == true) ++count;
  db::set_meta(conn, "woo_kit_prices_fixed", Value(clock::now_iso()));
  conn.commit();
  return count;
}

}  // namespace kr::woo
