// Does a person look like a blocked customer, how sure is that, and why.
// Every comparison is made on normalised keys, so the same email, phone,
// street address, name or payment account typed in different ways compares
// equal. A key is a text; the empty text is no key and never matches.
// Everything here reads on the caller's connection and never writes.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calc/base/base.h"

namespace kr::calc {

// Long street words and their short forms (street -> st, north -> n, ...).
extern const std::map<std::string, std::string> _STREET_WORDS;
// The words that start an apartment part of a street line ("#" does too).
extern const std::set<std::string> _UNIT;

// Trimmed and lower-cased when it holds "@", else none.
std::string norm_email(const Value& v);
// The last 10 digits (all of them when fewer) when there are 7 or more.
std::string norm_phone(const Value& v);
// "words|zip": the street line lower-cased, cut at the apartment part, with
// street words shortened, and the first five digits of the postal code;
// none unless a word is left and the ZIP has five digits.
std::string norm_street(const Value& line1, const Value& postal);
// Lower-case letters a-z in single-spaced words.
std::string norm_name(const Value& v);
// An email as written (lower case, no blanks), a phone's key, or a handle
// without its leading @ and $ when it has 4 characters or more.
std::string norm_payer(const Value& v);

// Lower-case customer id -> the payer keys of every payment on its orders.
using PayerMap = std::map<std::string, std::set<std::string>>;
PayerMap payer_accounts(db::Connection& conn);

struct PersonKeys {
  std::string email, phone, street, name, zip, city;
};
// The keys of one customer record (a row, a posted form, an incoming
// order's customer); a missing field counts as no value.
PersonKeys _who(const Map& row);

// The blocked customers (full rows) and the payer map, read once and shared
// by many checks. With nobody blocked the map is empty and payments are
// not read.
struct BlockedContext {
  std::vector<db::Row> blocked;
  std::vector<PersonKeys> keys;  // each blocked customer's keys, worked out once
  PayerMap payers;
};
BlockedContext _blocked_context(db::Connection& conn);
// The same for checking one existing customer: only the payment accounts of
// the blocked customers and of that customer are read, which is all a
// check of that one customer compares.
// With `blocked` (what blocked_only() gave for the data as it is now),
// only that customer's own accounts are read.
BlockedContext _blocked_context_for(db::Connection& conn, const Value& customer_id,
                                    const BlockedContext* blocked = nullptr);
// The blocked customers with their keys and their own payment accounts
// alone: a figure over the whole business, for a caller that keeps it
// while the data is unchanged (as a value, blocked_as_value and back).
BlockedContext blocked_only(db::Connection& conn);
Value blocked_as_value(const BlockedContext& ctx);
BlockedContext blocked_from_value(const Value& v);

struct BlockedMatch {
  db::Row customer;  // the blocked customer's row
  std::vector<std::string> reasons;
  std::string level;  // "strong", "medium" or "weak"
};
// The blocked customers the candidate looks like, surest first (strong,
// medium, weak; more reasons first; else in the order read). `exclude_id`
// is the candidate's own id: it is never matched with itself, and its own
// payment accounts take part. Without a context one is read.
std::vector<BlockedMatch> blocked_matches(db::Connection& conn, const Map& candidate,
                                          const std::optional<std::string>& exclude_id = std::nullopt,
                                          const BlockedContext* context = nullptr);

// The ids of the blocked customers this customer was declared not to be,
// lower case (read leniently: pieces trimmed, empty ones dropped).
std::set<std::string> cleared_ids(const Map& cust);

// An existing customer's strong and medium matches, less the cleared ones.
std::vector<BlockedMatch> lookalike_hits(db::Connection& conn, const Map& cust,
                                         const BlockedContext* context = nullptr);

struct Lookalike {
  Value customer_id, name;
  BlockedMatch match;  // the surest remaining match
};
// Every customer who is not blocked and still looks like a blocked one.
std::vector<Lookalike> blocked_lookalikes(db::Connection& conn);

// Pending orders of blocked customers, oldest order date first: order_id,
// order_date, customer_id, customer_name, blocked_reason.
std::vector<db::Row> blocked_open_orders(db::Connection& conn);

}  // namespace kr::calc
