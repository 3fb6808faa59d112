// kr::woo, the customer behind a store order: the messaging handles typed
// at checkout, the store orders let through although their new customer
// looks like a blocked one, and finding or adding the customer here.
//
// Nothing here commits: every write (an account link, filled handles,
// followed details, a new customer) joins the caller's transaction. Links
// and the look-alike set are the calling thread's current store's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/value.h"
#include "db/connection.h"
#include "woo/json.h"

namespace kr::woo {

// The opening words of the problem of a store order held back because its
// new customer looks like a blocked one.
inline constexpr std::string_view LOOKALIKE = "Looks like ";
// The customers a store order may go to: the business's own (no sales
// person), or a blocked one whoever's it is, so that a blocked person is
// still caught.
inline constexpr std::string_view BUSINESS_CUSTOMER = "(sales_person_id IS NULL OR status = 'Blocked')";

// The handle typed at checkout for `app` (telegram, whatsapp or discord),
// tidied by calc::contact_value: from the checkout field named after the
// app (any letter case), else the first field ending "_<app>" that isn't
// hidden (a leading "_"), else the app's entry of a "contact" record.
std::optional<std::string> store_contact(const Json& w, std::string_view app);
std::optional<std::string> store_telegram(const Json& w);
// Each app of calc::CONTACT_APPS, in order, with its handle or null.
Map store_contacts(const Json& w);
// The checkout's handles go onto customer `cid` where its own are empty;
// returns how many fields were filled.
int64_t fill_telegram(db::Connection& conn, const std::string& cid, const Json& w);

// The ids of the current store's orders let through as not the blocked
// customer they look like; empty when the stored value isn't JSON.
std::set<std::string> lookalike_ok(db::Connection& conn);
// Adds the order's id to that set, stored as a JSON array sorted as texts.
void allow_lookalike(db::Connection& conn, const Json& woo_id);

// The store account behind a store order: its customer_id as a whole
// number; none for a guest (0), an absent or a non-whole value.
std::optional<int64_t> _account_id(const Json& w);
// The customer details the order gives: name (only the typed first and last
// names), email, phone, address_line1, address_line2, city, postal_code,
// ship_to_state and country, read as _addr reads them.
Map _details(const Json& w);
// Where those details come from, in words: "WooCommerce account" for an
// account read by the customer import (its id begins "customer "), else
// "WooCommerce order #" and its number (its id without one).
std::string _source(const Json& w);
// When the store last changed it, in UTC: the first 19 characters of
// date_modified_gmt, else date_created_gmt, that begin as a date and time.
std::optional<std::string> _when(const Json& w);

// Following the store's details for a customer. Until the rule that follows
// them is built, each hand-over is only given to the watcher (none by
// default); the answer, the number of details changed here, is 0.
struct DetailsHandOver {
  std::string customer_id;
  Map details;
  std::string source;
  std::optional<std::string> when;
  bool note_only = false;
};
int64_t store_details(db::Connection& conn, const DetailsHandOver& handover);
// Sets what sees every hand-over of this thread (none to stop); returns the
// earlier watcher.
using DetailsWatcher = std::function<void(const DetailsHandOver&)>;
DetailsWatcher watch_store_details(DetailsWatcher watcher);

struct CustomerResult {
  std::optional<std::string> id;       // the customer here (the blocked one when refused)
  std::optional<std::string> problem;  // why the order can't go to them
  bool made_new = false;               // this call added the customer
};
// The customer of store order `w`: through the store account's link, else
// the e-mail (then linked unconfirmed), refused when blocked; else, with a
// name, a new customer ("C-" and the next number), unless, for an order
// (not a past one, `history`) not let through, it looks like a blocked
// customer by more than the name alone. The caller commits.
CustomerResult _customer(db::Connection& conn, const Json& w, bool history = false);

}  // namespace kr::woo
