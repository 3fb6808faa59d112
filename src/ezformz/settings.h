// The EZFormz connection's settings: the record (stored by kr::stores, so
// that setting a form's kind lower down can drop the gates), its view for
// pages, the modes, the page size, saving the Settings → EZFormz form and
// disconnecting. The API key is stored only locked, unlocked only by _key,
// and never appears in the view. No function here commits.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "stores/ezformz_record.h"

namespace kr::ezformz {

using Record = stores::ezformz::Record;
using stores::ezformz::_meta;
using stores::ezformz::_save;
using stores::ezformz::_SETTINGS_KEY;
using stores::ezformz::COUPON_COMPARE;
using stores::ezformz::PRICE_COMPARE;
using stores::ezformz::reset_gates;
using stores::ezformz::STOCK_COMPARE;

inline constexpr std::array<std::string_view, 2> PRICE_MODES = {"ezformz", "app"};
inline constexpr std::array<std::string_view, 3> COUPON_MODES = {"off", "ezformz", "app"};
inline constexpr std::array<std::string_view, 2> PRICE_LABELS = {"EZFormz (the form's prices are the prices)",
                                                                 "This app (the Catalog's prices go to the forms)"};
inline constexpr std::array<std::string_view, 3> COUPON_LABELS = {"Neither (leave coupons alone)",
                                                                  "EZFormz (its coupons come in as promo codes)",
                                                                  "This app (promo codes here go to the forms)"};

// Every EZFormz API key begins with KEY_PREFIX; the keys for live accounts,
// which the owner copies from the Account page, with LIVE_KEY_PREFIX.
inline constexpr std::string_view KEY_PREFIX = "ezf_";
inline constexpr std::string_view LIVE_KEY_PREFIX = "ezf_live_";
// A key of the right shape: KEY_PREFIX, then 8 to 200 ASCII letters,
// digits, "_" or "-", and nothing else.
bool _KEY_SHAPE(std::string_view key);

// The submitted Settings form in posted order; a look-up takes the first
// value of a name.
using Form = std::vector<std::pair<std::string, std::string>>;

// The view pages show, made anew: has_key, key_locked_away, auto, start,
// open_in, push, push_cancel, stock, prices, coupons, forms_off,
// last_check, last_ok, last_error, stock_ok, prices_ok, coupons_ok,
// woo_coupons_store, account, fails, per_page, in that order, absent
// entries giving their defaults. Never holds the key in any form.
Record settings(db::Connection& conn);

// A key is saved (whether or not this copy can unlock it).
bool connected(db::Connection& conn);
// The ids in the record's forms_off. Reads the record alone (it is asked
// for every order): no unlocking, no store look-ups.
std::set<std::string> _forms_off(db::Connection& conn);
// The plain key of record `s`: "" when there is none or this copy can't
// unlock it.
std::string _key(const Record& s);
// "app" when the record's prices is exactly "app", else "ezformz".
std::string _prices(const Record& s);
// The record's coupons when it is one of COUPON_MODES, else "off".
std::string _coupons(const Record& s);
// The page size, 1 to PER_PAGE: the record's per_page read as Python's
// int() reads it (a number cut to its whole part, a text of digits); PER_PAGE
// when it is absent, null, 0, false, "" or can't be read.
int _per_page(const Record& s);

// Saves the Settings form: a problem text to show (and nothing written),
// or none when all was saved. The record is read once and written once.
std::optional<std::string> save_settings(db::Connection& conn, const Form& form);

// Disconnects: the key, auto, account, last_error and fails leave the
// record, the rest stays; a record left empty loses its meta row.
void forget(db::Connection& conn);

// The coupon codes tied to stores in use whose coupons are managed in the
// store; with `any_store`, {""} as soon as one such store is in use. Store
// records don't tell the codes yet, so without `any_store` it is empty.
std::set<std::string> _woo_codes(db::Connection& conn, bool any_store = false);

}  // namespace kr::ezformz
