// The Packing Slips tab through the real server: the template saved from
// the form, the public web address, the reset, and the preview opened from
// the saved template's query.
#include <gtest/gtest.h>

#include <string>

#include "as_person.h"
#include "core/json.h"
#include "core/text.h"
#include "pages/settings/routes.h"
#include "slips/slips.h"
#include "web/routing.h"

namespace kr::integration {
// Named, so these helpers stand beside the other files' in one build.
namespace settings_slip_test {

using ordered_json = nlohmann::ordered_json;

// The form as the tab posts it for `tpl`: every text and choice, the ticked
// boxes only, and the address.
httplib::Params form_of(const Map& tpl, const std::string& address = "") {
  httplib::Params out;
  for (const auto& [key, value] : tpl) {
    if (value.is_bool()) {
      // A browser does not post an unticked box, so a false value is left out and its absence is
      // what switches it off.
      if (value.as_bool()) out.emplace(key, "1");
    } else {
      out.emplace(key, value.str());
    }
  }
  // Posted even when empty, and an empty address removes the stored one. A test that wants the
  // address kept has to erase this field.
  out.emplace("coa_public_url", address);
  return out;
}

// Each call uses a new browser, so the returned messages belong to this post alone. The query goes
// only into the address, never into the body.
ordered_json post(AppServer& s, httplib::Params fields, const std::string& query = "") {
  Browser b = browser(s);
  auto r = send(b, "/settings/packing-slip" + query, std::move(fields));
  EXPECT_TRUE(r);
  if (r) {
    EXPECT_EQ(r->status, 302) << r->body.substr(0, 300);
    EXPECT_EQ(r->get_header_value("Location"), "/settings?tab=slips");
  }
  return flashed(s, b);
}

ordered_json one(const std::string& category, const std::string& message) {
  return ordered_json::array({flash(category, message)});
}

const ordered_json SAVED = one("ok", "Packing slip template saved.");

// Returns the template with defaults filled in: a stored "{}" loads as the full set of DEFAULTS.
Map loaded() {
  auto c = db::connect();
  return slips::load(*c);
}

TEST(SettingsSlip, TheFormUnchangedStoresAnEmptyObjectAndNoTickBoxSwitchesAllOff) {
  AppServer s(every_page);
  EXPECT_EQ(post(s, form_of(slips::DEFAULTS())), SAVED);
  // Only differences from the defaults are stored, so an unchanged form leaves an empty object,
  // and the empty address leaves no row.
  EXPECT_EQ(meta_json("packing_slip"), "{}");
  EXPECT_EQ(meta_text("coa_public_url"), "<none>");
  EXPECT_EQ(json::dumps(Value(loaded())), json::dumps(Value(slips::DEFAULTS())));

  httplib::Params texts;
  for (const auto& [key, value] : slips::DEFAULTS())
    if (!value.is_bool()) texts.emplace(key, value.str());
  EXPECT_EQ(post(s, texts), SAVED);
  int switches = 0;
  for (const auto& [key, value] : loaded()) {
    if (!value.is_bool()) continue;
    ++switches;
    EXPECT_FALSE(value.as_bool()) << key;
  }
  // Keeps the loop from passing without having met a single switch. The number has to follow when
  // a tick box is added or removed.
  EXPECT_EQ(switches, 16);
}

TEST(SettingsSlip, TheWebAddressIsCleanedAndARefusedOneKeepsEverything) {
  AppServer s(every_page);
  struct Stored {
    std::string typed, stored;
  } stored[] = {
      {"  shop.example.com/lab/ ", "https://shop.example.com/lab"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"http://127.0.0.1/", "http://127.0.0.1"},
      {"HTTPS://Shop.Example.com", "https://Shop.Example.com"},
  };
  for (const auto& c : stored) {
    EXPECT_EQ(post(s, form_of(slips::DEFAULTS(), c.typed)), SAVED) << c.typed;
    EXPECT_EQ(meta_text("coa_public_url"), c.stored) << c.typed;
  }
  const std::string template_before = meta_text("packing_slip");
  Map changed = slips::DEFAULTS();
  // The title differs from the stored one, so a refused address that still let the template
  // through would show.
  changed.set("title", Value("Changed"));
  // One reason for refusal each: http on a public host, a query, a fragment, another scheme, a
  // user name, and no host. The stored address expected below is the last one accepted above.
  for (const char* typed : {"http://shop.example.com", "https://shop.example.com/?a=1", "https://shop.example.com/#x",
                            "ftp://shop.example.com", "https://owner@shop.example.com", "https:///path"}) {
    const ordered_json got = post(s, form_of(changed, typed));
    ASSERT_EQ(got.size(), 1u) << typed;
    EXPECT_EQ(got[0][0], "error") << typed;
    EXPECT_EQ(meta_text("coa_public_url"), "https://Shop.Example.com") << typed;
    EXPECT_EQ(meta_text("packing_slip"), template_before) << typed;
  }
  // Without its field the address stays; posted empty, it goes.
  httplib::Params without = form_of(changed);
  without.erase("coa_public_url");
  EXPECT_EQ(post(s, without), SAVED);
  EXPECT_EQ(meta_text("coa_public_url"), "https://Shop.Example.com");
  EXPECT_EQ(loaded().get("title").str(), "Changed");
  EXPECT_EQ(post(s, form_of(changed, "  ")), SAVED);
  EXPECT_EQ(meta_text("coa_public_url"), "<none>");
}

TEST(SettingsSlip, ResetRemovesTheTemplateKeepsTheAddressAndIsNeverReadFromTheQuery) {
  AppServer s(every_page);
  Map changed = slips::DEFAULTS();
  changed.set("title", Value("Box list"));
  changed.set("show_prices", Value(true));
  EXPECT_EQ(post(s, form_of(changed, "shop.example.com")), SAVED);

  // An action in the address only: the body is saved as a template.
  Map other = changed;
  // If the action were read from the address, this post would drop the template and not save the
  // new title.
  other.set("title", Value("From the body"));
  EXPECT_EQ(post(s, form_of(other, "shop.example.com"), "?action=reset"), SAVED);
  EXPECT_EQ(loaded().get("title").str(), "From the body");

  // The reset carries another address and a full template, and both must be ignored: the template
  // goes and the earlier address stays.
  httplib::Params reset = form_of(changed, "elsewhere.example.com");
  reset.emplace("action", "reset");
  EXPECT_EQ(post(s, reset), one("ok", "Packing slips are back to the standard layout."));
  EXPECT_EQ(meta_text("packing_slip"), "<none>");
  EXPECT_EQ(meta_text("coa_public_url"), "https://shop.example.com");
}

TEST(SettingsSlip, TheSlipQueryOfTheDefaultsReadsBackAsTheDefaults) {
  // Switches travel as "1" and "", so an off switch is present but blank and must still read back
  // as off.
  const Map q = pages::routes_settings::_slip_query(slips::DEFAULTS());
  EXPECT_EQ(q.get("logo").str(), "1");
  EXPECT_EQ(q.get("show_expiry").str(), "");
  EXPECT_EQ(q.get("title").str(), "Packing slip");
  EXPECT_EQ(q.get("paper").str(), "letter");
  // Returns nullopt for a missing name, so that a field left out of the query is not mistaken for
  // one sent blank.
  const Map back = slips::from_form([&](std::string_view name) -> std::optional<std::string> {
    if (!q.contains(std::string(name))) return std::nullopt;
    return q.get(std::string(name)).str();
  });
  EXPECT_EQ(json::dumps(Value(back)), json::dumps(Value(slips::DEFAULTS())));
}

// The preview's address at its longest: every text at its limit in letters
// that take two bytes and six characters once escaped.
TEST(SettingsSlip, ThePreviewOfTheSavedTemplateShowsItEvenAtItsLongest) {
  AppServer s(every_page);
  Map longest = slips::DEFAULTS();
  // Limits count characters, not bytes. The title's limit of 60 gives "<b>" and 57 letters, and
  // the tag also tests escaping at full length.
  for (const auto& [key, limit] : slips::_TEXT_LIMITS) {
    std::string text = "<b>";
    while (text::length(text) < limit) text += "ж";
    longest.set(key, Value(text));
  }
  longest.set("show_prices", Value(true));
  longest.set("show_ruo", Value(false));
  longest.set("paper", Value("a4"));
  EXPECT_EQ(post(s, form_of(longest)), SAVED);

  Browser owner = browser(s);
  auto page = owner.get("/settings?tab=slips");
  ASSERT_TRUE(page && page->status == 200);
  const std::string marker = "class=\"slip-preview\" title=\"Packing slip preview\" src=\"";
  const size_t at = page->body.find(marker);
  ASSERT_NE(at, std::string::npos);
  std::string src = page->body.substr(at + marker.size());
  // The address sits in an HTML attribute, so its &amp; must become & again, as a browser would
  // do, before it is requested.
  src = text::replace(src.substr(0, src.find('"')), "&amp;", "&");
  // Makes sure the address really is long, so the 200 below means the server accepts a request
  // line of that size.
  EXPECT_GT(src.size(), 10000u);
  auto preview = owner.get(src);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->status, 200) << preview->body.substr(0, 300);
  const std::string title = loaded().get("title").str();
  EXPECT_EQ(text::length(title), 60u);
  EXPECT_NE(preview->body.find(text::replace(title, "<b>", "&lt;b&gt;")), std::string::npos);
  EXPECT_EQ(preview->body.find("<b>ж"), std::string::npos);
  // What the preview reads back from its address is the saved template.
  web::MultiDict query(web::parse_query(src.substr(src.find('?') + 1)));
  EXPECT_EQ(query.value("preview"), "1");
  const Map read_back = slips::from_form([&](std::string_view name) { return query.get(name); });
  EXPECT_EQ(json::dumps(Value(read_back)), json::dumps(Value(loaded())));
}

}  // namespace settings_slip_test
}  // namespace kr::integration
