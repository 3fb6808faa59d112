// An EZFormz order as a submission of its form, the forms map rebuilt from
// the tables, and the per-order picks and look-alike approvals in meta.
#include <gtest/gtest.h>

#include "core/json.h"
#include "orders_db.h"

namespace {

namespace ez = kr::ezformz;
using kr::Value;
using Json = nlohmann::ordered_json;

// Adds the form and option rows that the two form tests share to the orders fixture, which
// supplies conn, add(), order(), meta() and one(). Seeding is a call of its own and not part of
// the set-up, so the picks test runs without these rows.
class Submissions : public kr::testing::EzOrders {
 protected:
  void seed_forms() {
    add("ezformz_forms", {{"form_id", "F1"}, {"title", "Spring Shelf"}, {"kind", "batch"}});
    // F2 has no kind and no options, so its kind has to be worked out from its title.
    add("ezformz_forms", {{"form_id", "F2"}, {"title", "Group Buy"}});
    add("ezformz_option_map", {{"option_id", "11"},
                               {"product_id", "P1"},
                               {"form_id", "F1"},
                               {"label_seen", "Alpha"},
                               {"price_seen", 20.5},
                               {"stock_seen", 4}});
    // F9 has no row in ezformz_forms and is known through this option alone. The row also sits
    // between F1's options: one running count over the table would number F1's options 0, 2, 3
    // where the test wants 0, 1, 2.
    add("ezformz_option_map", {{"option_id", "30"}, {"form_id", "F9"}, {"label_seen", "Lost"}});
    // No label_seen is given, so the catalog has to take a null label and still keep the option in
    // its place.
    add("ezformz_option_map", {{"option_id", "12"}, {"form_id", "F1"}});
    add("ezformz_option_map", {{"option_id", "13"}, {"form_id", "F1"}, {"label_seen", "Gamma"}});
  }
};

TEST_F(Submissions, FormsHereListsEachFormsOptionsInFirstSightingOrder) {
  seed_forms();
  const ez::Forms forms = ez::_forms_here(*conn);
  std::vector<std::string> ids;
  for (const auto& [id, f] : forms.list()) ids.push_back(id);
  // Forms with a row of their own come first; F9, met only in the option map, follows them.
  EXPECT_EQ(ids, (std::vector<std::string>{"F1", "F2", "F9"}));
  const ez::FormInfo* f1 = forms.find("F1");
  ASSERT_TRUE(f1);
  EXPECT_EQ(f1->title, "Spring Shelf");
  EXPECT_EQ(f1->kind, "batch");
  ASSERT_EQ(f1->catalog.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(f1->catalog[i].sort, static_cast<int64_t>(i));
    // The key is made from the option id, so option 11 gives "ez-option:11", the form that order
    // lines and picks use too.
    EXPECT_EQ(f1->catalog[i].key, "ez-option:" + f1->catalog[i].option_id);
  }
  EXPECT_EQ(f1->catalog[0].name, "Alpha");
  EXPECT_EQ(f1->catalog[0].product_id, "P1");
  EXPECT_EQ(f1->catalog[0].price, 20.5);
  EXPECT_EQ(f1->catalog[0].stock, 4);
  EXPECT_EQ(f1->catalog[1].name, "") << "a null label names nothing";
  EXPECT_EQ(f1->catalog[2].option_id, "13");
  EXPECT_EQ(forms.find("F2")->kind, std::nullopt);
  const ez::FormInfo* lost = forms.find("F9");
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->title, std::nullopt);
  EXPECT_EQ(lost->kind, std::nullopt);
  ASSERT_EQ(lost->catalog.size(), 1u);
  EXPECT_EQ(lost->catalog[0].sort, 0);
}

TEST_F(Submissions, FormOfFindsTheFormByItsBareIdAndTheStoredKindWins) {
  seed_forms();
  ez::Forms forms = ez::_forms_here(*conn);
  // This changes the map in memory and leaves the table at "batch", so the two sources disagree
  // and the result shows which one is used.
  forms.entry("F1").kind = "shelf";
  // Both spellings must end as "ez:F1": the prefix is neither doubled nor required.
  for (const char* form_id : {"ez:F1", "F1"}) {
    const auto [form, sub] = ez::_form_of(*conn, order("5", std::string(R"({"form_id": ")") + form_id + "\"}"), &forms);
    EXPECT_EQ(form.form_id, "ez:F1") << form_id;
    EXPECT_EQ(form.title, "Spring Shelf");
    EXPECT_EQ(form.stock_kind, "batch") << "ezformz_forms' kind over the map's";
    ASSERT_TRUE(form.catalog);
    EXPECT_EQ(form.catalog->size(), 3u);
    EXPECT_EQ(sub.sid, "ez:5");
    EXPECT_EQ(sub.date, "2024-05-01");
    EXPECT_EQ(sub.total, 40);
  }
  // A form the map doesn't have: the default title, the kind its row gives,
  // else the one its title suggests; lines keep their option keys.
  const auto [bare, sub] = ez::_form_of(*conn, order("6", R"({"form_id": "F7"})"), nullptr);
  EXPECT_EQ(bare.title, "EZFormz form");
  // F7 has no row and no map is passed, so there is no title to judge by and the kind falls to
  // "shelf".
  EXPECT_EQ(bare.stock_kind, "shelf");
  EXPECT_EQ((*sub.item_keys)[0], "ez-option:11");
  const auto [f2, _] = ez::_form_of(*conn, order("6", R"({"form_id": "F2"})"), &forms);
  EXPECT_EQ(f2.stock_kind, "presale") << "no stored kind: guessed from the title";

  for (const char* id : {R"({"id": ""})", R"({"id": null})"}) {
    Json o = order("1");
    // Copying the parsed value keeps a JSON null as null; an id passed through order() would
    // arrive as text.
    o["id"] = js(id)["id"];
    // Caught by hand because the wording matters as well as the type; ADD_FAILURE covers the case
    // where nothing is thrown.
    try {
      ez::_form_of(*conn, o, &forms);
      ADD_FAILURE() << id;
    } catch (const ez::EzError& e) {
      EXPECT_STREQ(e.what(), "EZFormz sent an order without an id");
    }
  }
  Json no_id = order("1");
  // The third way to lack an id: the key itself is absent, not empty or null.
  no_id.erase("id");
  EXPECT_THROW(ez::_form_of(*conn, no_id, &forms), ez::EzError);
}

TEST_F(Submissions, PicksAreKeptPerOrderAndDamagedRecordsReadAsEmpty) {
  const Json a = js(R"({"ez-option:11": ["BPC10", 1]})");
  const Json b = js(R"({"alpha": ["TB5", 0]})");
  ez::_set_picks(*conn, "100", a);
  ez::_set_picks(*conn, "200", b);
  EXPECT_EQ(ez::_picks(*conn), js(R"({"100": {"ez-option:11": ["BPC10", 1]}, "200": {"alpha": ["TB5", 0]}})"));
  // An empty object removes the order's entry instead of storing an empty one; the null passed
  // further down does the same.
  ez::_set_picks(*conn, "100", Json::object());
  EXPECT_EQ(ez::_picks(*conn), js(R"({"200": {"alpha": ["TB5", 0]}})")) << "the other order's entry stays";
  ez::_set_picks(*conn, "200", Json());
  EXPECT_TRUE(one("SELECT COUNT(*) FROM meta WHERE k = 'ezformz_order_matches'").as_int() == 0)
      << "the last entry gone: the meta row goes";

  // A list, text that doesn't parse and a bare number: two of the three are valid JSON, so parsing
  // alone can't tell that the record is unusable.
  for (const char* damaged : {"[]", "not json", "3"}) {
    meta("ezformz_order_matches", damaged);
    EXPECT_EQ(ez::_picks(*conn), Json::object()) << damaged;
    meta("ezformz_lookalike_ok", damaged);
    EXPECT_TRUE(ez::lookalike_ok(*conn).empty()) << damaged;
  }
  meta("ezformz_lookalike_ok", R"({"12": true})");
  EXPECT_TRUE(ez::lookalike_ok(*conn).empty()) << "valid JSON that isn't a list: no approvals";
  meta("ezformz_lookalike_ok", R"(["12", 34])");
  EXPECT_EQ(ez::lookalike_ok(*conn), (std::set<std::string>{"12", "34"})) << "ids as their text";
  meta("ezformz_order_matches", "not json");
  // The write starts from what can be read, here nothing, so order 7 becomes the sole entry and
  // the bad text doesn't block it.
  ez::_set_picks(*conn, "7", a);
  EXPECT_EQ(ez::_picks(*conn), js(R"({"7": {"ez-option:11": ["BPC10", 1]}})")) << "a damaged record is replaced";
}

}  // namespace
