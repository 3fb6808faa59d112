/*
 * Decides whether a sheet's row may be written, and throws a Refusal through refuse when a rule is
 * broken. _number, _positive and _rules judge the row's own figures, _check_refs looks up the rows
 * it points to, and _page_rules and _line_removal_refused compare with what is stored. Those last
 * two must run before the write, while the old values can still be read. _checked prepares the
 * values to bind.
 */
#include "exchange/roundtrip/checks.h"

#include "calc/base/base.h"
#include "calc/money/guards.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/pyfmt.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/roundtrip/cells.h"
#include "sales/sales.h"
#include "vocab/vocab.h"

namespace kr::roundtrip {

namespace {

// A figure read from a value in its comparison form, or none.
std::optional<double> number_or_none(const Value& v) {
  if (v.is_none()) return std::nullopt;
  try {
    return db::parse_number(v);
  } catch (const std::exception&) {
    // A figure that can't be read becomes none, and the range rules then pass over it; _number is
    // the one that refuses it.
    return std::nullopt;
  }
}

// Compares match keys, so " Cancelled " is the same as "cancelled"; the word given must itself be
// lower-case.
bool key_is(const Cell& c, const char* word) {
  const Cell k = _key(c);
  const auto* s = std::get_if<std::string>(&k);
  return s && *s == word;
}

bool iso_text(const Value& v) { return clock::iso_day_shape(v.text_or_empty()); }

// The row's readers for the page rules: whether a cell counts, and its
// bound form (null when the row lacks it).
struct Reader {
  // Both members are references, so a Reader must not outlive the row and the column set it was
  // made from.
  const SheetRow& row;
  const ChangedCols& cols;
  // With no set of changed columns, every column the row has counts.
  bool has(const std::string& c) const { return row.has(c) && (!cols || cols->count(c)); }
  Value val(const std::string& c) const { return value_of(_store(row.get(c))); }
};

bool testing_product(db::Connection& conn, const Value& sku) {
  return conn.execute("SELECT 1 FROM products WHERE sku = ? AND product_type = ?", {sku, Value(vocab::TESTING)})
      .fetchone()
      .has_value();
}

void order_rules(db::Connection& conn, const Reader& r, const std::optional<Cell>& match) {
  std::optional<db::Row> old;
  // Without a match there is no stored row, so the rules below that need the old values are
  // skipped.
  if (match)
    old = conn.execute("SELECT order_date, ship_date, status FROM orders WHERE order_id = ?", {value_of(*match)})
              .fetchone();
  if (r.has("order_date") || r.has("ship_date")) {
    // Takes the row's own value even when that column didn't change, else the stored one. A sheet
    // with only ship_date is thus still held against the order_date in the database.
    auto pick = [&](const char* c) {
      if (r.row.has(c)) return r.val(c);
      return old ? old->get(c) : Value();
    };
    const Value day = pick("order_date"), sent = pick("ship_date");
    // ISO days sort as text in date order, so "2024-03-09" is before "2024-03-10". The shape test
    // keeps blanks and other text out of that comparison; sending on the order day itself passes.
    if (iso_text(day) && iso_text(sent) && sent.text_or_empty() < day.text_or_empty())
      refuse("the order date (%s) can't be after its date sent (%s)", {day, sent});
  }
  // Only a move out of Cancelled is checked, since that puts the order's lines back on their lots.
  if (old && r.has("status") && old->get("status").text_or_empty() == "Cancelled" &&
      !key_is(r.row.get("status"), "cancelled")) {
    // The order's id goes first and the statuses after it, matching the order of the question
    // marks in the query.
    db::Params p{value_of(*match)};
    for (const auto& s : CANT_SELL) p.emplace_back(s);
    // One bad lot is enough to refuse, and the lowest seq decides which is named. Lines with a
    // null or zero quantity take nothing from a lot and don't count.
    auto bad = conn.execute(
                       "SELECT l.lot_id, x.status FROM order_lines l JOIN lots x ON x.lot_id = l.lot_id "
                       "WHERE l.order_id = ? AND COALESCE(l.quantity, 0) > 0 AND x.status IN (" +
                           db::placeholders(CANT_SELL.size()) + ") ORDER BY l.seq",
                       p)
                   .fetchone();
    if (bad)
      refuse("it's cancelled, and its lot %s is %s, so it can't be put back",
             {(*bad)[0], Value(text::lower((*bad)[1].text_or_empty()))});
  }
}

void line_rules(db::Connection& conn, const Reader& r, const std::optional<Cell>& match) {
  std::optional<db::Row> old;
  if (match)
    old = conn.execute("SELECT order_id, sku, lot_id, quantity FROM order_lines WHERE id = ?", {value_of(*match)})
              .fetchone();
  // The sku the line will have after the write: the row's when it has that column, else the stored
  // one.
  const Value sku = r.row.has("sku") ? r.val("sku") : (old ? old->get("sku") : Value());
  // Asked only for a new line or a changed product, so a line already on a product since marked
  // not for sale can still be edited. Keys are compared, so a change of letter case alone is no
  // change.
  if (r.has("sku") && (!old || _key(sheet::cell_of(sku)) != _key(sheet::cell_of(old->get("sku")))) &&
      calc::not_for_sale(conn, sku))
    refuse("%s is marked not for sale (Catalog)", {sku});
  // Only a line with a lot on an order that was sent and not cancelled is held to this; others may
  // be lowered freely.
  if (old && r.has("quantity") && !old->get("lot_id").text_or_empty().empty() &&
      calc::sent_not_cancelled(conn, old->get("order_id"))) {
    const auto n = number_or_none(r.val("quantity"));
    const Value was = old->get("quantity");
    // A stored quantity that isn't a number counts as 0.
    const double before = was.is_number() ? was.as_real() : 0.0;
    // Going from 10 to 8 is refused and from 10 to 12 passes; the tolerance lets tiny rounding
    // differences through. Lines of testing products are exempt.
    if (n && *n < before - VIAL_TOLERANCE && !testing_product(conn, old->get("sku")))
      refuse(
          "order %s is already sent, so its vials have left: lowering the line would put them back in stock as if "
          "they never went. If some came back, record a return (Refund on the order page)",
          {old->get("order_id")});
  }
}

void lot_rules(db::Connection& conn, const Reader& r, const std::optional<Cell>& match) {
  // Applies only when a stored lot's status is being set to On Order.
  if (!match || !r.has("status") || !key_is(r.row.get("status"), "on order")) return;
  auto lot = conn.execute("SELECT status, date_received, vials_sold FROM v_lot WHERE lot_id = ?", {value_of(*match)})
                 .fetchone();
  // A lot that already stands at On Order passes, so sending its status back unchanged is no
  // error. lot_came_in gets the row as selected above, so the columns it judges by must stay in
  // that query.
  if (lot && lot->get("status").text_or_empty() != "On Order" && calc::lot_came_in(lot->to_value()))
    refuse("lot %s has already come in, so it can't be On Order again", {value_of(*match)});
}

void person_rules(db::Connection& conn, const Reader& r, const std::optional<Cell>& match) {
  if (!match || !r.has("money_mode")) return;
  auto old = conn.execute("SELECT money_mode FROM sales_people WHERE id = ?", {value_of(*match)}).fetchone();
  // Only a switch away from commission can be refused.
  if (!old || old->get("money_mode").text_or_empty() != "commission" || key_is(r.row.get("money_mode"), "commission"))
    return;
  const auto id = number_or_none(value_of(*match));
  if (!id) return;
  const auto still = sales::open_commission_orders(conn, static_cast<int64_t>(*id));
  if (still.empty()) return;
  std::string listed;
  // Names at most eight orders: with ten open, the message counts 10, lists eight and ends in "and
  // more".
  for (size_t i = 0; i < still.size() && i < 8; ++i) listed += (i ? ", " : "") + still[i];
  if (still.size() > 8) listed += " and more";
  const bool one = still.size() == 1;
  refuse("they still have %d open order%s on commission (%s): send or cancel %s first, then switch them",
         {Value(static_cast<int64_t>(still.size())), Value(one ? "" : "s"), Value(listed), Value(one ? "it" : "them")});
}

}  // namespace

// Always throws, and _number relies on it: nothing is returned after its last call. The values
// fill the template's places in order, and a literal percent sign is written twice.
void refuse(std::string_view tmpl, const std::vector<Value>& values) { throw Refusal(text::pyfmt(tmpl, values)); }

Map _checked(db::Connection& conn, const std::string& table, const SheetRow& row, const Columns& cols) {
  Map bound;
  // Binding goes through the store form, so a cell of only spaces is bound as null and 12.0 as 12.
  for (const auto& c : cols) bound[c] = value_of(_store(row.get(c)));
  return db::typed(conn, table, bound);
}

double _number(const Cell& v, const std::string& col) {
  const Cell n = _norm(v);
  if (std::holds_alternative<std::monostate>(n)) refuse(REF_MISSING, {Value(col)});
  if (auto x = number_or_none(value_of(n))) return *x;
  refuse("%s needs a number", {Value(col)});
}

// Every rule listed for the table is tried in turn, and the first broken one throws.
void _check_refs(db::Connection& conn, const std::string& table, const SheetRow& row, bool editing) {
  auto rules = REFS.find(table);
  if (rules == REFS.end()) return;
  for (const Ref& ref : rules->second) {
    const Cell* cell = row.find(ref.column);
    const Cell v = cell ? _norm(*cell) : Cell{};
    if (std::holds_alternative<std::monostate>(v)) {
      // A required reference that is present but blank is refused in any case. One whose column is
      // absent is refused only for a new row of a SURROGATE table; an edit may leave the column
      // out.
      if (ref.required && (cell || (SURROGATE.count(table) && !editing))) refuse(REF_MISSING, {Value(ref.column)});
      continue;
    }
    const Value stored = value_of(_store(v));
    // The names come from REFS alone, never from the sheet.
    const std::string sql =
        "SELECT 1 FROM " + db::quote_ident(ref.table) + " WHERE " + db::quote_ident(ref.key_column) + " = ?";
    if (conn.execute(sql, {stored}).fetchone()) continue;
    auto noun = PARENT_NOUN.find(ref.table);
    refuse(REF_UNKNOWN, {Value(noun == PARENT_NOUN.end() ? ref.table : noun->second), stored, Value(ref.table)});
  }
}

void _rules(const std::string& table, const SheetRow& row, const ChangedCols& cols) {
  auto num = [&](const std::string& c) -> std::optional<double> {
    // A column that is absent or unchanged gives none, so a stored figure that breaks a limit
    // doesn't block edits to other columns.
    if (!row.has(c) || (cols && !cols->count(c))) return std::nullopt;
    return number_or_none(value_of(_norm(row.get(c))));
  };
  if (auto limits = NOT_NEGATIVE.find(table); limits != NOT_NEGATIVE.end())
    for (const auto& [col, label] : limits->second)
      if (auto n = num(col); n && *n < 0)
        refuse("%s can't be below zero (%g), as on the app's own pages", {Value(label), Value(*n)});
  // 99.9 passes and 100 is refused.
  if (table == "orders")
    if (auto n = num("tax_rate"); n && *n >= 100)
      refuse("the tax rate is a percentage, below 100 (8.25 for 8.25%%), not %g", {Value(*n)});
  if (auto above = MORE_THAN_ZERO.find(table); above != MORE_THAN_ZERO.end())
    for (const auto& [col, rule] : above->second) {
      const auto n = num(col);
      if (!n) continue;
      // Zero is refused along with anything below it, while a figure exactly at the upper limit
      // passes the next test.
      if (*n <= 0)
        refuse("%s must be more than 0, not %g%s",
               {Value(rule.label), Value(*n), Value(rule.hint.empty() ? "" : ": " + rule.hint)});
      if (rule.most && *n > static_cast<double>(*rule.most))
        refuse("%s can't be more than %s (%g looks like a typing slip)",
               {Value(rule.label), Value(num::fixed_grouped(static_cast<double>(*rule.most), 0)), Value(*n)});
    }
}

void _positive(const SheetRow& row) {
  const Cell* amount = row.find("amount");
  if (!amount) return;
  // A blank or unreadable amount is already refused inside _number; a row without the column
  // passes above.
  if (_number(*amount, "amount") <= 0) refuse("amount must be more than 0 (money given back goes on the refunds tab)");
}

void _page_rules(db::Connection& conn, const std::string& table, const SheetRow& row, const ChangedCols& cols,
                 const std::optional<Cell>& match) {
  const Reader r{row, cols};
  if (auto d = NOT_FUTURE.find(table); d != NOT_FUTURE.end()) {
    const auto& [col, label] = d->second;
    // A blank day reaches in_future as empty text, not as null.
    if (r.has(col) && calc::in_future(Value(r.val(col).text_or_empty())))
      refuse("%s can't be in the future (%s), as on the app's own pages", {Value(label), r.val(col)});
  }
  if (auto p = PRICE_LIST_COLS.find(table); p != PRICE_LIST_COLS.end())
    if (r.has(p->second) && match && calc::no_such_price_list(conn, r.val(p->second)))
      refuse("there's no price list %s (the number shown in the app's Price lists)", {r.val(p->second)});
  if (table == "orders") order_rules(conn, r, match);
  if (table == "order_lines") line_rules(conn, r, match);
  if (table == "lots") lot_rules(conn, r, match);
  if (table == "sales_people") person_rules(conn, r, match);
}

// Removal counterpart of the lowering rule in line_rules, with the same exemptions: a line without
// a lot, an order not sent or cancelled, and a testing product. An id with no stored line passes.
void _line_removal_refused(db::Connection& conn, const Cell& match) {
  auto old = conn.execute("SELECT order_id, sku, lot_id FROM order_lines WHERE id = ?", {value_of(match)}).fetchone();
  if (old && !old->get("lot_id").text_or_empty().empty() && calc::sent_not_cancelled(conn, old->get("order_id")) &&
      !testing_product(conn, old->get("sku")))
    refuse(
        "order %s is already sent, so its vials have left: removing the line would put them back in stock as if "
        "they never went. If some came back, record a return (Refund on the order page)",
        {old->get("order_id")});
}

}  // namespace kr::roundtrip
