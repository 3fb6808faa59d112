/*
 * Works out the status pills of orders and order lines. An order's pill comes from its status and
 * ship date, a line's from its stored stock check together with its lot's status. lot_states reads
 * the lots of a whole set of lines in one query; its map is then passed to stock_pill for each
 * line, which needs no database read of its own.
 */
#include "helpers/pills.h"

#include <algorithm>
#include <set>

#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "site/tables.h"
#include "vocab/vocab.h"

namespace kr::helpers {

namespace {

constexpr std::string_view LOT_WORD = "! lot ";
constexpr std::string_view WRONG_SKU = "! lot \u2260 SKU";

// The label shown for the status word a stock check names.
std::string lot_problem_label(const std::string& word) {
  // A word without an entry in the table is shown as it is, with a capital.
  if (const std::string* label = site::lookup(site::LOT_PROBLEM_WORDS(), word)) return *label;
  return text::capitalize(word);
}

Map pill(std::string label, const char* cls, bool problem, std::string why = "") {
  Map m;
  m.set("label", Value(std::move(label)));
  m.set("cls", Value(cls));
  m.set("problem", Value(problem));
  m.set("why", Value(std::move(why)));
  return m;
}

}  // namespace

const List& STATUS_CHOICES() {
  static const List choices = [] {
    List l;
    for (const auto& s : site::STATUS_CHOICES()) l.push_back(Value(s));
    return l;
  }();
  return choices;
}

// A ship date overrides only the status Pending; any other status is shown as stored.
std::string order_state(const Value& status, const Value& ship_date) {
  if (status.is_string() && status.str() == "Pending" && ship_date.truthy()) return "Shipped";
  return status.truthy() ? status.str() : DASH;
}

Value order_pill(const Value& status, const Value& ship_date) {
  const std::string label = order_state(status, ship_date);
  // The label serves as the CSS class too, in lower case. Both are escaped by hand because the
  // result is marked as finished HTML.
  return Value::markup("<span class=\"pill " + text::escape_html(text::lower(label)) + "\">" +
                       text::escape_html(label) + "</span>");
}

Map lot_states(db::Connection& conn, const Value& lines) {
  Map out;
  if (!lines.is_list()) return out;
  // The set asks for each lot once, however many lines share it.
  std::set<std::string> ids;
  for (const Value& line : lines.as_list()) {
    Value id = line.get("lot_id");
    if (id.truthy()) ids.insert(id.str());
  }
  // Stops before an IN list with no placeholders is built.
  if (ids.empty()) return out;
  db::Params params;
  for (const auto& id : ids) params.push_back(Value(id));
  auto cur =
      conn.execute("SELECT lot_id, status FROM lots WHERE lot_id IN (" + db::placeholders(params.size()) + ")", params);
  for (const auto& row : cur.fetchall()) out.set(row["lot_id"].str(), row["status"]);
  return out;
}

Value _lot_status_in(const Value& states, const Value& lot_id) {
  if (!states.is_map() || states.as_map().empty() || !lot_id.truthy()) return Value();
  std::string id = lot_id.str();
  // The exact spelling wins; only then is a key that differs in case accepted. A lot absent from
  // the map has no status.
  if (const Value* exact = states.as_map().find(id)) return *exact;
  std::string low = text::lower(id);
  for (const auto& [key, status] : states.as_map())
    if (text::lower(key) == low) return status;
  return Value();
}

Map stock_pill(const Value& line, bool sent, const Value& states) {
  Value raw = line.get("stock_check");
  std::string check = raw.is_none() ? "" : raw.str();
  Value lot_status = _lot_status_in(states, line.get("lot_id"));
  // Once the order is sent a shortage no longer matters. The replaced text matches none of the
  // problem tests below, so the pill ends as "ok".
  if (sent && text::starts_with(check, "! short")) check = "Sent";
  // WRONG_SKU begins with LOT_WORD as well but names no status, so it is kept out here and shown
  // whole by the general "!" case. "! lot expired" leaves the word "expired" for the label.
  if (text::starts_with(check, LOT_WORD) && check != WRONG_SKU) {
    std::string label = lot_problem_label(check.substr(LOT_WORD.size()));
    return pill(label, "blocking", true,
                text::fill("line {} is on lot {}, which is {}. Pick another lot for it (or remove the line): "
                           "the order can't be marked sent until then.",
                           {line.get("line_number").str(), line.get("lot_id").str(), text::lower(label)}));
  }
  // Tested after the stored lot problem, which therefore wins, but before the general cases, since
  // a line whose check was fine when it went out must still show the recall.
  if (sent && lot_status.is_string() && lot_status.str() == "Recalled")
    return pill("Recalled", "blocking", true,
                text::fill("line {} went out from lot {}, which has since been recalled. Its recall list names "
                           "every customer who got it.",
                           {line.get("line_number").str(), line.get("lot_id").str()}));
  if (text::starts_with(check, "!")) return pill(check, "blocking", true);
  return pill(check, text::starts_with(check, DASH) ? "on-order" : "ok", false);
}

}  // namespace kr::helpers
