// The EZForms export file read into export forms, and API orders grouped
// the same way.
#include "exchange/ezforms/export.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "exchange/ezforms/document.h"
#include "exchange/ezforms/records.h"
#include "ez_export.h"
#include "support/testing.h"

namespace {

using kr::Value;
namespace ez = kr::ezforms;
namespace forms = kr::forms;

using kr::testing::ez_json;

// Runs whole export files, and lists of orders from the API, through the code that turns them into
// forms. Fixture tests write a text to a temporary directory and read it back through read_export,
// then compare the forms' order, titles, payment state and line keys, or the message of the
// ExportError thrown instead. The sample export from ez_export.h feeds the broad tests, while
// small inline texts isolate single rules. The last test needs no file: it hands parsed orders to
// subs_from_api and expects the same kind of grouping.
class EzExport : public ::testing::Test {
 protected:
  kr::testing::TempDir dir;
  // Each call overwrites the same export.json, so a test may read several texts in turn; forms
  // returned earlier are still compared after the file has changed.
  std::vector<forms::ExportForm> read(const std::string& text) {
    kr::testing::write_file(dir / "export.json", text);
    return ez::read_export(dir / "export.json");
  }
  // Gives the ExportError's message, or the word "read" when nothing was thrown. Another exception
  // type passes through and fails the test.
  std::string refusal(const std::string& text) {
    try {
      read(text);
    } catch (const forms::ExportError& e) {
      return e.what();
    }
    return "read";
  }
};

TEST_F(EzExport, FormsComeInTheOrderOfTheirEarliestOrderDay) {
  const auto found = read("\xEF\xBB\xBF" + kr::testing::ez_export());
  std::vector<std::string> ids;
  // Shows each form's first submission day: "ez:f5=" has a submission with an empty date, while
  // "ez:f3=-" has no submissions. Form 101 shows 2026-03-01 but is placed by its other order, of
  // 2026-02-20.
  for (const auto& f : found) ids.push_back(f.form_id + "=" + (f.subs.empty() ? "-" : f.subs.front().date));
  // f5's order has no date; 101 and f2 tie on 2026-02-20 and keep the file's
  // order; zz9 isn't listed; f3 has only a catalogue; f4 has nothing.
  EXPECT_EQ(kr::text::join(ids, " "), "ez:f5= ez:101=2026-03-01 ez:f2=2026-02-20 ez:zz9=2026-02-25 ez:f3=-");
  const forms::ExportForm& spring = found[1];
  EXPECT_EQ(spring.title, "Spring Group Buy");
  EXPECT_EQ(spring.stock_kind, "presale");
  ASSERT_EQ(spring.subs.size(), 2u);
  // Submissions keep the file's order and aren't sorted by day. The first order's 1772429400 is
  // 05:30 UTC on 2 March, which is still 1 March in the export's Los Angeles zone.
  EXPECT_EQ(spring.subs[1].date, "2026-02-20");
  // The file's line keeps an option its catalogue lacks.
  EXPECT_EQ(spring.subs[1].item_keys->at(0), "ez-option:99");
  EXPECT_FALSE(spring.subs[1].items.at(0).price);
  // Form 101's products have five options between them, and the one with an empty id gives no row.
  // Products match whether they write the form as 101 or "101".
  EXPECT_EQ(spring.catalog->size(), 4u);
  // An empty title gives way to the slug, with its spaces tidied; zz9 has neither, so it gets the
  // stock title.
  EXPECT_EQ(found[2].title, "shelf stock");
  EXPECT_EQ(found[3].title, "EZFormz form");
  EXPECT_EQ(found[3].stock_kind, "shelf");
  for (const auto& f : found) {
    EXPECT_EQ(f.read_at, 1772712000.0) << f.form_id;
    for (const auto& s : f.subs) {
      // Must be an ASSERT, since the lines after the loop dereference paid.
      ASSERT_TRUE(s.paid) << s.sid;
      EXPECT_EQ(s.item_keys->size(), s.items.size()) << s.sid;
    }
  }
  // shipped without paid_at, pending with it null, shipped with it empty,
  // cancelled with a date, a return without it.
  EXPECT_EQ(*spring.subs[0].paid, true);
  EXPECT_EQ(*spring.subs[1].paid, false);
  EXPECT_EQ(*found[3].subs[0].paid, true);
  EXPECT_EQ(*found[2].subs[0].paid, true);
  EXPECT_EQ(found[2].subs.size(), 1u);  // the order without an id is left out
  EXPECT_EQ(found[0].subs[0].progress, "returned");
  // The same file without its byte-order mark reads the same.
  const auto plain = read(kr::testing::ez_export());
  ASSERT_EQ(plain.size(), found.size());
  // Comparing the JSON dumps covers every field json_of writes, without naming them here.
  for (size_t i = 0; i < plain.size(); ++i)
    EXPECT_EQ(kr::json::dumps(ez::json_of(plain[i])), kr::json::dumps(ez::json_of(found[i])));
}

TEST_F(EzExport, TheExportTimeIsOneInstantWhicheverWayItIsWritten) {
  // Milliseconds, text five hours behind UTC and plain seconds all mean 12:00 UTC on 5 March 2026.
  for (const char* at : {R"("exported_at": 1772712000000, )", R"("exported_at": "2026-03-05T07:00:00-05:00", )",
                         R"("exported_at": 1772712000, )"})
    EXPECT_EQ(read(kr::testing::ez_export(at)).at(0).read_at, 1772712000.0) << at;
  // A missing or unreadable time leaves read_at unset but doesn't refuse the file: at(0) still
  // finds a form.
  for (const char* at : {"", R"("exported_at": "soon", )", R"("exported_at": null, )"})
    EXPECT_FALSE(read(kr::testing::ez_export(at)).at(0).read_at) << at;
  // Without an offset, this computer's time (New York in the tests).
  EXPECT_EQ(ez::_epoch(Value("2026-03-05T07:00:00")), 1772712000.0);
  // A bare day is its local midnight: 05:00 UTC in New York's winter time.
  EXPECT_EQ(ez::_epoch(Value("2026-03-05")), 1772686800.0);
  EXPECT_EQ(ez::_epoch(Value("2026-03-05T12:00:00.5Z")), 1772712000.5);
  EXPECT_EQ(ez::_epoch(Value("2026-03-05 12:00:00+01:30")), 1772706600.0);
  for (const Value& v : {Value(), Value("2026-02-30"), Value("12:00"), Value(kr::List{}), Value("1e999")})
    EXPECT_FALSE(ez::_epoch(v)) << v.repr();
}

TEST_F(EzExport, RefusalsNameWhatIsWrong) {
  const std::string not_json = "That isn't a JotForm export (.zip) or an EZFormz export (.json).";
  const std::string no_forms = "That isn't an EZFormz export: it has no forms and orders.";
  const std::string no_orders = "No orders were found in that EZFormz export.";
  // The cases go from text that isn't JSON, through a wrong outer shape, to a good shape without a
  // usable order. One byte-order mark is accepted but two aren't, and a catalogue alone doesn't
  // count as orders.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"forms\": [], \"orders\": [], \"x\": \"\xC3\x28\"}", not_json},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", not_json},
      {R"({"forms": [], "orders": [NaN]})", not_json},
      {std::string(20000, '[') + std::string(20000, ']'), not_json},
      {"[]", no_forms},
      {R"({"forms": []})", no_forms},
      {R"({"forms": {}, "orders": []})", no_forms},
      {R"({"forms": [], "orders": {}})", no_forms},
      {R"({"forms": [], "orders": []})", no_orders},
      {R"({"forms": [{"id": 1}], "orders": [], "products": [{"id": "p", "form_id": 1}],
           "product_options": [{"id": 2, "product_id": "p"}]})",
       no_orders},
      {R"({"forms": [], "orders": [{"form_id": 1, "id": ""}, {"form_id": 1}]})", no_orders},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal(text), message) << text.substr(0, 60);
  // The counterpart of the last case: a single order with an id is enough, even when its form
  // isn't listed.
  EXPECT_EQ(refusal(R"({"forms": [], "orders": [{"form_id": 1, "id": 1}]})"), "read");
  try {
    ez::read_export(dir / "missing.json");
    ADD_FAILURE();
  } catch (const forms::ExportError& e) {
    EXPECT_STREQ(e.what(), "That file couldn't be read (No such file or directory).");
  }
  // A malformed entry past the shape test is another error.
  for (const char* text : {R"({"forms": [1], "orders": []})", R"({"forms": [], "orders": ["x"]})",
                           R"({"forms": [], "orders": [], "user": "me"})"}) {
    kr::testing::write_file(dir / "bad.json", text);
    EXPECT_THROW(ez::read_export(dir / "bad.json"), ez::Error) << text;
  }
}

TEST_F(EzExport, ARepeatedFormIdKeepsItsPlaceAndTakesTheLaterTitle) {
  // Both dated orders fall on the same day, so the listing decides and "a" stays ahead of "b". The
  // later entry replaces the earlier one whole: its empty title leads to its own slug, not back to
  // "First".
  const auto found = read(R"({"forms": [{"id": "a", "title": "First"}, {"id": "b", "title": "B"},
      {"id": "a", "title": "", "slug": "Later slug"}],
    "orders": [{"id": 1, "form_id": "a", "created_at": 5}, {"id": 2, "form_id": "b", "created_at": 5},
               {"id": 3}, {"id": 4, "form_id": null}]})");
  ASSERT_EQ(found.size(), 3u);
  // Orders without a form_id share one form of their own (undated: first).
  EXPECT_EQ(found[0].subs.size(), 2u);
  EXPECT_EQ(found[1].form_id, "ez:a");
  EXPECT_EQ(found[1].title, "Later slug");
  EXPECT_EQ(found[2].form_id, "ez:b");
}

TEST(EzFromApi, OrdersAreGroupedByFormInTheOrderOfEachFormsFirstOrder) {
  // "ez:b" and "b" name the same form, so orders 1 and 3 belong together. The bare text and the
  // entries without a usable id are passed over.
  const Value orders = ez_json(R"([
    {"id": 1, "form_id": "ez:b", "status": "shipped",
     "order_items": {"items": [{"productName": "Reta", "optionLabel": "Single", "quantity": 1, "option_id": 77}]}},
    {"id": 2, "form_id": "a", "status": "mystery"},
    "junk", {"form_id": "a"}, {"id": "", "form_id": "a"},
    {"id": 3, "form_id": "b", "status": "pending", "paid_at": null}])");
  forms::CatalogRow single;
  single.key = "ez-option:1";
  single.option_id = "1";
  single.name = "Reta (Single)";
  const std::map<std::string, std::vector<forms::CatalogRow>> catalogs = {{"b", {single}}};
  const std::map<std::string, std::string> titles = {{"b", "Big pre-sale"}, {"a", ""}};
  const std::map<std::string, std::string> kinds = {{"b", "batch"}, {"a", ""}};
  const auto found = ez::subs_from_api(orders, catalogs, nullptr, &titles, &kinds);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].form_id, "ez:b");
  EXPECT_EQ(found[0].title, "Big pre-sale");
  EXPECT_EQ(found[0].stock_kind, "batch");
  ASSERT_EQ(found[0].subs.size(), 2u);
  EXPECT_EQ(found[0].subs[0].item_keys->at(0), "ez-option:1");  // known only: by its name
  EXPECT_EQ(found[0].subs[0].paid, true);
  EXPECT_EQ(found[0].subs[1].paid, false);
  EXPECT_FALSE(found[0].read_at);
  // An empty title or kind in the maps counts as none, so the defaults apply.
  EXPECT_EQ(found[1].title, "EZFormz form");
  EXPECT_EQ(found[1].stock_kind, "shelf");
  EXPECT_EQ(found[1].subs[0].unknown_live, false);  // no catalogue: not limited
  // Without the maps, a line keeps its option.
  const auto bare = ez::subs_from_api(orders, {}, nullptr);
  EXPECT_EQ(bare[0].subs[0].item_keys->at(0), "ez-option:77");
  EXPECT_EQ(bare[0].stock_kind, "shelf");
  // A form whose only order has no id isn't returned at all, not even empty.
  EXPECT_TRUE(ez::subs_from_api(ez_json(R"([{"form_id": "a"}])"), {}, nullptr).empty());
}

}  // namespace
