// kr::access: who is behind a request and what that person may do.
//
// Fifteen capabilities, six roles, the rule of every endpoint and the one
// permission check; user accounts, passwords and password sign-in with
// pauses; the server owner account and the activity log; sessions,
// sign-out and the database side of 2-step sign-in.
//
// The tables are built once, on first use, and only read afterwards, so
// every function here may be called from any request thread. Account and
// sign-in operations report a refusal as a returned message for the person,
// never as an exception; database errors reach the caller.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/value.h"

namespace kr::db {
class Connection;
class Row;
}  // namespace kr::db

namespace kr::access {

// ---------------------------------------------------------------- capabilities

struct Capability {
  const char* key;
  const char* description;  // shown on the forbidden page
};

// The fifteen capabilities, in their display order.
inline constexpr std::array<Capability, 15> CAPS{{
    {"view", "See orders, customers, inventory and the catalog"},
    {"view_sales", "See sales amounts: order totals, payments, prices and balances"},
    {"view_money", "See costs, margins, profit, commissions and the P&L"},
    {"edit_orders", "Take orders: orders, customers, payments, research-use agreements"},
    {"ship", "Ship orders: the queue, tracking, packing slips"},
    {"receive", "Receive stock in"},
    {"edit_inventory", "Lots, QC, COAs, movements, vendors, expenses and receipts"},
    {"edit_catalog", "Products and prices, price lists, promo codes, affiliates, sales tax"},
    {"delete", "Delete records"},
    {"unblock", "Unblock customers and say a look-alike isn't the blocked customer"},
    {"export", "Export data"},
    {"backup", "Make backups"},
    {"admin", "Settings, users, import, restore and erase"},
    {"remove_users", "Remove users"},
    {"sales_self", "Their own stock, customers and orders (a sales person's sign-in)"},
}};

// Position of a capability key in CAPS, or -1 for a key that is not one.
int cap_index(std::string_view key);
// The description of a capability key, or "" for a key that is not one.
std::string cap_description(std::string_view key);

// An immutable set of capability keys, held as a bit mask over CAPS.
class CapSet {
 public:
  constexpr CapSet() = default;
  constexpr explicit CapSet(uint32_t bits) : bits_(bits) {}
  // The keys of a space-separated text ("edit_orders delete"); "" is the
  // empty set. An unknown key throws kr::Error (tables are checked at load).
  static CapSet parse(std::string_view keys);

  bool contains(std::string_view key) const;
  bool contains_all(CapSet other) const { return (bits_ & other.bits_) == other.bits_; }
  CapSet with(std::string_view key) const;
  CapSet without(std::string_view key) const;
  size_t size() const;
  bool empty() const { return bits_ == 0; }
  // The keys in ascending order of key (as sorted() gives in Python).
  std::vector<std::string> sorted_keys() const;
  // The keys in the order of CAPS.
  std::vector<std::string> keys() const;
  uint32_t bits() const { return bits_; }
  bool operator==(const CapSet&) const = default;

 private:
  uint32_t bits_ = 0;
};

inline constexpr CapSet ALL{(1u << CAPS.size()) - 1};

// ---------------------------------------------------------------- roles

struct Role {
  const char* key;
  const char* name;
  const char* description;
};

// The six roles, in the order they are offered and listed.
inline constexpr std::array<Role, 6> ROLES{{
    {"owner", "Owner", "Everything, including users, settings, import, restore and erase."},
    {"manager", "Manager",
     "All day-to-day work, including deleting records, prices, promo codes, affiliates and payouts. "
     "Not users, settings, import, restore or erase."},
    {"order_entry", "Order entry",
     "Takes orders: orders, customers and payments, and ships them. Can't delete, change prices or "
     "touch inventory."},
    {"shipping", "Shipping",
     "Packs and ships: the shipping queue, tracking and packing slips, and receiving stock. No money: no "
     "costs, profit or sales amounts."},
    {"read_only", "Read-only", "Sees what it's allowed to and changes nothing."},
    {"sales", "Sales",
     "A sales person: only their own pages. The stock they hold, their customers, their orders or own "
     "sales, their incoming shipments, and their commission or what they owe the business. Nothing of "
     "the business's."},
}};

// Roles for which the "can see costs and profit" switch counts, in order.
inline constexpr std::array<const char*, 2> MONEY_OPTIONAL{{"order_entry", "read_only"}};
bool money_optional(std::string_view role);

// Role key to display name.
const std::map<std::string, std::string>& ROLE_NAMES();
// Role key to its capability set (without the money switch).
const std::map<std::string, CapSet>& ROLE_CAPS();
bool is_role(std::string_view role);

// The capabilities of a role with the money switch; an unknown role gets none.
CapSet caps_for(std::string_view role, bool can_see_money = false);

// ---------------------------------------------------------------- the person

// The person behind a request. `caps` is worked out once when the record is
// made; the can_remove_users setting only decides whether it holds remove_users.
struct User {
  std::optional<int64_t> id;
  std::optional<std::string> username;
  std::string name;
  std::string role;
  Value sales_person_id;  // as passed in; null when none
  bool can_see_money = false;
  bool implicit = false;
  CapSet caps;

  User(std::optional<int64_t> id, std::optional<std::string> username, std::string name, std::string role,
       bool can_see_money = false, bool implicit = false, bool can_remove_users = true,
       Value sales_person_id = Value());

  std::string role_name() const;
  // Holds every one of the fifteen capabilities: refused nothing.
  bool is_full() const { return caps == ALL; }
  bool can(std::string_view cap) const { return caps.contains(cap); }
};

// The implicit owner of a computer with sign-in off: one shared record.
const User& NO_SIGN_IN();

// ---------------------------------------------------------------- endpoint rules

struct Rule {
  std::optional<CapSet> GET;   // none: reads refused to all but a full person
  std::optional<CapSet> POST;  // none: writes refused to all but a full person
  std::optional<std::string> label;
};

// Makes a rule from space-separated capability keys (nullptr: none).
Rule _r(const char* get = nullptr, const char* post = nullptr, const char* label = nullptr);

// Endpoint name to rule, one for every endpoint that needs a sign-in.
const std::unordered_map<std::string, Rule>& RULES();
// Endpoints that need no sign-in and have no rule.
const std::unordered_set<std::string>& PUBLIC();
// The only endpoints, besides the public ones, a sales sign-in may use.
const std::unordered_set<std::string>& SALES_ENDPOINTS();

// May this person use this endpoint with this method (in capitals)?
// An endpoint of nullopt (no route matched) is allowed.
bool allowed(const User& user, const std::optional<std::string>& endpoint, std::string_view method);
// The keys the endpoint's rule for that method needs and the person lacks,
// in ascending order of key.
std::vector<std::string> missing_caps(const User& user, const std::optional<std::string>& endpoint,
                                      std::string_view method);
// The activity-log wording of a write to the endpoint.
std::string label(const std::optional<std::string>& endpoint);

}  // namespace kr::access
