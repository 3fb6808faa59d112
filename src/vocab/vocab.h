// The fixed vocabularies the whole program shares: the values that status,
// category, type and method columns hold, the labels people see for them,
// the colour themes, the starting sales-tax thresholds and the export tabs.
//
// The stored values are exactly these texts. Lists keep the order in which
// forms offer the choices. Labels typed Value are count-word texts
// (wording::later): they compare as written and show in the business's word.
// All are built at load; do not read them from another file's static
// initialiser.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"

namespace kr::vocab {

using Words = std::vector<std::string>;
using Labels = std::vector<std::pair<std::string, std::string>>;  // key, label

// Lots and stock.
extern const Words LOT_STATUSES;
extern const Words NON_SELLABLE_STATUSES;
extern const Words DEAD_STATUSES;      // Disposed, Expired, Recalled
extern const Words BLOCKING_STATUSES;  // a batch's statuses its split lots follow
extern const Words QC_CATEGORIES;
extern const Labels QC_LABELS;  // stored value, label shown where it differs
extern const Words WRITEOFF_EXPENSE_CATEGORIES;
extern const Words MOVEMENT_TYPES;
extern const std::vector<std::pair<std::string, Value>> COST_UNITS;  // key, label
inline constexpr int VIALS_PER_KIT = 10;
// The keys of COST_UNITS: the units a lot's cost or received count may be
// typed in.
const std::set<std::string>& COST_UNIT_KEYS();
// Lot-form figures that may not be below zero: field -> the label naming it,
// in the order a form is checked.
const std::vector<std::pair<std::string, Value>>& LOT_NOT_NEGATIVE();
// Confidence at or above which a value read from a certificate fills a lot
// without review.
inline constexpr double COA_AUTOFILL_CONFIDENCE = 0.6;

struct LotPickMethod {
  std::string key, name, full;
  Value meaning;
};
extern const std::vector<LotPickMethod> LOT_PICK_METHODS;

// Products and certificates.
extern const Words PRODUCT_TYPES;
inline constexpr const char* TESTING = "Testing service";
extern const Words COA_FLAG_STATUSES;
struct CoaTest {
  // key names <key>_value and <key>_result; usual: the result most labs
  // report, shown as a hint.
  std::string key, label, usual;
};
extern const std::vector<CoaTest> COA_TESTS;
extern const Words COA_RESULTS;
extern const Words COA_DOC_TYPES;
extern const Labels CUSTOM_COA_FIELDS;  // column, label

// Customers, orders and the people around them.
extern const Words ORDER_STATUSES;
// An order not sent yet, as a condition on the orders' columns.
inline constexpr const char* NOT_SHIPPED = "COALESCE(ship_date, '') = ''";
// Who ticked packed the lines of an order the store itself sent out.
inline constexpr const char* PACKED_BY = "Shipped from the store";
extern const Words CUSTOMER_TYPES;
extern const Words CUSTOMER_STATUSES;
extern const Words AFFILIATE_STATUSES;
struct MessagingApp {
  std::string column, label, example;
};
extern const std::vector<MessagingApp> MESSAGING_APPS;
extern const Words RUO_METHODS;
extern const Labels DISCOUNT_TYPES;
extern const std::vector<std::pair<std::string, Value>> COMMISSION_TYPES;  // key, label

// Money.
extern const Words PAYMENT_METHODS;
inline constexpr const char* STORE_CREDIT = "Store credit";
extern const Words EXPENSE_CATEGORIES;
extern const Labels EXPENSE_TAX_LINES;        // category, tax-form line
extern const Labels EXPENSE_CATEGORY_MERGED;  // retired category, its successor
extern const Words RECEIPT_DOC_TYPES;

// Shipping.
extern const Words CARRIERS;
extern const Words CLAIM_STATUSES;
extern const Words RESHIP_REASONS;

// Appearance.
struct Theme {
  std::string key, label, description;
};
extern const std::vector<Theme> THEMES;
inline constexpr const char* DEFAULT_THEME = "brand";
extern const Labels PRINT_ACCENT;  // theme key, colour
inline constexpr const char* PRINT_ACCENT_FALLBACK = "#0d6efd";
// The theme key for a stored choice: the value when it is a key of THEMES
// (exact case), else DEFAULT_THEME.
std::string theme_of(const Value& stored);
// The printed documents' accent colour for a theme key.
std::string print_accent(const std::string& theme);

// Sales tax.
struct StateTax {
  std::string code, name;
  std::optional<int64_t> sales_threshold;  // none: no sales tax of its own
  std::optional<int64_t> order_threshold;
  std::string rule;  // "or" / "and"
};
extern const std::vector<StateTax> STATE_TAX;  // 50 states and DC
extern const Labels STATE_TAX_NOTES;           // code, note
const StateTax* state_tax(const std::string& code);

// Export: tab title and the table or view it is read from, in order.
extern const Labels EXPORT_TABLES;

}  // namespace kr::vocab
