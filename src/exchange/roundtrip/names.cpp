/*
 * Builds the short name of a row from its cells. describe wraps the row in a Namer, whose helpers
 * each turn one column into text with their own answer for a blank, and picks a wording by tab; a
 * tab without one is named by its first key column. A stored record first goes through
 * sheet_row_of, so both overloads word the same cells alike. Identifiers that stand alone are read
 * through _store, most other cells through _norm.
 */
#include "exchange/roundtrip/names.h"

#include "core/num.h"
#include "core/text.h"
#include "exchange/roundtrip/tables.h"

namespace kr::roundtrip {

namespace {

bool is_nothing(const Cell& v) { return std::holds_alternative<std::monostate>(v); }

// Nothing, and the number zero in any form, stand for a value not given:
// they print "?" where a value is asked for and drop a date part.
bool given(const Cell& v) {
  if (is_nothing(v)) return false;
  if (const auto* i = std::get_if<int64_t>(&v)) return *i != 0;
  if (const auto* d = std::get_if<double>(&v)) return *d != 0;
  return true;
}

// A comparison-form value as it is: a real keeps its point (1001.0).
std::string as_is(const Cell& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return num::repr(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return "";
}

// A yes/no read through the comparison form is the integer 1 or 0.
bool is_yes_no(const Cell& v) { return std::holds_alternative<int64_t>(v); }

// Keeps a reference to the row, not a copy, so it must not outlive the row; describe uses it
// within one call.
class Namer {
 public:
  explicit Namer(const SheetRow& row) : row_(row) {}

  Cell v(const char* col) const { return _norm(row_.get(col)); }
  bool blank(const char* col) const { return is_nothing(v(col)); }
  std::string or_q(const char* col) const { return or_(col, "?"); }
  std::string or_(const char* col, const char* instead) const {
    const Cell x = v(col);
    return given(x) ? as_is(x) : instead;
  }
  // Unlike or_, this gives "?" only for a blank: a quantity of zero is a real answer and is
  // printed.
  std::string qty(const char* col) const {
    const Cell x = v(col);
    if (const auto* d = std::get_if<double>(&x)) return num::general(*d);
    return is_nothing(x) ? "?" : as_is(x);
  }
  // A real gets a dollar sign and two decimals, so 12.5 gives "$12.50". An integer is a yes/no in
  // the comparison form and is worded as one, not as an amount. A blank gives empty text, which
  // callers have to allow for.
  std::string money(const char* col) const {
    const Cell x = v(col);
    if (const auto* d = std::get_if<double>(&x)) return "$" + num::fixed(*d, 2);
    if (is_yes_no(x)) return std::get<int64_t>(x) ? "yes" : "no";
    return as_is(x);
  }
  std::string store(const char* col) const {
    const Cell x = _store(row_.get(col));
    if (const auto* d = std::get_if<double>(&x)) return num::repr(*d);
    return as_is(x);
  }
  // " on " and the date, when one is given. A number that is no date is
  // written as its store form and a ticked box as yes, so the row can still
  // be told from its neighbours.
  std::string on(const char* col) const {
    const Cell x = v(col);
    if (!given(x)) return "";
    if (is_yes_no(x)) return " on yes";
    if (std::holds_alternative<double>(x)) return " on " + store(col);
    return " on " + as_is(x);
  }
  std::string number_or_new(const char* col) const { return blank(col) ? "(new)" : qty(col); }

 private:
  const SheetRow& row_;
};

}  // namespace

// The first matching tab returns its wording. Only a name that matches none of them reaches
// key_of, which is where an unknown tab throws.
std::string describe(const std::string& tab, const SheetRow& row) {
  const Namer n(row);
  if (tab == "order_lines")
    return n.or_q("order_id") + ": " + n.or_q("sku") + " × " + n.qty("quantity") +
           (n.blank("price_override") ? "" : " @ " + n.money("price_override"));
  if (tab == "payments" || tab == "commission_payouts" || tab == "store_credit") {
    const char* who = tab == "payments" ? "order_id" : tab == "store_credit" ? "customer_id" : "affiliate_id";
    return n.or_q(who) + ": " + n.money("amount") + n.on("date");
  }
  if (tab == "expenses") return n.or_("date", "") + " " + n.or_q("category") + " " + n.money("amount");
  if (tab == "qc_entries") return n.or_q("lot_id") + ": " + n.or_q("category") + " × " + n.qty("vials");
  if (tab == "ruo_agreements") return n.or_q("customer_id") + ": " + n.or_("accepted_date", "agreement");
  if (tab == "price_list_prices") return n.or_q("price_list") + ": " + n.or_q("sku") + " = " + n.money("price");
  if (tab == "refunds") {
    std::string amount = n.money("amount");
    // money gives empty text for a blank, and the name shows $0 instead. This and the "money" used
    // for a missing kind agree with _save_refund, which stores a new refund without them as 0 and
    // money.
    if (amount.empty()) amount = "$0";
    return n.or_q("order_id") + ": " + amount + " " + n.or_("kind", "money") + n.on("date");
  }
  if (tab == "returned_items") {
    const Cell restock = n.v("restock");
    // Only a zero, as a no or as a number, reads as not restocked. A blank reads as back in stock,
    // in line with _return_values, which takes a blank restock as 1.
    const bool kept_out = (std::holds_alternative<int64_t>(restock) && std::get<int64_t>(restock) == 0) ||
                          (std::holds_alternative<double>(restock) && std::get<double>(restock) == 0);
    return "refund " + n.qty("refund_id") + ": " + n.or_q("sku") + " × " + n.qty("quantity") + " " +
           (kept_out ? "not restocked" : "back in stock");
  }
  if (tab == "own_sale_lines") {
    // The lot tells more than the product, so the sku is used only when no lot is given.
    const std::string what = given(n.v("lot_id")) ? n.or_q("lot_id") : n.or_q("sku");
    return "own sale " + n.qty("sale_id") + ": " + what + " × " + n.qty("quantity");
  }
  if (tab == "inbound_lines")
    return "shipment " + n.qty("shipment_id") + ": " + n.or_q("sku") + " × " + n.qty("kits") + " kits";
  if (tab == "recall_notices") {
    // The first ten characters keep the date and drop the time: "2024-05-01 09:30" becomes
    // "2024-05-01".
    const Cell sent = n.v("sent_at");
    return n.or_q("lot_id") + ": " + n.or_q("customer_id") +
           (is_nothing(sent) ? "" : " on " + text::substr(as_is(sent), 0, 10));
  }
  if (tab == "stock_moves")
    return "move " + n.number_or_new("id") + ": " + n.qty("vials") + " vials " + n.or_q("kind") + ", " +
           n.or_q("from_lot") + " → " + n.or_q("to_lot");
  // The customer is left out when blank, so a sale without a number or customer is named just "own
  // sale (new)"; shipments below do the same with tracking.
  if (tab == "own_sales")
    return "own sale " + n.number_or_new("id") + (n.blank("customer_id") ? "" : ": " + n.store("customer_id"));
  if (tab == "inbound_shipments")
    return "shipment " + n.number_or_new("id") + (n.blank("tracking") ? "" : ": " + n.store("tracking"));
  const Columns& key = key_of(tab);
  // A new sales person or payment has no number yet.
  if (key.front() == "id" && n.blank("id")) return "(new)";
  // Only the first key column is used, read in its store form so that the name shows the
  // identifier as it would be kept.
  return n.store(key.front().c_str());
}

SheetRow sheet_row_of(const db::Row& row) {
  SheetRow out;
  const auto& names = row.keys();
  out.cells.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) out.cells.emplace_back(names[i], sheet::cell_of(row[i]));
  return out;
}

std::string describe(const std::string& tab, const db::Row& row) { return describe(tab, sheet_row_of(row)); }

}  // namespace kr::roundtrip
