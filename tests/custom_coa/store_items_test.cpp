// The COA header typed at a store's checkout and the items that are custom
// COAs, one table of cases each.
#include <gtest/gtest.h>

#include "custom_coa/custom_coa.h"

using nlohmann::ordered_json;
namespace cc = kr::custom_coa;

namespace {
ordered_json order_with(ordered_json meta) { return ordered_json{{"id", 7}, {"meta_data", std::move(meta)}}; }
// A braced list of entries is always the list itself: compilers disagree on
// whether a json made from a one-element braced list is that element.
ordered_json order_with(std::initializer_list<ordered_json> entries) {
  return order_with(ordered_json(ordered_json::array_t(entries.begin(), entries.end())));
}
ordered_json entry(const char* key, ordered_json value) {
  return ordered_json{{"key", key}, {"value", std::move(value)}};
}
}  // namespace

TEST(StoreHeader, FirstTextEntryWordsJoinedAndCut) {
  const std::string letters119(119, 'a');
  struct Case {
    const char* what;
    ordered_json order;
    std::string header;
  };
  const std::vector<Case> cases = {
      // The typed words joined by single spaces, whatever blanks were between.
      {"blanks and lines", order_with({entry("coa_header", "  Acme\n  Labs \t\xC2\xA0 ")}), "Acme Labs"},
      {"unicode blanks",
       order_with({entry("coa_header",
                         "Zoze\xE2\x80\x83"
                         "Divo\xE3\x80\x80GmbH")}),
       "Zoze Divo GmbH"},
      {"no meta_data", ordered_json{{"id", 7}}, ""},
      {"null meta_data", order_with(nullptr), ""},
      {"empty meta_data", order_with(ordered_json::array()), ""},
      {"meta_data not a list", order_with(ordered_json{{"key", "coa_header"}, {"value", "x"}}), ""},
      {"other keys only", order_with({entry("COA_HEADER", "Acme"), entry("coa_header ", "Acme"), entry("note", "x")}),
       ""},
      {"a number first, text later",
       order_with({entry("coa_header", 12), entry("coa_header", nullptr), entry("coa_header", {"a"}),
                   entry("coa_header", "Later Labs")}),
       "Later Labs"},
      {"blank text decides", order_with({entry("coa_header", "   "), entry("coa_header", "Acme")}), ""},
      {"entries that are not objects", order_with({"coa_header", 3, entry("coa_header", "Ok")}), "Ok"},
      {"cut at 120 after joining", order_with({entry("coa_header", letters119 + "   b  c")}), letters119 + " "},
      {"cut by characters", order_with({entry("coa_header", std::string(118, 'x') + " \xC2\xB5g/mL")}),
       std::string(118, 'x') + " \xC2\xB5"},
      {"not an object", ordered_json::array({1, 2}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cc::store_header(c.order), c.header) << c.what;
}

TEST(CoaItem, NamesThatAreCustomCoas) {
  struct Case {
    std::optional<std::string> name;
    bool coa;
  };
  const std::vector<Case> cases = {
      {"Custom COA", true},
      {"COA add-on", true},
      {"coas", true},
      {"CoA", true},
      {"COA's", true},
      {"COA-2", true},
      {"Certificate of Analysis (PDF)", true},
      {"Testing + COA", true},
      {"custom\tCOA", true},
      {"Custom coating service", true},
      {"Coating", false},
      {"cocoa", false},
      {"COA2", false},
      {"COAs2", false},
      {"custom_coa", false},
      {"Certificate-of-Analysis", false},
      {"certificate of  analysis", false},
      {"\xC3\xA9"
       "coa",
       false},  // a letter of another script joins the word
      {"", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(cc::is_coa_item(c.name), c.coa) << c.name.value_or("(absent)");
}
