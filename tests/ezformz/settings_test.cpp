// The EZFormz settings record: its view with defaults, the page size, the
// Settings form's key and start checks, the gates each save drops, the key
// locked and compared, Disconnect, and the relock of a lightly stored key.
#include "stores/settings.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/crypto.h"
#include "core/text.h"
#include "exchange/ezforms/kinds.h"
#include "ez_db.h"
#include "stores/current.h"

namespace {

using kr::Value;
using kr::testing::EZ_KEY;
using kr::testing::EZ_OTHER_KEY;
namespace ez = kr::ezformz;
using Json = nlohmann::ordered_json;

// The exact text an empty record must produce. The tests compare it with the dumped view as one
// string, so member order and spacing count too: a member added to the view needs its place here
// at the same position.
constexpr const char* kDefaults =
    R"({"has_key": false, "key_locked_away": false, "auto": false, "start": "", "open_in": true, "push": true, )"
    R"("push_cancel": true, "stock": false, "prices": "ezformz", "coupons": "off", "forms_off": [], )"
    R"("last_check": null, "last_ok": null, "last_error": null, "stock_ok": null, "prices_ok": null, )"
    R"("coupons_ok": null, "woo_coupons_store": false, "account": "", "fails": 0, "per_page": 100})";

// The tests drive the settings functions against a real database and read the result in two ways:
// record() for the parsed members and stored() for the raw text. Comparing raw text catches a
// write that leaves the values alike but changes their order or form.
class EzSettings : public kr::testing::EzDb {
 protected:
  // Gives nothing when the form was saved, or the message to show when it was refused.
  std::optional<std::string> save(const ez::Form& form) { return ez::save_settings(*conn, form); }
  // Tells a row that is gone from one that merely holds little.
  bool has_meta(const char* key) { return kr::db::meta_row(*conn, key).has_value(); }
  // A record with every gate set and the three Compares saved.
  void gated(Json s) {
    // Takes the record by value, so the gates are added to a copy and the caller's own record
    // stays as it was.
    for (const char* ok : {"stock_ok", "prices_ok", "coupons_ok"}) s[ok] = "2026-01-02T10:00:00";
    store(s);
    // Each Compare lives in its own meta row beside the settings record, so dropping a gate means
    // two deletions: the member and the row.
    for (const char* c : {ez::STOCK_COMPARE, ez::PRICE_COMPARE, ez::COUPON_COMPARE}) meta(c, "{\"rows\": []}");
  }
};

TEST_F(EzSettings, MissingDamagedOrNonObjectRecordsShowEveryDefault) {
  EXPECT_EQ(kr::json::dumps(ez::settings(*conn)), kDefaults);
  // Three of these are valid JSON of the wrong shape and one doesn't parse at all. Both kinds must
  // end as an empty record, not as an error.
  for (const char* damaged : {"[1, 2]", "not json {", "\"text\"", "7"}) {
    meta("ezformz_settings", damaged);
    EXPECT_EQ(kr::json::dumps(ez::settings(*conn)), kDefaults) << damaged;
    EXPECT_FALSE(ez::connected(*conn)) << damaged;
    EXPECT_TRUE(record().empty()) << damaged;
  }
}

// The switches follow two rules: open_in and push stay on for anything but a literal false, even
// null, 0 or "no", while auto and stock go by whether the value is truthy. For per_page, a stored
// number 0 counts as unset and gives 100, but the text "0" is read as 0 and raised to the lowest
// size, 1. 250 is cut to 100 and 20.9 to 20, yet the text "20.5" is no whole number and falls back
// to 100.
TEST_F(EzSettings, ViewReadsEachSettingByItsRule) {
  struct Case {
    const char* member;
    const char* stored;  // JSON
    const char* view_key;
    // Compared as dumped text, so the type is checked as well: 1 and true would not pass for each
    // other.
    const char* shown;  // JSON
  } cases[] = {
      {"open_in", "null", "open_in", "true"},
      {"open_in", "0", "open_in", "true"},
      {"open_in", "false", "open_in", "false"},
      {"push", "\"no\"", "push", "true"},
      {"push_cancel", "false", "push_cancel", "false"},
      {"auto", "1", "auto", "true"},
      {"stock", "\"\"", "stock", "false"},
      {"per_page", "0", "per_page", "100"},
      {"per_page", "\"0\"", "per_page", "1"},
      {"per_page", "250", "per_page", "100"},
      {"per_page", "-3", "per_page", "1"},
      {"per_page", "20.9", "per_page", "20"},
      {"per_page", "\"twenty\"", "per_page", "100"},
      {"per_page", "true", "per_page", "1"},
      {"per_page", "\" 4_0 \"", "per_page", "40"},
      {"per_page", "\"\\u0663\"", "per_page", "3"},
      {"per_page", "\"20.5\"", "per_page", "100"},
      {"per_page", "\"4__0\"", "per_page", "100"},
      {"per_page", "[]", "per_page", "100"},
      {"prices", "\"APP\"", "prices", "\"ezformz\""},
      {"prices", "\"app\"", "prices", "\"app\""},
      {"coupons", "\"bogus\"", "coupons", "\"off\""},
      {"coupons", "\"ezformz\"", "coupons", "\"ezformz\""},
      {"forms_off", "[\"b\", \"a\"]", "forms_off", "[\"b\", \"a\"]"},
      {"forms_off", "\"a\"", "forms_off", "[]"},
      {"fails", "\"2\"", "fails", "2"},
      {"account", "null", "account", "\"\""},
      {"last_error", "\"Busy\"", "last_error", "\"Busy\""},
  };
  for (const auto& c : cases) {
    // Each record holds just the one member under test, so no other setting can affect what the
    // view shows.
    Json s = Json::object();
    s[c.member] = js(c.stored);
    store(s);
    EXPECT_EQ(kr::json::dumps(ez::settings(*conn)[c.view_key]), c.shown) << c.member << " = " << c.stored;
  }
}

TEST_F(EzSettings, AStoreManagingItsOwnCouponsShowsInTheView) {
  {
    // The guard picks store 1 only while its settings are written. The view below is read after
    // the block has ended, so it has to find that store without one being picked here.
    auto in = kr::stores::using_store(1);
    kr::stores::_save(*conn, kr::Map{{"url", Value("https://shop.example")}, {"coupons", Value("store")}});
  }
  EXPECT_EQ(ez::settings(*conn)["woo_coupons_store"], true);
  // The same store gives two answers: with true the set holds one empty entry, without it the set
  // has none. Compare whole sets here, because the entry itself has no text to look for.
  EXPECT_EQ(ez::_woo_codes(*conn, true), std::set<std::string>{""});
  EXPECT_TRUE(ez::_woo_codes(*conn).empty());
}

// After the prefix come 8 to 200 characters: 7 and 201 fail, 8 and 200 pass. Letters, digits,
// hyphen and underscore pass, a dot doesn't. Blanks around the key are trimmed first, but a line
// break inside it is refused, as is anything before the prefix.
TEST_F(EzSettings, TheKeyIsCheckedWholeAndABadOneWritesNothing) {
  const std::string p(ez::KEY_PREFIX);
  struct Case {
    std::string typed;
    bool passes;
  } cases[] = {
      {p + std::string(7, 'a'), false},   {p + std::string(8, 'a'), true}, {p + std::string(200, 'Z'), true},
      {p + std::string(201, 'Z'), false}, {p + "abcd.efgh", false},        {p + "ab-cd_EF09", true},
      {"  " + p + "abcdefgh \t", true},   {"xyz_abcdefgh", false},         {p + "abcdefgh\nX", false},
      {"x" + p + "abcdefgh", false},
  };
  const std::string bad_key =
      "The key starts with " + std::string(ez::LIVE_KEY_PREFIX) + " — copy it again from EZFormz's Account page";
  for (const auto& c : cases) {
    // The saved key differs from each typed one and auto starts off, so a refused save that had
    // written either field would change the stored text.
    Json before = keyed(EZ_OTHER_KEY);
    before["auto"] = false;
    store(before);
    const std::string was = stored();
    // The start is a day that doesn't exist, so this save can't succeed even with a good key. With
    // a bad key both checks would fail, and the message returned shows which one runs first.
    const auto problem = save({{"key", c.typed}, {"auto", "1"}, {"start", "2026-02-30"}});
    if (c.passes) {
      // A good key goes on to the start check, which this start fails.
      EXPECT_NE(problem.value_or(""), bad_key) << c.typed;
      // The same key without the bad start must save.
      ASSERT_TRUE(save({{"key", c.typed}, {"auto", "1"}}) == std::nullopt) << c.typed;
      EXPECT_EQ(ez::_key(record()), kr::text::strip(c.typed)) << "stored trimmed";
    } else {
      EXPECT_EQ(problem, bad_key) << c.typed << ": the key's message wins over the start's";
      EXPECT_EQ(stored(), was) << "nothing written";
    }
  }
}

TEST_F(EzSettings, StartDaysAreCheckedRewrittenAndMovedBackMarked) {
  // Both the day a blank first save falls back to and the example date in the message come from
  // the clock, so it is pinned to make them predictable.
  kr::clock::Pin day(kr::testing::local_noon(2026, 3, 9));
  store(Json::object({{"auto", true}}));
  const std::string was = stored();
  EXPECT_EQ(save({{"start", "2026-02-30"}}), "Enter the first day to bring orders in from as a date, e.g. 2026-03-09.");
  // Refused because it mixes the two ISO week forms: no hyphen before the W, but one before the
  // weekday. 2026W023 or 2026-W02-3 would be consistent.
  EXPECT_EQ(save({{"start", "2026W02-3"}}), "Enter the first day to bring orders in from as a date, e.g. 2026-03-09.");
  EXPECT_EQ(stored(), was) << "nothing written";

  // The order of the cases matters, since each starts from the day the one before it kept. After
  // 2026-03-20, the week 2026-W12 gives Monday 2026-03-16, which is earlier and so sets read_back.
  // The blank that follows keeps the 16th and sets nothing.
  struct Case {
    const char* typed;
    const char* kept;
    bool read_back;
  } cases[] = {
      {"", "2026-03-09", false},              // a first save without a start: today
      {" 2026-03-20 ", "2026-03-20", false},  // later
      {"20260320", "2026-03-20", false},      // the same day in the basic form
      {"2026-W12", "2026-03-16", true},       // a week is its Monday, earlier
      {"", "2026-03-16", false},              // blank keeps it
      {"2026W115", "2026-03-13", true},       // week 11, Friday
      {"2026-W01-1", "2025-12-29", true},     // week 1 holds the first Thursday
  };
  for (const auto& c : cases) {
    Json s = record();
    // Cleared before each save; otherwise the mark from an earlier case would still be there and
    // look like this one's.
    s.erase("read_back");
    store(s);
    ASSERT_EQ(save({{"start", c.typed}}), std::nullopt) << c.typed;
    EXPECT_EQ(record()["start"], c.kept) << c.typed;
    EXPECT_EQ(record().contains("read_back"), c.read_back) << c.typed;
  }
}

TEST_F(EzSettings, EachEventDropsExactlyItsGates) {
  const std::set<std::string> all = {"stock", "prices", "coupons"};
  struct Case {
    const char* what;
    // Only these fields are sent. The empty form of the first case shows that fields left out
    // don't count as a change to a gate.
    ez::Form form;  // beside the base record's own settings
    std::set<std::string> dropped;
    bool account_goes = false;
  } cases[] = {
      {"nothing changed", {}, {}},
      {"price mode", {{"prices", "app"}}, {"prices"}},
      {"stock switch", {{"stock", "1"}}, {"stock"}},
      {"coupon mode", {{"coupons", "app"}}, {"coupons"}},
      {"a form taken back in", {{"listed_f2", ""}, {"watch_f2", "1"}}, all},
      {"a form left out", {{"listed_f1", ""}}, {}},
      {"a watch box without its listing", {{"watch_f2", "1"}}, {}},
      {"the same key again", {{"key", EZ_KEY}}, {}},
      {"another key", {{"key", EZ_OTHER_KEY}}, all, true},
  };
  // Pairs each gate's member in the record with the meta row of its Compare, so the loop can check
  // that both go or both stay.
  const std::map<std::string, std::pair<const char*, const char*>> gate = {
      {"stock", {"stock_ok", ez::STOCK_COMPARE}},
      {"prices", {"prices_ok", ez::PRICE_COMPARE}},
      {"coupons", {"coupons_ok", ez::COUPON_COMPARE}}};
  for (const auto& c : cases) {
    // Built afresh for each case, so gates dropped by one case are back for the next.
    Json s = keyed();
    s["forms_off"] = Json::array({"f2"});
    s["account"] = "Acme Labs";
    // Starts above zero to make a reset visible. Typing a key sets it to 0 even when it is the
    // same key, while the account and the gates go only when the key differs.
    s["fails"] = 2;
    gated(s);
    ASSERT_EQ(save(c.form), std::nullopt) << c.what;
    const Json after = record();
    for (const auto& [name, keys] : gate) {
      const bool gone = c.dropped.count(name) > 0;
      EXPECT_EQ(!after.contains(keys.first), gone) << c.what << ": " << keys.first;
      EXPECT_EQ(!has_meta(keys.second), gone) << c.what << ": " << keys.second;
    }
    EXPECT_EQ(!after.contains("account"), c.account_goes) << c.what;
    // Looks only at the first field, so a case that types a key must list it first.
    const bool typed = !c.form.empty() && c.form[0].first == "key";
    EXPECT_EQ(after["fails"], typed ? 0 : 2) << c.what;
    EXPECT_EQ(ez::_key(after), c.account_goes ? EZ_OTHER_KEY : EZ_KEY) << c.what;
  }

  // Setting a form's kind drops them all once it changes, never otherwise.
  conn->execute("INSERT INTO ezformz_forms (form_id, title, kind, watched) VALUES ('f1', 'Spring', 'shelf', 0)");
  // The row starts as shelf. Saving shelf again succeeds and keeps the gates, later is refused and
  // keeps them, and batch is a real change and drops them. The order matters, as each kind is
  // compared with what the row holds by then.
  for (const auto& [kind, drops] :
       std::vector<std::pair<std::string, bool>>{{"shelf", false}, {"later", false}, {"batch", true}}) {
    gated(keyed());
    EXPECT_EQ(kr::ezforms::remember_kind(*conn, "ez:f1", "Spring sale", kind), kind != "later") << kind;
    EXPECT_EQ(!record().contains("stock_ok"), drops) << kind;
    EXPECT_EQ(!has_meta(ez::COUPON_COMPARE), drops) << kind;
  }
  // The new title is taken over along with the kind, and watched keeps its value.
  EXPECT_EQ(one("SELECT kind || '|' || watched || '|' || title FROM ezformz_forms").str(), "batch|0|Spring sale");
}

TEST_F(EzSettings, TheFormSetsSwitchesModesAndFormsLeftOut) {
  Json s = keyed();
  s["forms_off"] = Json::array({"b", "keep"});
  s["push"] = false;
  s["last_check"] = "2026-01-01T09:00:00";
  store(s);
  // Forms left out start as b and keep. b is listed and ticked, so it comes off; keep isn't
  // listed, so it stays; z and a are listed without a tick and go on, a just once though listed
  // twice. The result is sorted: a, keep, z. Note that "on" ticks a watch box, unlike the
  // switches.
  ASSERT_EQ(save({{"key", ""},
                  {"auto", "1"},
                  {"open_in", "yes"},
                  {"push", "1"},
                  {"stock", "1"},
                  {"coupons", "ezformz"},
                  {"prices", "app"},
                  {"listed_b", ""},
                  {"watch_b", "on"},
                  {"listed_z", ""},
                  {"listed_a", ""},
                  {"watch_a", ""},
                  {"listed_a", ""}}),
            std::nullopt);
  const Json after = record();
  EXPECT_EQ(ez::_key(after), EZ_KEY) << "a blank key keeps the saved one";
  EXPECT_EQ(kr::json::dumps(after["forms_off"]), R"(["a", "keep", "z"])");
  EXPECT_EQ(after["auto"], true);
  EXPECT_EQ(after["open_in"], false) << "only exactly \"1\" ticks a box";
  EXPECT_EQ(after["push_cancel"], false);
  EXPECT_EQ(after["stock"], true);
  EXPECT_EQ(after["prices"], "app");
  EXPECT_EQ(after["coupons"], "ezformz");
  EXPECT_EQ(after["last_check"], "2026-01-01T09:00:00") << "members the form doesn't own stay";
}

TEST_F(EzSettings, TheKeyIsStoredLockedAndALockedAwayKeyIsReported) {
  ASSERT_EQ(save({{"key", EZ_KEY}}), std::nullopt);
  const std::string saved = record()["key"].get<std::string>();
  EXPECT_TRUE(saved.starts_with("key1:")) << saved;
  EXPECT_EQ(stored().find(EZ_KEY), std::string::npos);
  // Looks for the key without its prefix too, in case the prefix alone had been altered and the
  // rest stored readable.
  EXPECT_EQ(stored().find(EZ_KEY.substr(ez::KEY_PREFIX.size())), std::string::npos);
  EXPECT_EQ(ez::settings(*conn)["has_key"], true);
  EXPECT_EQ(kr::json::dumps(ez::settings(*conn)).find("key1:"), std::string::npos) << "the view never holds it";

  // From here on the stored key was locked under a different data key and can't be opened. It
  // still counts as connected, because a key is stored, but the view reports it as locked away and
  // not as usable.
  kr::testing::EnvVar other("KR_DATA_KEY", "another-data-key-for-this-copy-000000");
  const Json view = ez::settings(*conn);
  EXPECT_TRUE(ez::connected(*conn));
  EXPECT_EQ(view["has_key"], false);
  EXPECT_EQ(view["key_locked_away"], true);
  EXPECT_EQ(ez::_key(record()), "");
  // Typed again, it counts as another key (none can be compared).
  gated(record());
  ASSERT_EQ(save({{"key", EZ_KEY}}), std::nullopt);
  EXPECT_FALSE(record().contains("stock_ok"));
  EXPECT_EQ(ez::settings(*conn)["has_key"], true);
}

TEST_F(EzSettings, DisconnectKeepsAllButTheKeyAndItsAccount) {
  Json s = keyed();
  const Json more = js(R"({"auto": true, "account": "Acme", "last_error": "Busy", "fails": 2,
        "start": "2026-01-05", "open_in": false, "push": true, "push_cancel": false, "stock": true,
        "prices": "app", "coupons": "app", "forms_off": ["f1"], "stock_ok": "t", "prices_ok": "t",
        "coupons_ok": "t", "last_check": "t", "last_ok": "t", "per_page": 20, "timezone": "UTC",
        "read_back": true})");
  // Laid over the keyed record, so the members that should survive sit beside those that should
  // go.
  for (const auto& [k, v] : more.items()) s[k] = v;
  store(s);
  ez::forget(*conn);
  Json kept = s;
  for (const char* k : {"key", "auto", "account", "last_error", "fails"}) kept.erase(k);
  // Compares the whole text, so the gates, the start, the modes and read_back must all survive
  // with their values and in their order.
  EXPECT_EQ(stored(), kr::json::dumps(kept));
  const Json view = ez::settings(*conn);
  EXPECT_EQ(view["has_key"], false);
  EXPECT_EQ(view["auto"], false);
  EXPECT_EQ(view["fails"], 0);
  EXPECT_EQ(view["account"], "");
  EXPECT_EQ(view["start"], "2026-01-05");

  // With just the key and auto in the record, Disconnect removes everything it holds.
  Json only = keyed();
  only["auto"] = true;
  store(only);
  ez::forget(*conn);
  EXPECT_FALSE(has_meta("ezformz_settings")) << "nothing left: the row goes";
}

TEST_F(EzSettings, RelockRewritesOnlyTheKeyInItsPlace) {
  // The light form a copy without a data key stores.
  const std::string light = "b64:" + kr::crypto::b64encode(EZ_KEY);
  // Makes sure the hand-built form can really be opened before the relock is tested on it.
  ASSERT_EQ(kr::secrets::unlock(light), EZ_KEY);
  // Written as raw text to keep its own order and the escaped é. The comparison at the end then
  // shows that nothing but the key's value was replaced.
  meta("ezformz_settings",
       "{\"auto\": true, \"key\": \"" + light + "\", \"account\": \"Caf\\u00e9\", \"per_page\": 20}");
  conn->commit();
  // The count returned is of the keys rewritten, here the single light one.
  EXPECT_EQ(kr::secrets::relock(*conn), 1);
  const std::string locked = record()["key"].get<std::string>();
  EXPECT_TRUE(locked.starts_with("key1:"));
  EXPECT_EQ(stored(), "{\"auto\": true, \"key\": \"" + locked + "\", \"account\": \"Caf\\u00e9\", \"per_page\": 20}");
  EXPECT_EQ(ez::_key(record()), EZ_KEY);
}

}  // namespace
