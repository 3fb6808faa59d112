// US states, their sales-tax thresholds and an order's starting tax rate.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calc/base/base.h"
#include "vocab/vocab.h"

namespace kr::calc {

// The starting thresholds of the 50 states and DC, and their notes, are the
// database layer's; the rules read them from there.
using vocab::STATE_TAX;
using vocab::STATE_TAX_NOTES;
// The note shown with a state's threshold, or none.
std::optional<std::string> state_tax_note(std::string_view code);

// The fraction of a threshold from which a state counts as close.
inline constexpr double STATE_CLOSE = 0.75;

// The text upper-cased with everything but letters (of any script) removed.
std::string _letters(std::string_view text);
std::string _letters(const Value& text);
// The reduced texts that mean the United States (the empty text included).
bool is_us_country(const Value& country);
// A state however typed ("N.Y.", "new york", "Washington, D.C.") as its code.
std::optional<std::string> us_state(const Value& value);

// A state's threshold record: the operator's saved row, else the start.
struct StateRecord {
  bool no_tax = false;
  Value dollars, orders;
  std::string rule = "or";
  bool registered = false;
  Value registered_date, notes;
  std::string code, name, default_text, threshold;
  bool changed = false;
  Map to_map() const;
};
// All 51 records in the order of STATE_TAX.
std::vector<StateRecord> state_rules(db::Connection& conn);
// Whether a record says nothing beyond the state's starting values.
bool state_is_default(std::string_view code, const StateRecord& rec, bool thresholds_only = false);
// Stores a state's record: its row replaced whole (a row in any case of the
// code included), or dropped when the record says nothing beyond the
// starting values. A rule other than "or" or "and" is stored as "or"; the
// date only while registered; an empty note as none. Never commits.
void _save_state(db::Connection& conn, const StateRecord& rec);
// "$100,000 or 200 orders", "No state sales tax", "No threshold set".
std::string _threshold_text(const StateRecord& rec);
// Measured sales against the threshold (1.0 = reached); none without one.
std::optional<double> _progress(const StateRecord& rec, double dollars, double orders);

// The tax settings: default rate (none: typed per order), whether shipping
// is taxed, and each state's own rate as stored, by code.
struct TaxSettings {
  std::optional<double> default_rate;
  bool shipping = false;
  std::vector<std::pair<std::string, Value>> states;
  const Value* state_rate(std::string_view code) const;
};
TaxSettings tax_settings(db::Connection& conn);
// Fixes `taxed` onto every started order that still follows the setting
// (an empty tax_shipping), in one statement: started means a ship date, a
// status other than Pending, an invoice number or a payment. Run before the
// setting changes, with the choice those orders started under. Never
// commits.
void fix_started_tax_shipping(db::Connection& conn, bool taxed);
// A state's own rate, added or replacing its row (`code` in capitals), and
// its removal. Never commit.
void set_state_rate(db::Connection& conn, const std::string& code, double rate);
void remove_state_rate(db::Connection& conn, const std::string& code);

// An order's starting tax rate (null: typed on the order) and the reason.
struct StartingRate {
  Value rate;
  std::optional<std::string> reason;
};
StartingRate tax_rate_for(db::Connection& conn, const Value& customer_id);

}  // namespace kr::calc
