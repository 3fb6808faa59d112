/*
 * Decides whether an EZFormz order can come in with its stock, from the stored opening-stock
 * values, the lots and the order's own lines. _lines has _form_of shape the order and boils it
 * down to product lines by key; _needs_stock looks those keys up among the product picks.
 * _import_first and _takes_stock both read the STOCK_AT meta value: the first asks whether it is
 * missing, the second compares the order's own time with it.
 */
#include "ezformz/stock_waits.h"

#include <cmath>
#include <map>

#include "core/json.h"
#include "core/num.h"
#include "db/db.h"
#include "exchange/ezforms/ezforms.h"
#include "exchange/forms/lines.h"
#include "exchange/forms/picks.h"
#include "ezformz/kept_copy.h"
#include "ezformz/tally.h"
#include "stores/woo.h"

namespace kr::ezformz {

using ezforms::STOCK_AT;
using ezforms::STOCK_OPEN;

bool _import_first(db::Connection& conn) {
  if (!db::get_meta(conn, STOCK_AT).text_or_empty().empty()) return false;
  return !conn.execute("SELECT 1 FROM lots LIMIT 1").fetchone();
}

bool _needs_stock(db::Connection& conn, const Json& o, const Forms* forms) {
  std::optional<Lines> lines;
  forms::PickMap maps;
  try {
    lines = _lines(conn, o, forms);
    maps = forms::mapping(conn, forms ? forms->as_export_forms() : std::vector<forms::ExportForm>{});
  } catch (const std::exception&) {
    // Lines that can't be read wait rather than come in without stock.
    return true;
  }
  if (!lines) return true;
  const std::set<std::string> testing = _testing_skus(conn);
  for (const auto& [key, line] : *lines) {
    // A pick outranks the name: a line named like a testing charge still takes stock when its
    // picked SKU is not in `testing`. One line that takes stock settles the answer.
    auto pick = maps.find(key);
    if (pick != maps.end() ? !testing.contains(pick->second.sku) : !stores::looks_like_testing(line.name)) return true;
  }
  return false;
}

bool _takes_stock(db::Connection& conn, const Json& o) {
  const std::optional<double> at = num::parse_float(db::get_meta(conn, STOCK_AT).text_or_empty());
  if (!at) return false;
  if (_created(o) >= *at) return true;
  const std::string stored = db::get_meta(conn, STOCK_OPEN).text_or_empty();
  // A missing list is read as "[]", so it means no open orders rather than text that can't be
  // parsed.
  const auto open = json::parse(stored.empty() ? std::string_view("[]") : std::string_view(stored));
  if (!open || !open->is_array()) return false;
  const std::string sid = "ez:" + id_text(o.is_object() && o.contains("id") ? o["id"] : Json());
  for (const auto& m : *open)
    if (m.is_string() && m.get_ref<const std::string&>() == sid) return true;
  return false;
}

std::optional<Lines> _lines(db::Connection& conn, const Json& o, const Forms* forms) {
  if (!o.is_object() || !o.contains("order_items") || !json::truthy(o["order_items"])) return std::nullopt;
  const auto [form, sub] = _form_of(conn, o, forms);
  std::map<std::string, std::string> names;
  if (form.catalog)
    for (const auto& r : *form.catalog) names[r.key] = r.name;
  Lines out;
  std::map<std::string, size_t> at;
  // Charges are skipped inside the loop, not removed beforehand, because is_charge_line and
  // item_key need the item's index in the whole submission.
  for (size_t i = 0; i < sub.items.size(); ++i) {
    const std::string& name = sub.items[i].name;
    if (forms::is_charge_line(sub, i, name)) continue;
    const std::string key = forms::item_key(sub, i, name);
    auto it = at.find(key);
    // `at` gives a key's position in `out`. Two items of one key with quantities 2 and 3 become
    // one entry of 5, in the place of the first and under its name.
    if (it == at.end()) {
      auto known = names.find(key);
      it = at.emplace(key, out.size()).first;
      out.emplace_back(key, LineSum{known != names.end() && !known->second.empty() ? known->second : name, 0});
    }
    out[it->second].second.qty += sub.items[i].qty;
  }
  return out;
}

}  // namespace kr::ezformz
