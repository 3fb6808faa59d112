// Vocabulary tables and SQL texts of the commercial rules that the money
// reports, the dashboard and exception figures, refunds and customer
// matching share. Built once; every list keeps its order.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "calc/base/base.h"

namespace kr::calc {

struct KeyLabel {
  std::string_view key, label;
};
struct KeyLabelWhy {
  std::string_view key, label, explanation;
};

// Money reports.
inline constexpr std::array<KeyLabel, 2> PROFIT_SHIPPING{{
    {"product", "Product profit only"},
    {"include", "Count shipping as revenue, less label postage"},
}};
inline constexpr std::array<std::string_view, 12> TAX_FORM_CATEGORIES{
    "Shipping supplies", "Office",    "Bank fees",    "Professional fees",
    "Contract labor",    "Insurance", "Rent/Storage", "Phone/Internet",
    "Taxes & licenses",  "Travel",    "Meals",        "Equipment"};
// The P&L line label of an expense category with a line of its own.
std::string_view expense_line(std::string_view category);
inline constexpr std::array<std::string_view, 6> REFUND_PARTS{"revenue", "cogs",       "shipping",
                                                              "tax",     "commission", "refunded"};
inline constexpr std::string_view NOT_PAID = "Not paid yet";
inline constexpr std::string_view MADE_HERE = "Made here";
inline constexpr std::array<std::string_view, 5> BOOKS_FIGURES{"Revenue", "Cost of goods", "Operating expenses",
                                                               "Net operating profit", "Sales tax charged"};

// A payment row named `p` whose method isn't store credit (the index
// ix_payments_store_credit is written with this very condition, negated).
inline const SqlFragment NOT_CREDIT = "(LOWER(TRIM(COALESCE(p.method, ''))) <> 'store credit')";
// A refund row `r` handed back as money (a refund with no kind moves nothing).
inline const SqlFragment MONEY_BACK = "r.kind NOT IN ('owed', 'credit')";
// The day a refund (row `r`) counts on: its own date, else its order's (`o`).
inline const SqlFragment DAY = "COALESCE(NULLIF(r.date, ''), o.order_date)";

// Dashboard and exceptions.
inline constexpr std::array<KeyLabel, 5> PERIODS{{
    {"month", "Month to date"},
    {"last_month", "Last month"},
    {"quarter", "This quarter"},
    {"year", "This year"},
    {"all", "All time"},
}};
inline constexpr std::array<std::string_view, 19> ACTIONABLE_EXCEPTIONS{
    "negative_inventory",   "unpriced_skus",      "open_balances",        "overpaid",
    "sold_out_with_stock",  "lot_sku_mismatch",   "short_lines",          "lines_without_lot",
    "expired_not_disposed", "coa_flagged",        "coa_failed",           "blocked_orders",
    "blocked_lookalikes",   "undated_lots",       "orphan_coa_documents", "sales_tax_reached",
    "ruo_missing",          "custom_coa_waiting", "records_without_date"};

// Order ids brought in as history (store history and form orders the store shipped).
const SqlFragment& PAST_ORDERS_SQL();
// Records without a date (kind, record_id, label, page, field); holds the
// placeholder {lot_extra} for a further lot condition that ends in a blank.
const SqlFragment& UNDATED_SQL();
// Records whose date column holds something that isn't a day, same columns.
const SqlFragment& BAD_DATE_SQL();
// v_coa rows with failed tests on lots still in play, by lot id.
const SqlFragment& COA_FAILED_SQL();

// Customer matching: street words and their short forms.
struct StreetWord {
  std::string_view word, short_form;
};
inline constexpr std::array<StreetWord, 24> STREET_WORDS{{
    {"street", "st"},    {"avenue", "ave"},     {"av", "ave"},       {"road", "rd"},      {"drive", "dr"},
    {"lane", "ln"},      {"boulevard", "blvd"}, {"court", "ct"},     {"circle", "cir"},   {"place", "pl"},
    {"parkway", "pkwy"}, {"highway", "hwy"},    {"terrace", "ter"},  {"trail", "trl"},    {"way", "wy"},
    {"square", "sq"},    {"north", "n"},        {"south", "s"},      {"east", "e"},       {"west", "w"},
    {"northeast", "ne"}, {"northwest", "nw"},   {"southeast", "se"}, {"southwest", "sw"},
}};
// Where the apartment part of a street line starts: the first lower-case
// whole word apt, apartment, unit, ste, suite, bldg, building, fl, floor, rm
// or room, or the first "#"; npos when there is none. The street comparison
// drops the text from there to the end.
size_t unit_start(std::string_view line);

// Refunds.
inline constexpr std::array<KeyLabelWhy, 3> REFUND_KINDS{{
    {"money", "Money back", "paid back to the customer"},
    {"credit", "Store credit", "kept for their next order"},
    {"owed", "Off what they owe", "the order wasn't fully paid: lower what's still due"},
}};
inline constexpr std::array<std::string_view, 7> REFUND_REASONS{
    "Damaged in transit", "Wrong item sent",  "Lost in the mail", "Customer changed their mind",
    "Quality concern",    "Price adjustment", "Goodwill"};

}  // namespace kr::calc
