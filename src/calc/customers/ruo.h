// Feature switches and research-use agreements.
//
// Four switches say which optional parts the business uses; a part that is
// off is hidden, never deleted. Research-use agreements are either made on
// the business's website (nothing recorded here) or recorded per customer
// and warned about when missing or outdated.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "calc/base/base.h"

namespace kr::calc {

struct Feature {
  std::string_view key, question, covers;
};
inline constexpr std::array<Feature, 4> FEATURES{{
    {"wholesale", "Do you sell wholesale, with price lists for some customers?", "Price lists"},
    {"codes", "Do you use promo codes or affiliates?", "Promo codes and affiliates, and the code on orders"},
    {"research", "Do you collect research-use agreements from customers?",
     "Agreements on customer pages, the Research-use settings and their warnings"},
    {"reports", "Do you use the profit & loss, expenses and sales tax by state?",
     "Profit & loss, Expenses, Sales by state and What-if pricing"},
}};
inline constexpr std::array<std::string_view, 4> FEATURE_KEYS{"wholesale", "codes", "research", "reports"};

// Each key of FEATURE_KEYS -> on/off. Nothing saved (or unreadable): all on.
Map features(db::Connection& conn);
// A key outside FEATURE_KEYS counts as on.
bool feature_on(db::Connection& conn, std::string_view key);

struct RuoMode {
  std::string_view mode, meaning;
};
inline constexpr std::array<RuoMode, 2> RUO_MODES{{
    {"website", "the seller's website makes everyone agree before ordering: nothing to record here, no warnings"},
    {"records", "agreements are recorded per customer, and missing or outdated ones warned about"},
}};

// The stored ruo_version as stored, or "".
std::string ruo_current_version(db::Connection& conn);
// The customer's row plus ruo_date, ruo_method and ruo_version of the latest
// agreement (all null when there is none); none for no such customer.
std::optional<Value> customer_ruo(db::Connection& conn, const Value& customer_id);
// "missing", "outdated" or "ok".
std::string ruo_state(const Value& customer, const std::string& current_version);
// "website" or "records".
std::string ruo_mode(db::Connection& conn);
std::string ruo_terms_url(db::Connection& conn);
bool ruo_warnings_on(db::Connection& conn);
// Pending orders whose customer has no agreement, or none of the current
// version: order_id, order_date, customer_id, customer_name, ruo_date,
// ruo_version. Empty while warnings are off.
std::vector<db::Row> ruo_open_orders(db::Connection& conn);

}  // namespace kr::calc
