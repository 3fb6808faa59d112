/*
 * Keeps a built-in table of US state sales-tax thresholds and combines it with what the database
 * stores. For thresholds, a saved row replaces the table's values for that state as a whole, a
 * state without a row starts from the table, and each record then gets its display text and a flag
 * telling whether it departs from the table. For rates, a customer's exemption and country are
 * checked first, then the rate saved for the state, then the default rate. The rate path
 * recognises states and countries by reducing the text to its upper-case letters, so punctuation,
 * spacing and case do not matter there.
 */
#include "core/calc_tax.h"

#include <utf8proc.h>

#include <algorithm>

#include "core/calc_money.h"
#include "core/number.h"
#include "core/text.h"

namespace kr::calc {

// Each row holds the code, the name, the dollar threshold, the order threshold and the word that
// joins the two. A missing dollar figure marks a state without a state sales tax, because
// start_record derives no_tax from that alone; a missing order count means that only dollars are
// measured. state_rules returns its records in this order.
const std::array<StateTax, 51> STATE_TAX{{
    {"AL", "Alabama", 250000, std::nullopt, "or"},
    {"AK", "Alaska", 100000, std::nullopt, "or"},
    {"AZ", "Arizona", 100000, std::nullopt, "or"},
    {"AR", "Arkansas", 100000, 200, "or"},
    {"CA", "California", 500000, std::nullopt, "or"},
    {"CO", "Colorado", 100000, std::nullopt, "or"},
    {"CT", "Connecticut", 100000, 200, "and"},
    {"DE", "Delaware", std::nullopt, std::nullopt, "or"},
    {"DC", "District of Columbia", 100000, 200, "or"},
    {"FL", "Florida", 100000, std::nullopt, "or"},
    {"GA", "Georgia", 100000, 200, "or"},
    {"HI", "Hawaii", 100000, 200, "or"},
    {"ID", "Idaho", 100000, std::nullopt, "or"},
    {"IL", "Illinois", 100000, std::nullopt, "or"},
    {"IN", "Indiana", 100000, std::nullopt, "or"},
    {"IA", "Iowa", 100000, std::nullopt, "or"},
    {"KS", "Kansas", 100000, std::nullopt, "or"},
    {"KY", "Kentucky", 100000, 200, "or"},
    {"LA", "Louisiana", 100000, std::nullopt, "or"},
    {"ME", "Maine", 100000, std::nullopt, "or"},
    {"MD", "Maryland", 100000, 200, "or"},
    {"MA", "Massachusetts", 100000, std::nullopt, "or"},
    {"MI", "Michigan", 100000, 200, "or"},
    {"MN", "Minnesota", 100000, 200, "or"},
    {"MS", "Mississippi", 250000, std::nullopt, "or"},
    {"MO", "Missouri", 100000, std::nullopt, "or"},
    {"MT", "Montana", std::nullopt, std::nullopt, "or"},
    {"NE", "Nebraska", 100000, 200, "or"},
    {"NV", "Nevada", 100000, 200, "or"},
    {"NH", "New Hampshire", std::nullopt, std::nullopt, "or"},
    {"NJ", "New Jersey", 100000, 200, "or"},
    {"NM", "New Mexico", 100000, std::nullopt, "or"},
    {"NY", "New York", 500000, 100, "and"},
    {"NC", "North Carolina", 100000, std::nullopt, "or"},
    {"ND", "North Dakota", 100000, std::nullopt, "or"},
    {"OH", "Ohio", 100000, 200, "or"},
    {"OK", "Oklahoma", 100000, std::nullopt, "or"},
    {"OR", "Oregon", std::nullopt, std::nullopt, "or"},
    {"PA", "Pennsylvania", 100000, std::nullopt, "or"},
    {"RI", "Rhode Island", 100000, 200, "or"},
    {"SC", "South Carolina", 100000, std::nullopt, "or"},
    {"SD", "South Dakota", 100000, std::nullopt, "or"},
    {"TN", "Tennessee", 100000, std::nullopt, "or"},
    {"TX", "Texas", 500000, std::nullopt, "or"},
    {"UT", "Utah", 100000, std::nullopt, "or"},
    {"VT", "Vermont", 100000, 200, "or"},
    {"VA", "Virginia", 100000, 200, "or"},
    {"WA", "Washington", 100000, std::nullopt, "or"},
    {"WV", "West Virginia", 100000, 200, "or"},
    {"WI", "Wisconsin", 100000, std::nullopt, "or"},
    {"WY", "Wyoming", 100000, std::nullopt, "or"},
}};

// The match is exact, so the code must already be in upper case. The pointer leads into the
// constant table and stays valid for the whole run; an unknown code gives null.
const StateTax* state_tax_entry(std::string_view code) {
  for (const auto& s : STATE_TAX)
    if (s.code == code) return &s;
  return nullptr;
}

// state_is_default compares a saved note with this text, so rewording it makes a record saved with
// the old wording count as changed.
std::optional<std::string_view> state_tax_note(std::string_view code) {
  if (code == "AK")
    return "No statewide tax. This is the threshold for local sales taxes, collected through the Alaska Remote "
           "Seller Sales Tax Commission.";
  return std::nullopt;
}

namespace {

// Accepts the five Unicode letter categories only. Digits, spaces, punctuation and combining marks
// are refused, so an accent written as a separate mark is dropped while its base letter stays.
bool is_letter(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// Built once, on the first call, and read-only afterwards. Both the code and the full name lead to
// the code: "NY" and "NEWYORK" each give "NY". Keys must have the form _letters produces, or
// lookups will miss them.
const std::unordered_map<std::string, std::string>& state_keys() {
  static const std::unordered_map<std::string, std::string> keys = [] {
    std::unordered_map<std::string, std::string> k;
    for (const auto& s : STATE_TAX) k[std::string(s.code)] = std::string(s.code);
    for (const auto& s : STATE_TAX) k[_letters(s.name)] = std::string(s.code);
    // "Washington, D.C." reduces to this key, while "Washington" alone still means the state WA.
    k["WASHINGTONDC"] = "DC";
    k["DISTRICTOFCOLUMBIA"] = "DC";
    return k;
  }();
  return keys;
}

// A threshold of zero counts as not set. _progress relies on this to avoid dividing by zero.
bool set_nonzero(const Value& v) { return !v.is_none() && !is_blank(v) && num_or(v, 0.0) != 0; }

Value opt_value(const std::optional<int64_t>& n) { return n ? Value(*n) : Value(); }

// Fills only the four fields the table knows. Registration, notes, code and name keep their
// defaults until the caller sets them.
StateRecord start_record(const StateTax& s) {
  StateRecord r;
  r.no_tax = !s.dollars;
  r.dollars = opt_value(s.dollars);
  r.orders = opt_value(s.orders);
  r.rule = std::string(s.rule);
  return r;
}

}  // namespace

std::string _letters(std::string_view text) {
  std::string up = text::upper(text);
  std::string out;
  // The loop has no increment of its own because next_cp moves i past the character it reads.
  // "N.Y." comes out as "NY" and "new york" as "NEWYORK".
  for (size_t i = 0; i < up.size();) {
    char32_t c = text::next_cp(up, i);
    if (is_letter(c)) text::append_utf8(out, c);
  }
  return out;
}

std::string _letters(const Value& text) { return text.is_none() ? "" : _letters(std::string_view(text.str())); }

// The whole reduced text has to match an entry: "U.S.A." becomes "USA" and is accepted, while "USA
// East" becomes "USAEAST" and is not.
bool is_us_country(const Value& country) {
  static const std::array<std::string_view, 6> us{"", "US", "UNITEDSTATES", "AMERICA", "USA", "UNITEDSTATESOFAMERICA"};
  std::string l = _letters(country);
  return std::find(us.begin(), us.end(), l) != us.end();
}

// Any code this returns comes from STATE_TAX, so state_tax_entry is certain to find it;
// tax_rate_for depends on that.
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

// One query loads all saved rows, then the built-in table drives the loop. The result therefore
// has one record per table entry in table order, and a saved row with an unknown code is ignored.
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
    auto it = saved.find(std::string(s.code));
    if (it != saved.end()) {
      // The saved figures are taken as they are. A blank threshold in the row stays blank and does
      // not fall back to the table's number.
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
    // These are set after the branch because assigning start_record replaces the whole record.
    r.code = std::string(s.code);
    r.name = std::string(s.name);
    r.default_text = _threshold_text(start_record(s));
    // Needs the final no_tax, dollars, orders and rule, whereas default_text is built from the
    // table even when a saved row exists, so the two can be compared.
    r.threshold = _threshold_text(r);
    r.changed = !state_is_default(s.code, r, true);
    out.push_back(std::move(r));
  }
  return out;
}

// With thresholds_only the comparison stops after the tax figures; otherwise registration and
// notes must match the start as well. When both sides say there is no tax, the figures and the
// rule are not looked at. An unknown code throws.
bool state_is_default(std::string_view code, const StateRecord& rec, bool thresholds_only) {
  const StateTax* s = state_tax_entry(code);
  if (!s) throw Error("no starting sales-tax values for " + std::string(code));
  if (rec.no_tax != !s->dollars) return false;
  if (!rec.no_tax) {
    if (!same_figure(rec.dollars, opt_value(s->dollars)) || !same_figure(rec.orders, opt_value(s->orders)))
      return false;
    // The joining word matters only when the table has an order count to join. Changing NY from
    // "and" to "or" is a difference, while the word saved for CA, which has only a dollar figure,
    // is ignored.
    if (s->orders && *s->orders != 0 && rec.rule != s->rule) return false;
  }
  if (thresholds_only) return true;
  // A blank note is treated as no note, so it matches the states without a starting note. For AK,
  // clearing the note counts as a change.
  Value note = is_blank(rec.notes) ? Value() : rec.notes;
  auto start_note = state_tax_note(code);
  Value start = start_note ? Value(*start_note) : Value();
  return !rec.registered && same_figure(note, start);
}

// Unset and zero thresholds are left out. NY's starting record gives its dollar part, then " and
// ", then "100 orders"; CA's gives the dollar part alone, with no joining word.
std::string _threshold_text(const StateRecord& rec) {
  if (rec.no_tax) return "No state sales tax";
  std::vector<std::string> parts;
  if (set_nonzero(rec.dollars)) parts.push_back("$" + num::fixed_grouped(num_or(rec.dollars), 0));
  if (set_nonzero(rec.orders))
    parts.push_back(num::grouped(static_cast<int64_t>(num_or(rec.orders))) + " orders");
  if (parts.empty()) return "No threshold set";
  return text::join(parts, " " + rec.rule + " ");
}

// A result of 1 or more means the threshold is reached. With thresholds of 500000 and 100, sales
// of 250000 and 90 orders give 0.5 and 0.9. Under "and" both must be met, so the lower, 0.5, is
// the answer; under "or" the higher, 0.9, is. Without a usable threshold there is no ratio to
// give.
std::optional<double> _progress(const StateRecord& rec, double dollars, double orders) {
  std::vector<double> ratios;
  if (set_nonzero(rec.dollars)) ratios.push_back(dollars / num_or(rec.dollars));
  if (set_nonzero(rec.orders)) ratios.push_back(orders / num_or(rec.orders));
  if (ratios.empty()) return std::nullopt;
  if (rec.rule == "and") return *std::min_element(ratios.begin(), ratios.end());
  return *std::max_element(ratios.begin(), ratios.end());
}

// The pointer leads into the states list, so it lasts only while that list is alive and unchanged.
// Null means that no rate is saved for the state, which differs from a saved rate of zero.
const Value* TaxSettings::state_rate(std::string_view code) const {
  for (const auto& [c, rate] : states)
    if (c == code) return &rate;
  return nullptr;
}

// Settings with no row keep the defaults of TaxSettings. Shipping is taxed only when the stored
// text is exactly "1".
TaxSettings tax_settings(db::Connection& conn) {
  TaxSettings t;
  for (const auto& row : conn.execute("SELECT k, v FROM meta WHERE k IN ('tax_rate_default', 'tax_shipping')")) {
    std::string v = text_or(row[1]);
    if (row[0].str() == "tax_rate_default") {
      t.default_rate = v.empty() ? std::nullopt : num::parse_number(v);
    } else {
      t.shipping = v == "1";
    }
  }
  for (const auto& row : conn.execute("SELECT state, rate FROM tax_rates ORDER BY state")) {
    std::string code = text::ascii_upper(text_or(row[0]));
    // Codes that differ only in case fold into one entry, and the row read last supplies the rate.
    auto it = std::find_if(t.states.begin(), t.states.end(), [&](const auto& p) { return p.first == code; });
    if (it != t.states.end()) it->second = row[1];
    else t.states.emplace_back(code, row[1]);
  }
  return t;
}

// Returns the rate together with a label saying where it came from. A blank id and an id with no
// customer row both go straight to the default rate; if that is not set either, the rate and the
// label are both empty.
StartingRate tax_rate_for(db::Connection& conn, const Value& customer_id) {
  std::optional<db::Row> customer;
  if (!is_blank(customer_id))
    customer = conn.execute("SELECT tax_exempt, ship_to_state, country FROM customers WHERE customer_id = ?",
                            {customer_id})
                   .fetchone();
  if (customer) {
    // A flag that is truthy but reads as the number 0 does not exempt the customer.
    if ((*customer)[0].truthy() && num_or((*customer)[0], 1.0) != 0) return {Value(0), "tax-exempt customer"};
    // The country has to be checked before the state, because a region abroad can share a US code:
    // "WA" in Australia must not get Washington's rate.
    if (!is_us_country((*customer)[2])) return {Value(0), "outside the US"};
  }
  TaxSettings t = tax_settings(conn);
  if (customer) {
    if (auto code = us_state((*customer)[1])) {
      if (const Value* rate = t.state_rate(*code))
        return {*rate, std::string(state_tax_entry(*code)->name) + " rate"};
    }
  }
  if (!t.default_rate) return {Value(), std::nullopt};
  return {Value(*t.default_rate), "default rate"};
}

}  // namespace kr::calc
