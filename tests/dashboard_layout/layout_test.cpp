// The dashboard layout: resolving stored texts for people with different
// capabilities, laying sections out in rows, the Customize form, and where a
// layout is kept (a person's own row, or the shared meta key).
#include <gtest/gtest.h>

#include "access/access.h"
#include "dashboard_layout/dashboard_layout.h"
#include "support/fixture.h"
#include "web/http.h"

namespace dl = kr::dashboard_layout;
using kr::Value;
using Keys = std::vector<std::string>;
using Rows = std::vector<Keys>;

namespace {

// Written out by hand and not read from SECTIONS(), so that moving, adding or renaming a section
// there fails the tests until this list is changed too.
const Keys STANDARD{"today",       "summary",      "shipping",      "low_stock", "trend",     "inventory", "sales",
                    "lots_status", "top_products", "top_customers", "recent",    "no_photos", "exceptions"};

dl::Can all_caps() {
  return [](std::string_view) { return true; };
}
// The name is captured by value because the returned function outlives this call's parameter.
dl::Can without(std::string cap) {
  return [cap](std::string_view c) { return c != cap; };
}

// Flattens the groups into one list of keys, in group order, so tests can count tiles or look for
// one without knowing its group.
Keys tile_keys(const dl::ResolvedLayout& r) {
  Keys out;
  for (const auto& [group, tiles] : r.tiles)
    for (const auto& t : tiles) out.push_back(t.first);
  return out;
}

bool has(const Keys& keys, const std::string& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); }

kr::web::MultiDict form(std::vector<std::pair<std::string, std::string>> items) {
  return kr::web::MultiDict(std::move(items));
}

// A form that ticks every offered section and tile.
kr::web::MultiDict all_ticked(const dl::ResolvedLayout& r) {
  // The order also holds the hidden sections, so these get ticked as well; a test that wants one
  // hidden must take its tick out again.
  kr::web::MultiDict f;
  for (const auto& key : r.order) f.add("show_" + key, "1");
  for (const auto& key : tile_keys(r)) f.add("tile_" + key, "1");
  return f;
}

}  // namespace

TEST(DashboardLayout, Tables) {
  // Other tests lean on these totals: 13 sections and 31 tiles are what a form with nothing ticked
  // must hide, and 31 less the six money tiles gives 25.
  ASSERT_EQ(dl::SECTIONS().size(), 13u);
  Keys keys;
  for (const auto& s : dl::SECTIONS()) keys.push_back(s.key);
  EXPECT_EQ(keys, STANDARD);
  EXPECT_EQ(dl::LABEL().at("trend"), "Sales trends chart");
  EXPECT_EQ(dl::WIDTH().at("shipping"), "half");
  EXPECT_EQ(dl::OFF_BY_DEFAULT(), (std::set<std::string, std::less<>>{"no_photos", "recent"}));
  EXPECT_EQ(dl::ALL_TILES().size(), 31u);
  Keys groups;
  for (const auto& [g, tiles] : dl::TILES()) groups.push_back(g);
  EXPECT_EQ(groups, (Keys{"today", "summary", "inventory", "sales"}));
}

TEST(DashboardLayout, NothingUsableStoredGivesTheStandardLayout) {
  // The values are an absent text, an empty one, JSON that is not an object, text that is not
  // JSON, and an object whose "order" is a string instead of a list. None may throw, and each
  // gives the same result as nothing stored.
  for (const std::optional<std::string>& raw : std::vector<std::optional<std::string>>{
           std::nullopt, "", "[]", "null", "nonsense", "\"text\"", "3", "{\"order\": \"today\"}"}) {
    const dl::ResolvedLayout r = dl::resolve(raw, all_caps());
    EXPECT_EQ(r.order, STANDARD) << raw.value_or("(none)");
    EXPECT_EQ(r.hidden, (std::set<std::string>{"no_photos", "recent"}));
    EXPECT_TRUE(r.tiles_hidden.empty());
    EXPECT_EQ(tile_keys(r).size(), 31u);
    // Hidden sections are left out before rows are made, so recent and no_photos do not appear.
    // Half-width neighbours such as shipping and low_stock share a row.
    EXPECT_EQ(dl::rows(r), (Rows{{"today"},
                                 {"summary"},
                                 {"shipping", "low_stock"},
                                 {"trend"},
                                 {"inventory"},
                                 {"sales", "lots_status"},
                                 {"top_products", "top_customers"},
                                 {"exceptions"}}));
  }
}

// What a person may see is settled before the stored text counts: naming a section in "order" or
// "seen" does not bring it back.
TEST(DashboardLayout, CapabilitiesComeFirst) {
  // Counts the questions put to the capability function, so that asking for sections or tiles that
  // need no capability, or asking twice, is noticed.
  int asked = 0;
  const dl::ResolvedLayout no_ship =
      dl::resolve(R"({"order": ["shipping", "no_photos", "today"], "hidden": ["shipping"], "seen": ["no_photos"]})",
                  [&](std::string_view c) {
                    ++asked;
                    return c != "ship";
                  });
  // Once per section and tile that names a capability: 2 sections, 8 tiles.
  EXPECT_EQ(asked, 10);
  // Both sections need "ship". They are missing from the order although the stored text names
  // them, and from hidden too, which leaves only recent there.
  EXPECT_FALSE(has(no_ship.order, "shipping"));
  EXPECT_FALSE(has(no_ship.order, "no_photos"));
  EXPECT_EQ(no_ship.hidden, (std::set<std::string>{"recent"}));
  EXPECT_FALSE(has(tile_keys(no_ship), "today_ready"));
  EXPECT_FALSE(has(tile_keys(no_ship), "today_blocked"));
  // Low stock loses its partner and spans the page.
  EXPECT_EQ(dl::rows(dl::resolve(std::nullopt, without("ship")))[2], (Keys{"low_stock"}));

  const dl::ResolvedLayout no_money =
      dl::resolve(R"({"tiles_hidden": ["gross_profit", "orders", "nope", 7]})", without("view_money"));
  // No section depends on view_money, only tiles do, so the order stays whole while six of the 31
  // tiles go.
  EXPECT_EQ(no_money.order, STANDARD);
  for (const char* k : {"today_nocost", "today_month", "p_profit", "p_inv", "inv_value", "gross_profit"})
    EXPECT_FALSE(has(tile_keys(no_money), k)) << k;
  EXPECT_EQ(tile_keys(no_money).size(), 25u);
  // The hidden money tile stays hidden (and grants nothing); unknown keys go.
  EXPECT_EQ(no_money.tiles_hidden, (std::set<std::string>{"gross_profit", "orders"}));
}

TEST(DashboardLayout, StoredOrders) {
  struct Case {
    const char* stored;
    Keys order;
  };
  // A section the stored order lacks is placed right after the one before it in the standard
  // order. With ["trend", "today"], inventory through exceptions follow trend, while summary,
  // shipping and low_stock follow today. A section added to the table later thus lands beside its
  // usual neighbour, not at the end.
  const std::vector<Case> cases{
      {R"({"order": ["exceptions", "today"]})",
       {"exceptions", "today", "summary", "shipping", "low_stock", "trend", "inventory", "sales", "lots_status",
        "top_products", "top_customers", "recent", "no_photos"}},
      {R"({"order": ["trend", "today"]})",
       {"trend", "inventory", "sales", "lots_status", "top_products", "top_customers", "recent", "no_photos",
        "exceptions", "today", "summary", "shipping", "low_stock"}},
      // Unknown keys, numbers and repeats: each section once, at its first place.
      {R"({"order": ["bogus", 4, "sales", "today", "sales", null, "summary"]})",
       {"sales", "lots_status", "top_products", "top_customers", "recent", "no_photos", "exceptions", "today",
        "summary", "shipping", "low_stock", "trend", "inventory"}},
  };
  for (const Case& c : cases) EXPECT_EQ(dl::resolve(c.stored, all_caps()).order, c.order) << c.stored;
}

TEST(DashboardLayout, HiddenAndSeen) {
  // A hidden section the person is not offered is in neither list.
  const dl::ResolvedLayout r = dl::resolve(R"({"hidden": ["shipping", "trend", "zzz"]})", without("ship"));
  // shipping is not offered and zzz is unknown, so both drop out. recent joins because it starts
  // hidden and nothing says it was seen.
  EXPECT_EQ(r.hidden, (std::set<std::string>{"recent", "trend"}));
  EXPECT_FALSE(has(r.order, "shipping"));
  // The sections that start hidden stay so until seen, then follow `hidden`.
  EXPECT_TRUE(dl::resolve(R"({"seen": ["no_photos"]})", all_caps()).hidden.contains("recent"));
  // Once seen, a section that starts hidden is shown unless "hidden" names it, which is how a
  // person's choice to show it is kept.
  EXPECT_FALSE(dl::resolve(R"({"seen": ["recent"]})", all_caps()).hidden.contains("recent"));
  EXPECT_TRUE(dl::resolve(R"({"seen": ["recent"], "hidden": ["recent"]})", all_caps()).hidden.contains("recent"));
}

TEST(DashboardLayout, Rows) {
  // Builds a layout by hand from an order and a hidden set, the two parts these cases vary,
  // without going through resolve().
  auto layout = [](Keys order, std::set<std::string> hidden) {
    dl::ResolvedLayout r;
    r.order = std::move(order);
    r.hidden = std::move(hidden);
    return r;
  };
  // trend is full width and stands alone, the next two halves pair up, and top_products has no
  // half left to join, so it gets a row of its own.
  EXPECT_EQ(dl::rows(layout({"trend", "sales", "lots_status", "top_products"}, {})),
            (Rows{{"trend"}, {"sales", "lots_status"}, {"top_products"}}));
  // Only direct neighbours pair. The full-width trend parts the two halves, and pulling them
  // together would change the person's order.
  EXPECT_EQ(dl::rows(layout({"sales", "trend", "lots_status"}, {})), (Rows{{"sales"}, {"trend"}, {"lots_status"}}));
  // The hidden section is skipped before pairing, so sales and top_products become neighbours and
  // share a row.
  EXPECT_EQ(dl::rows(layout({"sales", "lots_status", "top_products"}, {"lots_status"})),
            (Rows{{"sales", "top_products"}}));
  EXPECT_TRUE(dl::rows(layout({}, {})).empty());
}

TEST(DashboardLayout, FromFormOrdersAndMoves) {
  const dl::ResolvedLayout current = dl::resolve(std::nullopt, all_caps());
  // Ticks every section so that only the order and move fields differ between cases, then reads
  // "order" back out of the stored JSON. The form is taken by value because the ticks are added to
  // it.
  auto stored_order = [&](kr::web::MultiDict f) {
    for (const auto& key : current.order) f.add("show_" + key, "1");
    return dl::_strs(dl::_parse(dl::from_form(f, current))["order"]);
  };
  auto with = [](Keys head, Keys tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The standard order after its first three sections, which are the ones the cases below move
  // around.
  Keys rest{"low_stock",    "trend",         "inventory", "sales",     "lots_status",
            "top_products", "top_customers", "recent",    "no_photos", "exceptions"};

  EXPECT_EQ(stored_order(form({})), STANDARD);  // no order field: the current order
  // The empty item, the second shipping and the unknown key are dropped. Sections the field leaves
  // out go to the end in their current order, here today and then the rest; this differs from
  // resolve(), which puts them after their usual neighbour.
  EXPECT_EQ(stored_order(form({{"order", "shipping,,summary,shipping,bogus"}})),
            with({"shipping", "summary", "today"}, rest));
  // An empty order field counts as no field, and the move then swaps shipping with summary above
  // it. Moving summary down, as in the next case, ends in the same order.
  EXPECT_EQ(stored_order(form({{"order", ""}, {"move", "shipping:up"}})), with({"today", "shipping", "summary"}, rest));
  EXPECT_EQ(stored_order(form({{"move", "summary:down"}})), with({"today", "shipping", "summary"}, rest));
  // Each of these leaves the order alone: a move past either end, an unknown direction, no
  // direction, one part too many, an unknown or empty key, and an empty field.
  for (const char* nothing :
       {"today:up", "exceptions:down", "summary:left", "summary", "summary:up:up", "bogus:up", ":up", ""})
    EXPECT_EQ(stored_order(form({{"move", nothing}})), STANDARD) << nothing;
}

TEST(DashboardLayout, FromFormStoresTheWholeLayout) {
  // A move past a hidden section changes the stored order, not what is drawn.
  const dl::ResolvedLayout current = dl::resolve(R"({"hidden": ["summary"], "seen": []})", all_caps());
  kr::web::MultiDict f = all_ticked(current);
  f = form([&] {
    auto items = f.items();
    // Taking a tick out is how a form says "hide this": browsers send nothing for an unticked box.
    // So three sections and one tile are left out here.
    std::erase_if(items, [](const auto& kv) {
      return kv.first == "show_summary" || kv.first == "show_recent" || kv.first == "show_no_photos" ||
             kv.first == "tile_orders";
    });
    items.emplace_back("show_recent", "on");  // only "1" ticks a box
    items.emplace_back("move", "shipping:up");
    return items;
  }());
  const std::string text = dl::from_form(f, current);
  // The whole text is compared, so the order of the keys and the spacing count too. The two hidden
  // lists come out sorted, "seen" repeats the order, and recent stays hidden because "on" is not
  // "1".
  EXPECT_EQ(text,
            R"({"order": ["today", "shipping", "summary", "low_stock", "trend", "inventory", "sales", "lots_status", )"
            R"("top_products", "top_customers", "recent", "no_photos", "exceptions"], )"
            R"("hidden": ["no_photos", "recent", "summary"], "tiles_hidden": ["orders"], )"
            R"("seen": ["today", "shipping", "summary", "low_stock", "trend", "inventory", "sales", "lots_status", )"
            R"("top_products", "top_customers", "recent", "no_photos", "exceptions"]})");
  const dl::ResolvedLayout after = dl::resolve(text, all_caps());
  // summary is hidden before and after, so shipping and low_stock are drawn in the same row as
  // before the move.
  EXPECT_EQ(dl::rows(after)[1], (Keys{"shipping", "low_stock"}));

  // Nothing ticked: every offered section and tile hidden, also the tiles of
  // hidden sections.
  const auto none = dl::_parse(dl::from_form(form({}), current));
  EXPECT_EQ(dl::_strs(none["hidden"]).size(), 13u);
  EXPECT_EQ(dl::_strs(none["tiles_hidden"]).size(), 31u);
  // Every offered section is marked as seen on saving, also the hidden ones. From then on "hidden"
  // alone decides, and the sections that start hidden are no longer hidden by default.
  EXPECT_EQ(none["seen"], none["order"]);

  // A person without view_money keeps a stored hidden money tile hidden,
  // whatever the form says, and cannot change it.
  const dl::ResolvedLayout poorer = dl::resolve(R"({"tiles_hidden": ["gross_profit"]})", without("view_money"));
  // gross_profit is not among this person's tiles, so all_ticked() adds no box for it; the next
  // line adds one by hand, as a made-up form could.
  kr::web::MultiDict g = all_ticked(poorer);
  g.add("tile_gross_profit", "1");
  EXPECT_EQ(dl::_strs(dl::_parse(dl::from_form(g, poorer))["tiles_hidden"]), (Keys{"gross_profit"}));
}

TEST(DashboardLayout, ParseAndStrs) {
  EXPECT_TRUE(dl::_parse(std::nullopt).empty());
  // Whatever the text holds, the result is an object, so callers can look up a key without
  // checking the type first.
  EXPECT_TRUE(dl::_parse("[1]").is_object());
  EXPECT_EQ(dl::_parse(R"({"a": 1})").size(), 1u);
  // Keeps only the strings at the top level, in their order and with repeats. Dropping repeats is
  // left to the caller, as the StoredOrders cases show resolve() doing.
  EXPECT_EQ(dl::_strs(nlohmann::ordered_json::parse(R"(["a", 1, "a", null, ["b"]])")), (Keys{"a", "a"}));
  EXPECT_TRUE(dl::_strs(nlohmann::ordered_json("a")).empty());
}

class DashboardLayoutStore : public kr::testing::FreshDb {};

TEST_F(DashboardLayoutStore, SignInOffUsesOnlyTheMetaKey) {
  const int64_t ann = kr::testing::add_user(*conn, "ann");
  const kr::access::User& owner = kr::access::NO_SIGN_IN();
  EXPECT_FALSE(dl::load(*conn, &owner));
  dl::save(*conn, &owner, std::string(R"({"order": ["trend"]})"));
  EXPECT_EQ(one("SELECT v FROM meta WHERE k = 'dashboard_layout'"), Value(R"({"order": ["trend"]})"));
  // With sign-in off the layout goes to the shared key only, even though a user row exists that
  // could hold it.
  EXPECT_TRUE(one("SELECT dashboard_layout FROM users WHERE id = ?", {ann}).is_none());
  EXPECT_EQ(dl::load(*conn, &owner), std::optional<std::string>(R"({"order": ["trend"]})"));
  // No person at all is treated like sign-in being off: both read the shared key.
  EXPECT_EQ(dl::load(*conn, nullptr), dl::load(*conn, &owner));
  dl::save(*conn, &owner, std::nullopt);
  // Saving nothing removes the key's row instead of leaving an empty text behind.
  EXPECT_EQ(one("SELECT COUNT(*) FROM meta WHERE k = 'dashboard_layout'"), Value(0));
}

TEST_F(DashboardLayoutStore, ASignedInPersonUsesOnlyTheirRow) {
  const int64_t ann = kr::testing::add_user(*conn, "ann");
  const int64_t bob = kr::testing::add_user(*conn, "bob");
  // A shared layout is put in place first, to show that a signed-in person neither reads it nor
  // overwrites it.
  meta("dashboard_layout", R"({"order": ["exceptions"]})");
  const kr::access::User a(ann, "ann", "Ann", "owner");
  EXPECT_FALSE(dl::load(*conn, &a));  // the shared layout is not theirs

  const dl::ResolvedLayout current = dl::resolve(dl::load(*conn, &a), all_caps());
  const std::string text = dl::from_form(all_ticked(current), current);
  dl::save(*conn, &a, text);
  conn->commit();
  EXPECT_EQ(dl::load(*conn, &a), std::optional<std::string>(text));
  // The save must reach one row only: bob's column is still empty and the shared key still has its
  // old text.
  EXPECT_TRUE(one("SELECT dashboard_layout FROM users WHERE id = ?", {bob}).is_none());
  EXPECT_EQ(one("SELECT v FROM meta WHERE k = 'dashboard_layout'"), Value(R"({"order": ["exceptions"]})"));

  dl::save(*conn, &a, std::nullopt);  // a reset clears the column only
  EXPECT_TRUE(one("SELECT dashboard_layout FROM users WHERE id = ?", {ann}).is_none());
  EXPECT_EQ(one("SELECT COUNT(*) FROM meta WHERE k = 'dashboard_layout'"), Value(1));

  // A person whose row is gone reads nothing and saves nowhere.
  const kr::access::User ghost(int64_t{999}, "ghost", "Ghost", "owner");
  // No user row has id 999, so the save changes nothing and does not throw. The load after it is
  // empty and does not fall back to the shared layout.
  dl::save(*conn, &ghost, text);
  EXPECT_FALSE(dl::load(*conn, &ghost));
}

TEST_F(DashboardLayoutStore, CountWordLabelsFollowTheSettingAtOnce) {
  // Goes through TILES() again on each call and turns the label into text there, so no wording
  // from before a change of the setting is held on to.
  auto label = [](const std::string& key) {
    for (const auto& [group, tiles] : dl::TILES())
      for (const auto& t : tiles)
        if (t.key == key) return t.label.str();
    return std::string();
  };
  // With nothing stored the word is "vial". The setting holds the singular in small letters; the
  // labels add the plural and a capital where the word comes first, as in "Units on hand" against
  // "On-hand units".
  EXPECT_EQ(label("p_onhand"), "Vials on hand");
  meta("count_word", "unit");
  conn->commit();
  EXPECT_EQ(label("p_onhand"), "Units on hand");
  EXPECT_EQ(label("on_hand"), "On-hand units");
  EXPECT_EQ(label("vials_sold"), "Units sold");
  meta("count_word", "vial");
  conn->commit();
  EXPECT_EQ(label("vials_sold"), "Vials sold");
}
