// kestrum-dev ezformz on a data folder, as an operator checks a connection:
// the settings view, a save and its refusals, a call with its error, Test
// connection, the watched flags and a fitted result.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "ez_db.h"
#include "support/fake_ezformz.h"

namespace {

using kr::testing::EzReply;
namespace ez = kr::ezformz;
using Json = nlohmann::ordered_json;

// Runs the built kestrum-dev as a separate process on the test's own data folder, so what passes
// between them goes through the database file and the environment: the data key and the fake's
// address are set as variables by the base classes.
class EzDevTool : public kr::testing::EzFaked {
 protected:
  // The verb's output, with its exit status checked.
  std::string dev(const std::string& args, int status = 0) {
    // The child process has its own connection and sees only committed rows, so whatever the test
    // has just written must be committed first.
    conn->commit();
    // Error output is joined to ordinary output, so a refusal's sentence can be compared the same
    // way as an answer.
    auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev ezformz " + args + " 2>&1");
    EXPECT_EQ(r.status, status) << args << "\n" << r.out;
    return r.out;
  }
  Json dev_json(const std::string& args, int status = 0) {
    const std::string out = dev(args, status);
    auto j = kr::json::parse(out);
    EXPECT_TRUE(j) << out;
    return j ? *j : Json();
  }
  // Quoted because the command line goes through a shell; a folder with a blank in its path would
  // otherwise split into two arguments.
  std::string dir() { return "'" + conn->path().parent_path().string() + "'"; }
};

TEST_F(EzDevTool, SettingsShowTheirDefaultsWhateverIsStored) {
  const std::string defaults =
      R"({"has_key": false, "key_locked_away": false, "auto": false, "start": "", "open_in": true, "push": true, )"
      R"("push_cancel": true, "stock": false, "prices": "ezformz", "coupons": "off", "forms_off": [], )"
      R"("last_check": null, "last_ok": null, "last_error": null, "stock_ok": null, "prices_ok": null, )"
      R"("coupons_ok": null, "woo_coupons_store": false, "account": "", "fails": 0, "per_page": 100})"
      "\n";
  EXPECT_EQ(dev("settings " + dir()), defaults);
  // One text is valid JSON of the wrong type, the other is no JSON at all; both must read as if
  // nothing were stored.
  for (const char* damaged : {"[\"key\", 1]", "this isn't JSON"}) {
    meta("ezformz_settings", damaged);
    EXPECT_EQ(dev("settings " + dir()), defaults) << damaged;
  }
  // The number 0 counts as no size; the text "0" is read, then held at 1.
  for (const auto& [stored, shown] : std::vector<std::pair<std::string, int>>{{"0", 100}, {"\"0\"", 1}}) {
    meta("ezformz_settings", "{\"per_page\": " + stored + "}");
    EXPECT_EQ(dev_json("settings " + dir())["per_page"], shown) << stored;
  }
}

TEST_F(EzDevTool, SavesRefuseWithoutWritingAndKeepStartDaysAsDays) {
  // Kept as text and compared as text, so even a rewrite with the same values would show up.
  const std::string was = "{\"auto\": true, \"start\": \"2026-03-01\"}";
  meta("ezformz_settings", was);
  // One bad value refuses the entire save: auto=1 is acceptable by itself but must not get through
  // beside a bad key.
  EXPECT_EQ(
      dev("save " + dir() + " key=ezf_short auto=1", 1),
      "The key starts with " + std::string(ez::LIVE_KEY_PREFIX) + " — copy it again from EZFormz's Account page\n");
  EXPECT_EQ(stored(), was);
  // The refusal gives today's date as its example, so the expected sentence has to be built from
  // the clock.
  const std::string today = kr::clock::today();
  // The text has the shape of a date, but February has no 30th day.
  EXPECT_EQ(dev("save " + dir() + " start=2026-02-30", 1),
            "Enter the first day to bring orders in from as a date, e.g. " + today + ".\n");
  EXPECT_EQ(stored(), was);

  // The compact form is stored as 2026-03-05. That is later than the stored 2026-03-01, so
  // read_back isn't set.
  EXPECT_EQ(dev("save " + dir() + " start=20260305 key=" + kr::testing::EZ_KEY), "");
  EXPECT_EQ(record()["start"], "2026-03-05");
  EXPECT_FALSE(record().contains("read_back"));
  // An ISO week stands for its Monday: week 9 of 2026 begins on 2026-02-23. That is before
  // 2026-03-05, so this save sets read_back.
  EXPECT_EQ(dev("save " + dir() + " start=2026-W09"), "");
  EXPECT_EQ(record()["start"], "2026-02-23");
  EXPECT_EQ(record()["read_back"], true) << "moved earlier";
  const std::string view = dev("settings " + dir());
  EXPECT_NE(view.find("\"has_key\": true"), std::string::npos) << view;
  EXPECT_EQ(view.find(kr::testing::EZ_KEY), std::string::npos);

  // Only the key goes; the start day stays for the next key.
  EXPECT_EQ(dev("forget " + dir()), "");
  EXPECT_FALSE(record().contains("key"));
  EXPECT_EQ(record()["start"], "2026-02-23");
}

TEST_F(EzDevTool, CallAnswersWithDataOrTheError) {
  store(keyed());
  // The reply is registered without a query, yet it also answers the request below that carries
  // one.
  fake.on("GET", "orders/5", {200, R"({"data": {"id": 5}})", {{"X-Seen", "yes"}}});
  fake.on("PATCH", "orders/5", {422, R"({"error": {"message": "status can't go back"}})"});
  const Json got = dev_json("call " + dir() + " GET orders/5 --param status=on_hold --param page=2");
  // The whole body sits under "data", so the body's own "data" appears one level further in.
  EXPECT_EQ(kr::json::dumps(got["data"]), R"({"data": {"id": 5}})");
  EXPECT_EQ(got["headers"]["x-seen"], "yes");
  EXPECT_EQ(
      kr::json::dumps(dev_json("call " + dir() + " PATCH orders/5 --body '{\"status\": \"packing\"}'", 1)),
      R"({"error": "EzError", "code": 422, "message": "EZFormz refused the request (422: status can't go back)."})");
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Parameters keep the order in which they were given.
  EXPECT_EQ(seen[0].target, "orders/5?status=on_hold&page=2");
  EXPECT_EQ(seen[1].body, R"({"status": "packing"})");
  fake.on("GET", "forms", {401, ""});
  EXPECT_EQ(dev_json("call " + dir() + " GET forms", 1)["error"], "EzKeyRefused");
}

TEST_F(EzDevTool, TestConnectionNotesFormsAndMarkWatchedFollowsTheSettings) {
  store(keyed());
  fake.on("GET", "forms", {200, R"({"data": [{"id": "ez:f1", "title": "Group buy 1"}, {"id": "f2", "title": "B"},
      {"id": "f3", "title": "C"}, {"id": "f4", "title": "D"}, {"id": "f5", "title": "E"}, {"id": "f6", "title": "F"}],
      "business_name": " Acme "})"});
  EXPECT_EQ(dev("test " + dir()), "Connected to EZFormz: 6 form(s) (Group buy 1, B, C, D, E, …)\n");
  EXPECT_EQ(record()["account"], "Acme");
  // The list goes by title, so f1, "Group buy 1", comes last after B to F.
  const Json forms = dev_json("forms " + dir());
  ASSERT_EQ(forms.size(), 6u);
  EXPECT_EQ(kr::json::dumps(forms[5]),
            R"({"form_id": "f1", "title": "Group buy 1", "kind": "presale", "watched": true})");

  // listed_ names a form the save covers and watch_ says it is ticked. f2 is listed without a tick
  // and goes off, f3 stays on, and the unlisted forms keep their state.
  EXPECT_EQ(dev("save " + dir() + " listed_f2= listed_f3= watch_f3=1"), "");
  EXPECT_EQ(dev("mark-watched " + dir()), "");
  // Each item is the id followed by its watched flag, so "f20" is f2 with 0. The inner ORDER BY
  // fixes the order of the joined text.
  EXPECT_EQ(
      one("SELECT group_concat(form_id || watched, ' ') FROM (SELECT * FROM ezformz_forms ORDER BY form_id)").str(),
      "f11 f20 f31 f41 f51 f61");

  fake.on("GET", "forms", {401, ""});
  const std::string before = stored();
  EXPECT_EQ(dev("test " + dir(), 1),
            "EZFormz didn't accept the key. Make a new one on your EZFormz Account page and type it in Settings → "
            "EZFormz.\n");
  EXPECT_EQ(stored(), before);
}

TEST_F(EzDevTool, FitCutsAResultFile) {
  kr::testing::TempDir files;
  kr::testing::write_file(files / "result.json", R"({"at": "t", "rows": [1, 2, 3, 4, 5, 6, 7, 8]})");
  // The cut result is exactly 44 characters long. Keeping even one row would make it 45, so all
  // eight go and "more" counts them.
  EXPECT_EQ(dev("fit '" + (files / "result.json").string() + "' 44"), R"({"at": "t", "rows": [], "more": {"rows": 8}})"
                                                                      "\n");
  EXPECT_EQ(dev("fit '" + (files / "result.json").string() + "'"), R"({"at": "t", "rows": [1, 2, 3, 4, 5, 6, 7, 8]})"
                                                                   "\n");
}

}  // namespace
