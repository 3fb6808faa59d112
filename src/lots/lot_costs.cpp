/*
 * Finds vial lots that lack a cost, keeps uploaded price lists as one JSON record in meta, and
 * writes costs to lots. _cost_list_rows turns an uploaded file into plain rows; add_cost_list
 * merges prices into the stored record, which _cost_lists reads back in one shape and
 * cost_page_facts matches to lots by SKU key. Typed costs pass through plan_lot_costs, which
 * compares and writes nothing, so problems are known before write_lot_costs runs. The lot listing
 * and the page's two lot counts share one FROM and WHERE fragment, which keeps them about the same
 * lots.
 */
#include "lots/lot_costs.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <variant>

#include "core/clock.h"
#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/db.h"
#include "exchange/xlsx/xlsx.h"
#include "helpers/helpers.h"
#include "lots/errors.h"
#include "lots/lots.h"
#include "sheet/csv_read.h"

namespace kr::lots {

namespace {

// The lots the page lists and counts: vial products' lots still in use,
// without a sales person's split lots.
const std::string LISTED =
    " FROM lots l JOIN products p ON p.sku = l.sku WHERE l.status NOT IN ('Disposed', 'Recalled') "
    "AND p.product_type = 'Vial'" +
    std::string(_NOT_HELD);
// Starts with AND because it is appended to LISTED, which already holds the WHERE. A cost of 0
// counts as missing, just like an empty one.
const char* NO_COST = " AND (l.vial_cost IS NULL OR l.vial_cost = 0)";
const char* COST_LIST_KEY = "lot_cost_list";
// Worksheets past this number are ignored without an error.
constexpr size_t MAX_SHEETS = 20;

// Gives none both for an empty value and for text that isn't JSON. JSON of another shape still
// comes through, so the caller checks for a map.
Value parsed_meta(db::Connection& conn) {
  Value stored = db::get_meta(conn, COST_LIST_KEY);
  const std::string text = stored.text_or_empty();
  if (text.empty()) return Value();
  auto j = json::loads(text);
  if (!j) return Value();
  return Value::from_json(*j);
}

}  // namespace

List cost_rows(db::Connection& conn, bool show_all) {
  return conn
      .execute(
          "SELECT l.lot_id, l.sku, l.status, l.vials_received, l.vial_cost, l.shipping_and_fees, "
          "p.product_name" +
          LISTED + (show_all ? "" : NO_COST) + " ORDER BY p.product_name COLLATE NOCASE, l.lot_id")
      .fetchall_values();
}

// The older record is converted in memory; it is stored in the new shape when add_cost_list next
// saves.
Map _cost_lists(db::Connection& conn) {
  Value rec = parsed_meta(conn);
  if (!rec.is_map()) return Map{{"lists", Value(List{})}, {"prices", Value(Map{})}};
  const Map& m = rec.as_map();
  Value prices = m.get("prices");
  if (!m.contains("lists") && prices.is_map() && !prices.as_map().empty()) {
    // The record of one list, from before lists could be added together.
    std::string name = m.get("name").text_or_empty();
    if (name.empty()) name = "Cost list";
    Map entries;
    for (const auto& [k, v] : prices.as_map()) {
      if (!v.is_list()) continue;
      const List& e = v.as_list();
      // Older entries are read by position: price, date, SKU, then the unsure mark. A three-item
      // entry therefore gets unsure false, and any other item that is absent becomes none.
      entries.set(k, Value(Map{{"price", e.size() > 0 ? e[0] : Value()},
                               {"date", e.size() > 1 ? e[1] : Value()},
                               {"sku", e.size() > 2 ? e[2] : Value()},
                               {"unsure", Value(e.size() > 3 && e[3].truthy())}}));
    }
    List lists{Value(Map{{"name", Value(name)},
                         {"at", Value(m.get("at").text_or_empty())},
                         {"count", Value(static_cast<int64_t>(prices.as_map().size()))}})};
    // Starting from an empty map sends the old entries through the same merge that add_cost_list
    // uses, so both kinds of record get their prices from one routine.
    return Map{{"lists", Value(std::move(lists))},
               {"prices", calc::merge_cost_lists(Value(Map{}), Value(std::move(entries)), name)}};
  }
  // Each part is checked by itself, so a bad one doesn't lose the other. Callers use as_list and
  // as_map on the result without testing, and rely on this.
  Value lists = m.get("lists");
  return Map{{"lists", lists.is_list() ? lists : Value(List{})}, {"prices", prices.is_map() ? prices : Value(Map{})}};
}

std::vector<calc::Sheet> _cost_list_rows(const std::string& filename, const std::string& bytes) {
  std::vector<calc::Sheet> sheets;
  const std::string lower = text::ascii_lower(filename);
  if (text::ends_with(lower, ".xlsx") || text::ends_with(lower, ".xlsm")) {
    const auto source = xlsx::Source::bytes(bytes);
    // Runs before the workbook is opened, so a file over the limits is refused before its sheets
    // are read.
    xlsx::xlsx_check(source, 8);
    xlsx::Workbook wb(source);
    const size_t n = std::min(wb.sheet_names().size(), MAX_SHEETS);
    for (size_t i = 0; i < n; ++i) {
      calc::Sheet rows;
      wb.each_row(i, xlsx::MAX_COLS, [&](std::vector<sheet::Cell>& cells) {
        // Tested before the row is added: with 20,000 rows held one more still goes in, and with
        // 20,001 held the next row throws.
        if (rows.size() > static_cast<size_t>(xlsx::MAX_ROWS)) throw xlsx::Error("it has more than 20,000 rows");
        // A row keeps its cells up to its last filled one: the columns
        // past it would only hold every row's padding.
        size_t used = cells.size();
        while (used > 0 && std::holds_alternative<std::monostate>(cells[used - 1])) --used;
        // A row with no filled cell is kept as an empty row, and it counts towards the row limit.
        rows.emplace_back(std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.begin() + used));
        return true;
      });
      sheets.push_back(std::move(rows));
    }
    return sheets;
  }
  std::string_view view(bytes);
  // Left in place, the mark would become part of the first field and spoil a match on the first
  // heading.
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  const std::string text = text::valid_utf8_or_replaced(view);
  sheet::CsvReader reader(text);
  calc::Sheet rows;
  std::vector<std::string> fields;
  while (reader.next(fields)) {
    if (rows.size() > static_cast<size_t>(xlsx::MAX_ROWS)) throw LotError("too many rows");
    std::vector<sheet::Cell> row;
    // Fields past the column limit are dropped, whereas too many rows refuse the file.
    const size_t width = std::min(fields.size(), static_cast<size_t>(xlsx::MAX_COLS));
    row.reserve(width);
    for (size_t i = 0; i < width; ++i) row.emplace_back(std::move(fields[i]));
    rows.push_back(std::move(row));
  }
  // Even an empty text file gives one sheet, with no rows in it.
  sheets.push_back(std::move(rows));
  return sheets;
}

Map cost_page_facts(db::Connection& conn, const List& rows) {
  Map lists = _cost_lists(conn);
  // A reference into `lists`, so that map must stay in place while the prices are looked up.
  const Map& prices = lists.get("prices").as_map();
  Map suggest;
  int64_t suggested = 0;
  for (const auto& r : rows) {
    const Value* entry = prices.find(calc::cost_key(r.get("sku").text_or_empty()));
    // Each listed lot gets a key, with none when its SKU has no price, while the counter takes
    // just the priced ones: three lots with two priced give three keys and a count of 2.
    suggest.set(r.get("lot_id").text_or_empty(), entry ? *entry : Value());
    if (entry && !entry->is_none()) ++suggested;
  }
  // An order with an empty status counts as live: without the COALESCE, NULL NOT IN (...) would be
  // NULL and drop its lines. A lot with no live line has no key here.
  Map sales;
  for (const auto& row :
       conn.execute("SELECT ol.lot_id, COUNT(*) AS n FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id "
                    "WHERE ol.lot_id IS NOT NULL AND ol.lot_id != '' AND COALESCE(o.status, '') NOT IN "
                    "('Cancelled', 'Refunded') GROUP BY ol.lot_id")
           .fetchall())
    sales.set(row.get("lot_id").text_or_empty(), row.get("n"));
  Map retail;
  for (const auto& row : conn.execute("SELECT sku, retail_price FROM products").fetchall())
    retail.set(row.get("sku").text_or_empty(), row.get("retail_price"));
  const bool held = !lists.get("lists").as_list().empty();
  // The two lot counts query the database and don't depend on `rows`, so they stay the same
  // whether the page lists all lots or just those without a cost.
  return Map{
      {"suggest", Value(std::move(suggest))},
      {"cost_list", held ? Value(lists) : Value()},
      {"missing", conn.execute("SELECT COUNT(*)" + LISTED + NO_COST).scalar()},
      {"total_lots", conn.execute("SELECT COUNT(*)" + LISTED).scalar()},
      {"sales", Value(std::move(sales))},
      {"zero_lines", conn.execute("SELECT COUNT(*) FROM v_order_line WHERE is_service = 0 AND (unit_cost IS NULL OR "
                                  "unit_cost = 0) AND COALESCE(order_status, '') NOT IN ('Cancelled', 'Refunded')")
                         .scalar()},
      {"n_suggested", Value(suggested)},
      {"retail", Value(std::move(retail))},
  };
}

bool add_cost_list(db::Connection& conn, const std::string& name, const Value& prices) {
  Map held = _cost_lists(conn);
  // Cut before the comparison, so names that agree in their first 80 characters count as the same
  // list.
  const std::string shown = text::cut(name, 80);
  List lists;
  for (const auto& l : held.get("lists").as_list())
    if (!(l.is_map() && l.get("name").text_or_empty() == shown)) lists.push_back(l);
  // Taken from the held record, not from `lists`, which has already lost a list of the same name:
  // uploading the sole list again still returns true.
  const bool had = !held.get("lists").as_list().empty();
  const int64_t count = prices.is_map() ? static_cast<int64_t>(prices.as_map().size()) : 0;
  // The count is the size of this file's prices, before they are merged with the held ones.
  lists.push_back(Value(Map{{"name", Value(shown)}, {"at", Value(clock::today())}, {"count", Value(count)}}));
  Map record{{"lists", Value(std::move(lists))}, {"prices", calc::merge_cost_lists(held.get("prices"), prices, shown)}};
  db::set_meta(conn, COST_LIST_KEY, Value(json::dumps(Value(std::move(record)))));
  return had;
}

// An empty value reads back through parsed_meta as none, which _cost_lists turns into no lists and
// no prices.
void forget_cost_lists(db::Connection& conn) { db::set_meta(conn, COST_LIST_KEY, Value()); }

LotCostPlan plan_lot_costs(const List& rows, const std::function<std::string(const std::string&)>& typed) {
  LotCostPlan plan;
  for (const auto& r : rows) {
    const std::string lot = r.get("lot_id").text_or_empty();
    const std::string raw_cost = typed("cost_" + lot), raw_ship = typed("ship_" + lot);
    const auto cost = helpers::num_or_none(Value(raw_cost));
    const auto ship = helpers::num_or_none(Value(raw_ship));
    // An empty field means "leave as it is", not 0. One bad field skips the whole lot, so a good
    // cost beside a bad shipping figure isn't planned either.
    if ((!raw_cost.empty() && (!cost || *cost < 0)) || (!raw_ship.empty() && (!ship || *ship < 0))) {
      plan.problems.push_back(lot);
      continue;
    }
    Map change;
    // The tolerance is half of the sixth decimal place: with 1.25 stored, 1.2500004 is no change
    // and 1.26 is. An empty stored cost compares as 0, so typing 0 there plans nothing.
    if (!raw_cost.empty() && std::abs(cost.value_or(0) - figure(r.get("vial_cost"))) > 5e-07) {
      change.set("vial_cost", Value(num::round(*cost, 6)));
      change.set("cost_unit", Value("vial"));
    }
    // Half a cent, to match the rounding below: with 12.00 stored, 12.004 is no change and 12.01
    // is.
    if (!raw_ship.empty() && std::abs(ship.value_or(0) - figure(r.get("shipping_and_fees"))) > 0.005)
      change.set("shipping_and_fees", Value(num::round(*ship, 2)));
    if (!change.empty()) plan.changes.emplace_back(lot, std::move(change));
  }
  return plan;
}

// The keys of each change are column names of the lots table, as plan_lot_costs set them.
void write_lot_costs(db::Connection& conn, const std::vector<std::pair<std::string, Map>>& changes) {
  for (const auto& [lot, change] : changes) db::update(conn, "lots", change, "lot_id", Value(lot));
}

List spread_lots(db::Connection& conn, const std::vector<std::string>& ids) {
  List out;
  std::set<std::string> seen;
  for (const auto& id : ids) {
    if (id.empty() || !seen.insert(id).second) continue;
    // _NOT_HELD begins with AND and names the table `l`, so it needs both this alias and a
    // condition before it.
    auto row = conn.execute("SELECT l.lot_id, l.vials_received FROM lots l WHERE l.lot_id = ?" + std::string(_NOT_HELD),
                            {Value(id)})
                   .fetchone();
    if (row) out.push_back(std::move(*row).to_value());
  }
  return out;
}

// The unit is written together with the cost, so a lot that had another unit doesn't have the new
// figure read in it.
void write_spread(db::Connection& conn, const List& lots, double each) {
  for (const auto& l : lots)
    db::update(conn, "lots", Map{{"vial_cost", Value(each)}, {"cost_unit", Value("vial")}}, "lot_id", l.get("lot_id"));
}

}  // namespace kr::lots
