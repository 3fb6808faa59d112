// The account's forms against the fake: noting them with their kinds,
// listing them for the settings, keeping watched in step, the business
// name and time zone, and Test connection's sentence; the form kinds, ids
// and zones they rest on.
#include <date/tz.h>
#include <gtest/gtest.h>

#include "exchange/ezforms/kinds.h"
#include "exchange/ezforms/zone.h"
#include "ez_db.h"
#include "support/fake_ezformz.h"

namespace {

using kr::testing::EzReply;
namespace ez = kr::ezformz;
using Json = nlohmann::ordered_json;

// Words may be joined by a blank, a hyphen or nothing, in any case, but must match whole: "GB"
// counts and "gbp" doesn't, "Flash" counts and "flashy" doesn't. A plural counts only where it is
// known, so "leftovers" is batch while "preorders" falls through to shelf, the kind for all the
// rest.
TEST(EzFormKinds, GuessedFromWholeWordsOfTheTitle) {
  struct Case {
    const char* title;
    const char* kind;
  } cases[] = {
      {"Spring GROUP BUY", "presale"},
      {"group-buy", "presale"},
      {"groupbuy #3", "presale"},
      {"The GB list", "presale"},
      {"PRE-ORDER now", "presale"},
      {"presale", "presale"},
      {"pre sale", "presale"},
      {"Flash sale", "batch"},
      {"leftovers", "batch"},
      {"Leftover stock", "batch"},
      {"Warehouse", "batch"},
      {"batches", "batch"},
      {"Clearance!", "batch"},
      {"gbp prices", "shelf"},
      {"flashy", "shelf"},
      {"preorders", "shelf"},
      {"", "shelf"},
      {"Regular menu", "shelf"},
  };
  for (const auto& c : cases) EXPECT_EQ(kr::ezforms::guess_kind(c.title), c.kind) << c.title;
}

TEST(EzFormKinds, BareIdsAndZones) {
  // Exactly one leading "ez:" is taken off, in lower case and at the very start. Nothing is
  // trimmed, a number becomes its text and null becomes the empty text.
  EXPECT_EQ(kr::ezforms::bare_id(Json("ez:abc")), "abc");
  EXPECT_EQ(kr::ezforms::bare_id(Json("EZ:abc")), "EZ:abc");
  EXPECT_EQ(kr::ezforms::bare_id(Json(" ez:abc")), " ez:abc");
  EXPECT_EQ(kr::ezforms::bare_id(Json("ez:ez:1")), "ez:1");
  EXPECT_EQ(kr::ezforms::bare_id(Json(42)), "42");
  EXPECT_EQ(kr::ezforms::bare_id(Json()), "");

  const date::time_zone* la = kr::ezforms::_zone("America/Los_Angeles");
  // Stops here on null, since the zone is used in the lines below.
  ASSERT_NE(la, nullptr);
  // 03:00 UTC on the 5th is still the 4th in Los Angeles.
  const auto at = date::sys_days(date::year(2026) / 3 / 5) + std::chrono::hours(3);
  // Los Angeles is eight hours behind UTC on this day, so the local time is 19:00 on the 4th. A
  // day taken straight from UTC would be one too late.
  EXPECT_EQ(date::format("%F", date::zoned_time(la, at)), "2026-03-04");
  // A zone name can come from the service's answer, so paths and misspelt names must give null
  // just as an unknown zone does.
  for (const char* unknown : {"", "Mars/Base", "../../etc/passwd", "/usr/share/zoneinfo/UTC", "America/ Chicago"})
    EXPECT_EQ(kr::ezforms::_zone(unknown), nullptr) << unknown;
}

class EzForms : public kr::testing::EzFaked {
 protected:
  // One line per form, ordered by id as text, so "77" comes before "f1". A NULL column prints as
  // None.
  std::string forms_rows() {
    std::string out;
    for (const auto& r : rows("SELECT form_id, title, kind, watched FROM ezformz_forms ORDER BY form_id"))
      out += r[0].str() + "|" + r[1].str() + "|" + r[2].str() + "|" + r[3].str() + "\n";
    return out;
  }
};

TEST_F(EzForms, TestConnectionNotesTheFormsAndTheAccount) {
  // A form already known and switched off: the answer below must renew its title without switching
  // it back on.
  conn->execute("INSERT INTO ezformz_forms (form_id, title, kind, watched) VALUES ('f2', 'Old title', 'batch', 0)");
  Json s = keyed();
  s["account"] = "Before";
  s["timezone"] = "UTC";
  s["per_page"] = 100;
  store(s);
  // Page 1 refused at 100, then answered at 20.
  fake.on("GET", "forms?page=1&per_page=100", {422, R"({"error": "too many"})"});
  // A mix of good and bad entries. A zero id, a blank id and an entry that is no object are not
  // noted; a missing title falls back to the slug, and a blank one to "untitled".
  fake.on("GET", "forms?page=1&per_page=20", {200, R"({"data": [
        {"id": "ez:f1", "title": " Spring Group Buy "},
        {"id": "f2", "title": "Flash sale"},
        {"id": 0, "title": "Zero"},
        {"id": "   ", "title": "Blank id"},
        {"id": 77, "slug": "group-buy-77"},
        {"id": "f4", "title": "   "},
        "not a form",
        {"id": "f5", "title": "Leftovers"}],
      "user": {"business_name": "", "timezone": " America/Los_Angeles "},
      "account": {"business_name": "  Acme Labs  "}})"});
  // The count and the names come from the answer, not from the table: all 8 entries count, and
  // "Zero" and "Blank id" are named although neither is stored. Five titles are shown, then "…"
  // for the rest.
  EXPECT_EQ(ez::test(*conn),
            "Connected to EZFormz: 8 form(s) (Spring Group Buy, Flash sale, Zero, Blank id, "
            "group-buy-77, …)");
  EXPECT_EQ(forms_rows(),
            "77|group-buy-77|shelf|1\n"
            "f1|Spring Group Buy|presale|1\n"
            "f2|Flash sale|batch|0\n"
            "f4|untitled|shelf|1\n"
            "f5|Leftovers|batch|1\n");
  const Json after = record();
  // The user's business name is empty, so the account's is taken, with its blanks trimmed.
  EXPECT_EQ(after["account"], "Acme Labs");
  EXPECT_EQ(after["timezone"], "America/Los_Angeles");
  // The page size that was accepted replaces the refused 100 in the record.
  EXPECT_EQ(after["per_page"], 20);
  // Writing the account details back must leave the locked key readable.
  EXPECT_EQ(ez::_key(after), kr::testing::EZ_KEY);
  EXPECT_NE(ez::_tz(*conn), nullptr);

  // An answer without a name or zone keeps the earlier ones.
  fake.on("GET", "forms?page=1&per_page=20", {200, R"([{"id": "f9", "title": "A"}, {"id": "f8", "title": "B"}])"});
  // A bare array is read like one under "data". The forms noted earlier don't enter the count.
  EXPECT_EQ(ez::test(*conn), "Connected to EZFormz: 2 form(s) (A, B)");
  EXPECT_EQ(record()["account"], "Acme Labs");
  EXPECT_EQ(record()["timezone"], "America/Los_Angeles");
  EXPECT_EQ(record()["per_page"], 20);

  // Entries that aren't objects are counted but have no title to show, hence "2 form(s) (none
  // yet)". Exactly five titles need no "…".
  for (const auto& [answer, said] : std::vector<std::pair<std::string, std::string>>{
           {"[]", "Connected to EZFormz: 0 form(s) (none yet)"},
           {"[1, \"x\"]", "Connected to EZFormz: 2 form(s) (none yet)"},
           {R"([{"id": "a", "title": "1"}, {"id": "b", "title": "2"}, {"id": "c", "title": "3"},
                {"id": "d", "title": "4"}, {"id": "e", "title": "5"}])",
            "Connected to EZFormz: 5 form(s) (1, 2, 3, 4, 5)"}}) {
    fake.on("GET", "forms?page=1&per_page=20", {200, answer});
    EXPECT_EQ(ez::test(*conn), said);
  }

  Json unknown = record();
  unknown["timezone"] = "Mars/Base";
  store(unknown);
  EXPECT_EQ(ez::_tz(*conn), nullptr);
}

TEST_F(EzForms, ARefusedKeyWritesNothing) {
  store(keyed());
  // Commits the test's own record, so that a rollback inside the call couldn't remove it and upset
  // the comparison.
  conn->commit();
  const std::string was = stored();
  fake.on("GET", "forms", {401, ""});
  EXPECT_THROW(ez::test(*conn), ez::EzKeyRefused);
  EXPECT_EQ(stored(), was);
  EXPECT_EQ(one("SELECT count(*) FROM ezformz_forms").as_int(), 0);
}

TEST_F(EzForms, KnownFormsFollowTheSettingsAndMarkWatchedBringsTheColumnInLine) {
  // The rows cover a NULL title, a NULL kind and two equal titles, which the list must put in a
  // steady order.
  for (const char* sql : {"INSERT INTO ezformz_forms (form_id, title, kind, watched) VALUES ('f1', 'b', 'shelf', 1)",
                          "INSERT INTO ezformz_forms (form_id, title, kind, watched) VALUES ('f2', 'A', 'batch', 1)",
                          "INSERT INTO ezformz_forms (form_id, title, kind, watched) VALUES ('a1', NULL, 'presale', 0)",
                          "INSERT INTO ezformz_forms (form_id, title, kind, watched) VALUES ('f0', 'A', NULL, 1)"})
    conn->execute(sql);
  store(keyed());
  // f1 is listed with an empty tick and goes off; a1 is listed and ticked and goes on. f0 and f2
  // aren't listed, so they stay as they were.
  ASSERT_EQ(ez::save_settings(*conn, {{"listed_f1", ""}, {"watch_f1", ""}, {"listed_a1", ""}, {"watch_a1", "1"}}),
            std::nullopt);
  // The settings win over the column: a1 shows as watched though its row still holds 0. It has no
  // title, so its id stands in, for sorting too; equal titles go by id.
  EXPECT_EQ(kr::json::dumps(ez::known_forms(*conn)),
            R"([{"form_id": "f0", "title": "A", "kind": null, "watched": true}, )"
            R"({"form_id": "f2", "title": "A", "kind": "batch", "watched": true}, )"
            R"({"form_id": "a1", "title": "a1", "kind": "presale", "watched": true}, )"
            R"({"form_id": "f1", "title": "b", "kind": "shelf", "watched": false}])");
  // Writes the settings' answer into the rows: a1 turns from 0 to 1 and f1 from 1 to 0, while NULL
  // titles and kinds are left alone.
  ez::mark_watched(*conn);
  EXPECT_EQ(forms_rows(), "a1|None|presale|1\nf0|A|None|1\nf1|b|shelf|0\nf2|A|batch|1\n");
  EXPECT_EQ(ez::_forms_off(*conn), std::set<std::string>{"f1"});
}

}  // namespace
