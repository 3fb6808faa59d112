// kr::stores, a store's settings record and its addresses.
//
// The raw record is what _meta (stores/woo.h) gives: an ordered Map, so an
// entry no writer touches keeps its place through a read, change and save.
// A save replaces the record whole; every writer reads it, changes its own
// entries and saves what it read. An absent entry reads as its default.
//
// Nothing here commits: the caller commits, or rolls back.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/value.h"
#include "db/connection.h"
#include "stores/woo.h"

namespace kr::stores {

// ---- the record ----

// The view of the record of the store being worked on, made anew on each
// call, with exactly these entries in this order: url, key, has_secret,
// secret_locked_away, statuses, auto, push, push_refunds, stock,
// pull_tracking, coupons, customers, coupon_error, prices, prices_ok,
// price_list, customer_error, start, last_check, last_ok, last_error,
// last_secs, store_name. Absent entries give their defaults (null for
// "nothing"). Never holds the secret in any form. Never throws on an entry
// of an unexpected type; database errors reach the caller.
Map settings(db::Connection& conn);

// `s` becomes the whole record of the store being worked on. A record that
// is not empty first makes sure the store has its row (_listed); an empty
// one deletes the meta row and makes no store row.
void _save(db::Connection& conn, const Map& s);

// Runs `change` on the record of the store being worked on and saves what it
// leaves, with the database's write lock taken before the read (BEGIN
// IMMEDIATE when no transaction is open), so two writers of one record never
// interleave between their read and their save. Every writer of a store
// record goes through here. It never waits for _sync_lock, which a store
// check holds for minutes. `change` returns false to save nothing.
void edit_record(db::Connection& conn, const std::function<bool(Map&)>& change);

// The Disconnect step: key, secret, auto, store_name and last_error leave
// the record, the rest stays; a record left empty loses its meta row.
void forget(db::Connection& conn);

// The plain consumer secret of the raw record `s`; "" when there is none or
// this computer can't unlock it. Never throws.
std::string _secret(const Map& s);

// ---- modes (absent or unknown entries give the default) ----

// "store" or "app" as stored, else "off".
std::string coupon_mode(const Map& s);
// "app" as stored, else "store".
std::string price_mode(const Map& s);
// The choices of the setting `prices`, in order, with their labels.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> PRICE_MODES{{
    {"store", "The store (this app never changes store prices)"},
    {"app", "This app: Catalog prices are sent to the store"},
}};
// "off" as stored, else "update".
std::string customer_mode(const Map& s);

// ---- addresses ----

// The address the owner typed or pasted, in its stored form: blanks and
// quote marks trimmed from the ends, "https://" put in front when it has
// no http(s) scheme, the path cut before a lower-case "wp-login.php",
// "wp-admin" or "wp-json" segment and its trailing slashes dropped, query
// and fragment dropped; scheme and host part lower-cased, the path keeps its
// letter case. "" when nothing is left. Never refuses an address.
std::string clean_url(std::string_view url);

// The address may be called: it names a host, has no user information, and
// is https, or plain http to this computer itself (localhost, 127.0.0.1,
// ::1). False for anything that can't be split.
bool _url_ok(std::string_view url);

// The two addresses name the same store: compared in lower case (ASCII
// letters only; host names are ASCII) without an http(s) scheme, a "www."
// right behind it and trailing slashes. A port or sub-folder makes another
// store.
bool same_store(std::string_view a, std::string_view b);

}  // namespace kr::stores
