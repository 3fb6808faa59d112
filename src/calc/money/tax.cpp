/*
 * Turns typed state and country names into codes, merges the operator's saved sales-tax thresholds
 * with the starting ones, and picks the rate an order starts with. Typed text is reduced by
 * _letters before a lookup, so case, dots and spaces don't matter. state_rules hands out threshold
 * records and _save_state takes them back, with state_is_default deciding whether a record needs a
 * row at all. tax_rate_for reads the customer first and the stored settings after.
 */
#include "calc/money/tax.h"

#include <algorithm>

#include "calc/money/money.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::calc {

std::optional<std::string> state_tax_note(std::string_view code) {
  for (const auto& [c, note] : STATE_TAX_NOTES)
    if (c == code) return note;
  return std::nullopt;
}

namespace {

// Built once, on first use. The two extra entries let "Washington, D.C." and the district's full
// name be found whatever name the table has for it.
const std::unordered_map<std::string, std::string>& state_keys() {
  static const std::unordered_map<std::string, std::string> keys = [] {
    std::unordered_map<std::string, std::string> k;
    for (const auto& s : STATE_TAX) k[s.code] = s.code;
    for (const auto& s : STATE_TAX) k[_letters(std::string_view(s.name))] = s.code;
    k["WASHINGTONDC"] = "DC";
    k["DISTRICTOFCOLUMBIA"] = "DC";
    return k;
  }();
  return keys;
}

// Null, blank, zero and a text that is no number all count as no threshold, which also keeps
// _progress from dividing by zero.
bool set_nonzero(const Value& v) { return !v.is_none() && !is_blank(v) && num_or(v, 0.0) != 0; }

Value opt_value(const std::optional<int64_t>& n) { return n ? Value(*n) : Value(); }

StateRecord start_record(const vocab::StateTax& s) {
  StateRecord r;
  r.no_tax = !s.sales_threshold;
  r.dollars = opt_value(s.sales_threshold);
  r.orders = opt_value(s.order_threshold);
  r.rule = std::string(s.rule);
  return r;
}

}  // namespace

std::string _letters(std::string_view text) {
  std::string up = text::upper(text);
  std::string out;
  // next_cp moves i past the character it reads, so the loop has no step of its own.
  for (size_t i = 0; i < up.size();) {
    char32_t c = text::next_cp(up, i);
    if (text::is_letter(c)) text::append_utf8(out, c);
  }
  return out;
}

std::string _letters(const Value& text) { return _letters(std::string_view(text.text_or_empty())); }

bool is_us_country(const Value& country) {
  // The empty entry makes a customer without a country count as a US one, and so does a text with
  // no letters in it.
  static const std::array<std::string_view, 6> us{"", "US", "UNITEDSTATES", "AMERICA", "USA", "UNITEDSTATESOFAMERICA"};
  std::string l = _letters(country);
  return std::find(us.begin(), us.end(), l) != us.end();
}

std::optional<std::string> us_state(const Value& value) {
  const auto& keys = state_keys();
  auto it = keys.find(_letters(value));
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

Map StateRecord::to_map() const {
  Map m;
  m.set("no_tax", Value(no_tax));
  m.set("dollars", dollars);
  m.set("orders", orders);
  m.set("rule", Value(rule));
  m.set("registered", Value(registered));
  m.set("registered_date", registered_date);
  m.set("notes", notes);
  m.set("code", Value(code));
  m.set("name", Value(name));
  m.set("default_text", Value(default_text));
  m.set("threshold", Value(threshold));
  m.set("changed", Value(changed));
  return m;
}

std::vector<StateRecord> state_rules(db::Connection& conn) {
  std::unordered_map<std::string, db::Row> saved;
  for (const auto& row : conn.execute(
           "SELECT state, no_sales_tax, sales_threshold, order_threshold, rule, registered, registered_date, notes "
           "FROM state_tax"))
    saved[text::ascii_upper(text_or(row[0]))] = row;
  std::vector<StateRecord> out;
  out.reserve(STATE_TAX.size());
  for (const auto& s : STATE_TAX) {
    StateRecord r;
    auto it = saved.find(s.code);
    // A saved row wins as a whole: a null in it isn't filled from the starting values, so a note
    // the operator cleared stays cleared.
    if (it != saved.end()) {
      const db::Row& row = it->second;
      r.no_tax = row["no_sales_tax"].truthy();
      r.dollars = row["sales_threshold"];
      r.orders = row["order_threshold"];
      r.rule = is_blank(row["rule"]) ? "or" : row["rule"].str();
      r.registered = row["registered"].truthy();
      r.registered_date = row["registered_date"];
      r.notes = row["notes"];
    } else {
      r = start_record(s);
      if (auto note = state_tax_note(s.code)) r.notes = Value(*note);
    }
    r.code = s.code;
    r.name = s.name;
    r.default_text = _threshold_text(start_record(s));
    r.threshold = _threshold_text(r);
    // Needs the fields loaded above. Registration and notes are left out of this comparison, so
    // they alone don't mark a state as changed.
    r.changed = !state_is_default(s.code, r, true);
    out.push_back(std::move(r));
  }
  return out;
}

bool state_is_default(std::string_view code, const StateRecord& rec, bool thresholds_only) {
  const vocab::StateTax* s = vocab::state_tax(std::string(code));
  if (!s) throw Error("no starting sales-tax values for " + std::string(code));
  if (rec.no_tax != !s->sales_threshold) return false;
  if (!rec.no_tax) {
    if (!same_figure(rec.dollars, opt_value(s->sales_threshold)) ||
        !same_figure(rec.orders, opt_value(s->order_threshold)))
      return false;
    // The rule only joins two thresholds. Without an order threshold "or" and "and" come to the
    // same, so another word is no difference.
    if (s->order_threshold && *s->order_threshold != 0 && rec.rule != s->rule) return false;
  }
  if (thresholds_only) return true;
  // Blank and null notes are treated alike, but clearing a note the state starts with is a
  // difference, which makes _save_state keep a row for it.
  Value note = is_blank(rec.notes) ? Value() : rec.notes;
  auto start_note = state_tax_note(code);
  Value start = start_note ? Value(*start_note) : Value();
  return !rec.registered && same_figure(note, start);
}

void _save_state(db::Connection& conn, const StateRecord& rec) {
  // state is COLLATE NOCASE, so this also takes away a lower-case row an
  // import left.
  conn.execute("DELETE FROM state_tax WHERE state = ?", {Value(rec.code)});
  if (state_is_default(rec.code, rec)) return;
  const bool noted = !is_blank(rec.notes);
  conn.execute(
      "INSERT INTO state_tax (state, no_sales_tax, sales_threshold, order_threshold, rule, registered, "
      "registered_date, notes) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {Value(rec.code), Value(rec.no_tax ? 1 : 0), rec.dollars, rec.orders, Value(rec.rule == "and" ? "and" : "or"),
       Value(rec.registered ? 1 : 0), rec.registered ? rec.registered_date : Value(), noted ? rec.notes : Value()});
}

std::string _threshold_text(const StateRecord& rec) {
  if (rec.no_tax) return "No state sales tax";
  std::vector<std::string> parts;
  if (set_nonzero(rec.dollars)) parts.push_back("$" + num::fixed_grouped(num_or(rec.dollars), 0));
  if (set_nonzero(rec.orders)) parts.push_back(num::grouped(static_cast<int64_t>(num_or(rec.orders))) + " orders");
  if (parts.empty()) return "No threshold set";
  return text::join(parts, " " + rec.rule + " ");
}

std::optional<double> _progress(const StateRecord& rec, double dollars, double orders) {
  std::vector<double> ratios;
  if (set_nonzero(rec.dollars)) ratios.push_back(dollars / num_or(rec.dollars));
  if (set_nonzero(rec.orders)) ratios.push_back(orders / num_or(rec.orders));
  if (ratios.empty()) return std::nullopt;
  // "And" needs both thresholds, so the one further behind decides; otherwise the one further
  // ahead does. With $50,000 of $100,000 and 150 of 200 orders the ratios are 0.5 and 0.75, giving
  // 0.5 under "and" and 0.75 under "or".
  if (rec.rule == "and") return *std::min_element(ratios.begin(), ratios.end());
  return *std::max_element(ratios.begin(), ratios.end());
}

// The pointer leads into states, so it must not outlive this object or a change to the list. The
// match is exact; tax_settings stores the codes in capitals.
const Value* TaxSettings::state_rate(std::string_view code) const {
  for (const auto& [c, rate] : states)
    if (c == code) return &rate;
  return nullptr;
}

TaxSettings tax_settings(db::Connection& conn) {
  TaxSettings t;
  for (const auto& row : conn.execute("SELECT k, v FROM meta WHERE k IN ('tax_rate_default', 'tax_shipping')")) {
    std::string v = text_or(row[1]);
    if (row[0].str() == "tax_rate_default") {
      // Empty means no default rate, which differs from a stored 0: tax_rate_for then gives a null
      // rate instead of zero.
      t.default_rate = v.empty() ? std::nullopt : num::parse_number(v);
    } else {
      t.shipping = v == "1";
    }
  }
  for (const auto& row : conn.execute("SELECT state, rate FROM tax_rates ORDER BY state")) {
    std::string code = text::ascii_upper(text_or(row[0]));
    auto it = std::find_if(t.states.begin(), t.states.end(), [&](const auto& p) { return p.first == code; });
    if (it != t.states.end())
      it->second = row[1];
    else
      t.states.emplace_back(code, row[1]);
  }
  return t;
}

void fix_started_tax_shipping(db::Connection& conn, bool taxed) {
  // A null status counts as Pending, so it doesn't start an order by itself. The value written is
  // 1 or 0, never empty, so a later run leaves an order fixed once alone.
  conn.execute(
      "UPDATE orders SET tax_shipping = ? WHERE (tax_shipping IS NULL OR tax_shipping = '') AND ("
      "(ship_date IS NOT NULL AND ship_date != '') OR COALESCE(status, 'Pending') != 'Pending' "
      "OR (invoice_number IS NOT NULL AND invoice_number != '') "
      "OR EXISTS (SELECT 1 FROM payments p WHERE p.order_id = orders.order_id))",
      {Value(static_cast<int64_t>(taxed ? 1 : 0))});
}

void set_state_rate(db::Connection& conn, const std::string& code, double rate) {
  conn.execute("INSERT OR REPLACE INTO tax_rates (state, rate) VALUES (?, ?)", {Value(code), Value(rate)});
}

void remove_state_rate(db::Connection& conn, const std::string& code) {
  conn.execute("DELETE FROM tax_rates WHERE state = ?", {Value(code)});
}

// The first rule that applies decides: exemption, country, the state's own rate, the default. A
// blank or unknown customer id goes straight to the default.
StartingRate tax_rate_for(db::Connection& conn, const Value& customer_id) {
  std::optional<db::Row> customer;
  if (!is_blank(customer_id))
    customer =
        conn.execute("SELECT tax_exempt, ship_to_state, country FROM customers WHERE customer_id = ?", {customer_id})
            .fetchone();
  if (customer) {
    // A text that is no number falls back to 1, so "yes" exempts the customer, while a value that
    // reads as 0 does not.
    if ((*customer)[0].truthy() && num_or((*customer)[0], 1.0) != 0) return {Value(0), "tax-exempt customer"};
    // This must come before the state lookup, or "WA" in an Australian address would be taken for
    // Washington.
    if (!is_us_country((*customer)[2])) return {Value(0), "outside the US"};
  }
  TaxSettings t = tax_settings(conn);
  if (customer) {
    if (auto code = us_state((*customer)[1])) {
      if (const Value* rate = t.state_rate(*code)) return {*rate, vocab::state_tax(*code)->name + " rate"};
    }
  }
  if (!t.default_rate) return {Value(), std::nullopt};
  return {Value(*t.default_rate), "default rate"};
}

}  // namespace kr::calc
