// Capabilities, roles, the person record and the permission check.
#include <gtest/gtest.h>

#include "access/access.h"
#include "core/text.h"

namespace acc = kr::access;
using acc::User;

namespace {

// Compares capability sets as space-joined text, so a failure shows the whole set and a table row
// can be read at a glance. The tests go from the sets that roles and switches give, through the
// person record built on them, to the rules that match an endpoint and method against a person. No
// database is used: people are built in place, and the rule tables are read straight from the
// access code.
std::string keys(const acc::CapSet& c) { return kr::text::join(c.keys(), " "); }

TEST(Caps, EveryRoleAndSwitchGivesItsCapabilitySet) {
  struct Case {
    const char* role;
    bool money;
    const char* expected;  // in CAPS order
  };
  // Both settings of the money switch are listed for each role. It changes only order_entry, which
  // gains view_money, and read_only, which gains view_money and export. An unknown role gets an
  // empty set, not an error.
  const Case cases[] = {
      {"owner", false,
       "view view_sales view_money edit_orders ship receive edit_inventory edit_catalog delete unblock export "
       "backup admin remove_users sales_self"},
      {"owner", true,
       "view view_sales view_money edit_orders ship receive edit_inventory edit_catalog delete unblock export "
       "backup admin remove_users sales_self"},
      {"manager", false,
       "view view_sales view_money edit_orders ship receive edit_inventory edit_catalog delete unblock export "
       "backup"},
      {"manager", true,
       "view view_sales view_money edit_orders ship receive edit_inventory edit_catalog delete unblock export "
       "backup"},
      {"order_entry", false, "view view_sales edit_orders ship"},
      {"order_entry", true, "view view_sales view_money edit_orders ship"},
      {"shipping", false, "view ship receive"},
      {"shipping", true, "view ship receive"},
      {"read_only", false, "view view_sales"},
      {"read_only", true, "view view_sales view_money export"},
      {"sales", false, "sales_self"},
      {"sales", true, "sales_self"},
      {"superuser", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.role) + (c.money ? " +money" : ""));
    EXPECT_EQ(keys(acc::caps_for(c.role, c.money)), c.expected);
  }
  // Fails when a role is added to one table and not to the other.
  EXPECT_EQ(acc::ROLE_CAPS().size(), acc::ROLES.size());
}

TEST(Caps, PersonRecord) {
  User owner(1, "ann", "Ann", "owner");
  EXPECT_TRUE(owner.is_full());
  // All 15 capabilities of the owner row above; switching off can_remove_users takes away exactly
  // one and leaves 14, which is enough for the person not to count as full.
  EXPECT_EQ(owner.caps.size(), 15u);

  User no_remove(1, "ann", "Ann", "owner", false, false, /*can_remove_users=*/false);
  EXPECT_FALSE(no_remove.is_full());
  EXPECT_EQ(no_remove.caps.size(), 14u);
  EXPECT_FALSE(no_remove.can("remove_users"));

  // The money switch is on here and still adds nothing to the sales role.
  User sales(2, "sam", "Sam", "sales", true, false, true, kr::Value(int64_t{4}));
  EXPECT_EQ(keys(sales.caps), "sales_self");
  EXPECT_FALSE(sales.is_full());
  EXPECT_EQ(sales.sales_person_id, kr::Value(int64_t{4}));

  // A role nobody defined keeps its raw text as its shown name and can do nothing.
  User odd(3, "x", "X", "superuser", true);
  EXPECT_TRUE(odd.caps.empty());
  EXPECT_EQ(odd.role_name(), "superuser");
  EXPECT_FALSE(odd.is_full());
  // Asking for an unknown capability answers false and doesn't throw.
  EXPECT_FALSE(odd.can("no_such_capability"));

  // The person used when there is no sign-in: no id and no user name, but shown as "Owner" and
  // holding every capability in CAPS.
  const User& implicit = acc::NO_SIGN_IN();
  EXPECT_FALSE(implicit.id);
  EXPECT_FALSE(implicit.username);
  EXPECT_EQ(implicit.name, "Owner");
  EXPECT_EQ(implicit.role_name(), "Owner");
  EXPECT_TRUE(implicit.implicit);
  for (const auto& c : acc::CAPS) EXPECT_TRUE(implicit.can(c.key)) << c.key;
}

TEST(Rules, TablesAreConsistent) {
  // Every rule names only real capabilities (parse refuses others), no
  // endpoint is both public and ruled, and every sales endpoint has a rule.
  for (const auto& ep : acc::PUBLIC()) EXPECT_EQ(acc::RULES().count(ep), 0u) << ep;
  for (const auto& ep : acc::SALES_ENDPOINTS()) EXPECT_EQ(acc::RULES().count(ep), 1u) << ep;
  for (const auto& [ep, rule] : acc::RULES()) {
    // A rule with neither method would cover no request at all.
    EXPECT_TRUE(rule.GET || rule.POST) << ep;
    if (rule.label) {
      EXPECT_FALSE(rule.label->empty()) << ep;
    }
  }
}

TEST(Rules, AllowedAndMissing) {
  // Lacks only remove_users, so it shows where a full person is let through and a nearly full one
  // is held to the rules.
  User owner_no_remove(1, "o", "O", "owner", false, false, false);
  User manager(2, "m", "M", "manager");
  User order_entry(3, "e", "E", "order_entry");
  User read_only_money(4, "r", "R", "read_only", true);
  User read_only(5, "r2", "R2", "read_only");
  User sales(6, "s", "S", "sales", false, false, true, kr::Value(int64_t{1}));
  const User& full = acc::NO_SIGN_IN();
  struct Case {
    const User* user;
    const char* endpoint;  // nullptr: no route matched
    const char* method;
    bool allowed;
    // The missing capabilities in alphabetical order, joined by blanks. It is empty when access is
    // allowed, and also when it is refused for a reason no capability would cure.
    const char* missing;
  };
  // HEAD and OPTIONS are judged like GET, and PUT and DELETE like POST: read_only may send HEAD to
  // "orders", while its PUT to "order_save" lacks edit_orders. An endpoint without a rule is open
  // to a full person and refused to others with nothing missing, as "no_such_endpoint" shows. The
  // sales role is held to its own endpoints, so "branding_logo" is refused to it but open to
  // read_only.
  const Case cases[] = {
      {&sales, nullptr, "POST", true, ""},
      {&sales, "share_logout", "POST", true, ""},
      {&read_only, "share_logout", "GET", true, ""},
      {&full, "share_logout", "DELETE", true, ""},
      {&full, "sales_people_page", "POST", true, ""},
      {&full, "no_such_endpoint", "GET", true, ""},
      {&owner_no_remove, "user_delete", "POST", false, "remove_users"},
      {&owner_no_remove, "no_such_endpoint", "GET", false, ""},
      {&owner_no_remove, "settings_page", "POST", true, ""},
      {&manager, "settings_page", "POST", false, "admin"},
      {&order_entry, "customer_export", "GET", false, "export view_money"},
      {&read_only_money, "customer_export", "GET", true, ""},
      {&read_only, "orders", "HEAD", true, ""},
      {&read_only, "orders", "OPTIONS", true, ""},
      {&read_only, "orders", "PUT", false, ""},
      {&manager, "order_save", "DELETE", true, ""},
      {&read_only, "order_save", "PUT", false, "edit_orders"},
      {&manager, "dashboard", "POST", false, ""},
      {&sales, "orders", "GET", false, "view"},
      {&sales, "help_page", "GET", true, ""},
      {&sales, "about_page", "GET", true, ""},
      {&sales, "my_stock", "GET", true, ""},
      {&sales, "my_own_paid", "POST", true, ""},
      {&sales, "branding_logo", "GET", false, ""},
      {&read_only, "branding_logo", "GET", true, ""},
      {&order_entry, "shipping_export", "GET", true, ""},
      {&read_only, "account_two_step", "POST", true, ""},
      {&read_only, "agreement_page", "POST", false, "admin"},
  };
  for (const auto& c : cases) {
    // A null pointer must become an empty optional, since a std::string can't be built from one.
    std::optional<std::string> ep = c.endpoint ? std::optional<std::string>(c.endpoint) : std::nullopt;
    SCOPED_TRACE(c.user->role + " " + c.method + " " + ep.value_or("(none)"));
    EXPECT_EQ(acc::allowed(*c.user, ep, c.method), c.allowed);
    // Asked with the same arguments as the check before it, so the decision and its explanation
    // are held together case by case.
    EXPECT_EQ(kr::text::join(acc::missing_caps(*c.user, ep, c.method), " "), c.missing);
  }
}

TEST(Rules, Labels) {
  EXPECT_EQ(acc::label("payment_add"), "Recorded a payment");
  // Without a label of its own, an endpoint gets one from its name: underscores become blanks, the
  // first letter is a capital and the rest are small, so "ORDERS_page" gives "Orders page".
  EXPECT_EQ(acc::label("card_fields_pref"), "Card fields pref");
  EXPECT_EQ(acc::label("ORDERS_page"), "Orders page");
  EXPECT_EQ(acc::label(std::nullopt), "");
  EXPECT_EQ(acc::label("sales_move_undo"), "Undid a stock move to a sales person");
  EXPECT_EQ(acc::label("my_order_ship"), "Saved tracking (sales person)");
  // The label that names this computer is in Linux words (unchanged).
  EXPECT_EQ(acc::label("settings_connect"), "Changed which copy this PC opens");
}

TEST(Rules, RuleMaker) {
  // An empty text still makes a GET rule, one that asks for no capability. That differs from
  // leaving GET out, where the rule doesn't cover the method.
  auto r = acc::_r("", "edit_orders delete", "Did it");
  ASSERT_TRUE(r.GET && r.POST);
  EXPECT_TRUE(r.GET->empty());
  EXPECT_EQ(r.POST->sorted_keys(), (std::vector<std::string>{"delete", "edit_orders"}));
  EXPECT_EQ(r.label, "Did it");
  // With no arguments nothing is set, neither method nor label.
  auto none = acc::_r();
  EXPECT_FALSE(none.GET || none.POST || none.label);
  // "viewing" merely starts with a real capability; names must match as a whole, and an unknown
  // one throws when the rule is made.
  EXPECT_THROW(acc::_r("viewing"), kr::Error);
}

}  // namespace
