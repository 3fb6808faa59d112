// The EZFormz connection's settings record as it is stored: one JSON object
// under one meta key, and the owner's confirmations with the Compares they
// were given on ("the gates"). It sits here, below the connection itself,
// because setting a form's kind must drop the gates and the form data sits
// below the connection. Nothing here commits.
#pragma once

#include <nlohmann/json.hpp>

#include "db/connection.h"

namespace kr::stores::ezformz {

using Record = nlohmann::ordered_json;

inline constexpr const char* _SETTINGS_KEY = "ezformz_settings";
inline constexpr const char* STOCK_COMPARE = "ezformz_stock_compare";
inline constexpr const char* PRICE_COMPARE = "ezformz_price_compare";
inline constexpr const char* COUPON_COMPARE = "ezformz_coupon_compare";

// The record as a new object the caller may change; an empty object when
// there is none, it isn't JSON, or it isn't a JSON object. Database errors
// reach the caller; a damaged value never does.
Record _meta(db::Connection& conn);

// Writes `s` whole under the settings key; an empty record (or one that
// isn't an object) deletes the meta row.
void _save(db::Connection& conn, const Record& s);

// Drops the gates: stock_ok, prices_ok and coupons_ok leave the record and
// the three saved Compares are deleted (stock, price, coupon). With `s`
// null the record is read, changed and saved here; with a record given it
// is changed in place and saving it is the caller's.
void reset_gates(db::Connection& conn, Record* s = nullptr);

}  // namespace kr::stores::ezformz
