// kestrum-dev ezforms as an operator checks an export: the forms of a file,
// the refusals with their exact texts, one order as a submission, days in a
// zone, a form's catalogue from a file and from the API, and a form's kind
// kept on a real data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json.h"
#include "core/text.h"
#include "ez_export.h"
#include "support/fixture.h"

namespace {

using Json = nlohmann::ordered_json;

class EzDev : public ::testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so files written here are not shared
  // between tests.
  kr::testing::TempDir dir;
  // Returns the path in single quotes, ready to be put into a shell command. A path that itself
  // holds a single quote would break that command.
  std::string file(const std::string& name, const std::string& text) {
    kr::testing::write_file(dir / name, text);
    return "'" + (dir / name).string() + "'";
  }
  // The verb's output; `logged` adds what it logged.
  kr::testing::RunResult dev(const std::string& args, bool logged = true) {
    // The redirection is shell syntax: stderr is either merged into the captured output or
    // dropped.
    return kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev ezforms " + args +
                            (logged ? " 2>&1" : " 2>/dev/null"));
  }
  // Stderr is dropped because a log line among the output would spoil the parse. The checks are
  // EXPECT, since googletest's ASSERT needs a function that returns void; after a failed parse the
  // caller goes on with a null Json.
  Json dev_json(const std::string& args) {
    auto r = dev(args, false);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
    auto j = kr::json::parse(r.out);
    EXPECT_TRUE(j) << r.out;
    return j ? *j : Json();
  }
};

TEST_F(EzDev, ReadPrintsTheFormsInDayOrderEverySubmissionPaidOrNot) {
  // The three bytes in front are a UTF-8 byte order mark, which the reader has to accept before
  // the JSON.
  const Json forms = dev_json("read " + file("e.json", "\xEF\xBB\xBF" + kr::testing::ez_export()));
  std::vector<std::string> ids;
  for (const auto& f : forms) ids.push_back(f["form_id"]);
  EXPECT_EQ(kr::text::join(ids, " "), "ez:f5 ez:101 ez:f2 ez:zz9 ez:f3");
  EXPECT_EQ(forms[3]["title"], "EZFormz form");
  EXPECT_EQ(forms[3]["stock_kind"], "shelf");
  EXPECT_EQ(forms[1]["subs"].size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : forms[1].items()) keys.push_back(k);
  // ordered_json keeps keys as they were printed, so this pins their order as well as their names.
  EXPECT_EQ(kr::text::join(keys, " "), "form_id folder title kind subs source catalog stock_kind read_at");
  for (const auto& f : forms) {
    // 1772712000 is 2026-03-05 12:00 UTC, the export's own time and not the time of this run.
    EXPECT_EQ(f["read_at"], 1772712000.0);
    for (const auto& s : f["subs"]) {
      EXPECT_TRUE(s["paid"].is_boolean()) << s["sid"];
      // item_keys runs parallel to items, one key for each line of the order, so the two lists
      // must stay equally long.
      EXPECT_EQ(s["item_keys"].size(), s["items"].size()) << s["sid"];
    }
  }
  // In milliseconds the same instant; without it, none.
  EXPECT_EQ(
      dev_json("read " + file("ms.json", kr::testing::ez_export(R"("exported_at": 1772712000000, )")))[0]["read_at"],
      1772712000.0);
  EXPECT_TRUE(dev_json("read " + file("none.json", kr::testing::ez_export("")))[0]["read_at"].is_null());
  // The one order without an id is counted in one warning.
  const auto r = dev("read " + file("e2.json", kr::testing::ez_export()));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(kr::text::contains(r.out, "had 1 order(s) without an id")) << r.out;
}

TEST_F(EzDev, RefusedFilesPrintTheirTextsExactly) {
  const std::string not_json = "That isn't a JotForm export (.zip) or an EZFormz export (.json).\n";
  // The first three are not readable as JSON: a byte that is invalid in UTF-8, a bare NaN, and
  // 100,000 nested arrays, which must end in a refusal and not in an exhausted stack. The next two
  // parse but have the wrong shape, and the last has orders with a missing or null id only.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"forms\": [], \"orders\": [\xFF]}", not_json},
      {R"({"forms": [], "orders": [NaN]})", not_json},
      {std::string(100000, '[') + std::string(100000, ']'), not_json},
      {"[1, 2]", "That isn't an EZFormz export: it has no forms and orders.\n"},
      {R"({"forms": {"a": 1}, "orders": []})", "That isn't an EZFormz export: it has no forms and orders.\n"},
      {R"({"forms": [{"id": 1}], "orders": [{"form_id": 1}, {"form_id": 1, "id": null}]})",
       "No orders were found in that EZFormz export.\n"},
  };
  for (const auto& [text, message] : cases) {
    const auto r = dev("read " + file("x.json", text));
    // The cut to 40 characters keeps a failure from printing 200,000 brackets.
    EXPECT_EQ(r.status, 1) << text.substr(0, 40);
    // Only the end is compared, because the captured output includes stderr and log lines may come
    // before the refusal.
    EXPECT_TRUE(kr::text::ends_with(r.out, message)) << r.out;
  }
  // A malformed entry is another failure, with another status.
  EXPECT_EQ(dev("read " + file("y.json", R"({"forms": [7], "orders": []})")).status, 3);
}

TEST_F(EzDev, AFileOfExactlyTheLimitIsReadAndOneByteMoreIsTooLarge) {
  // The limit is 209715200 bytes, 200 times 1024 times 1024. JSON allows blanks after the value,
  // so padding changes the size of the file and not what it says.
  const std::string body = R"({"forms": [], "orders": [{"id": 1, "form_id": "f"}]})";
  {
    // The enclosing block closes the stream, so all bytes are flushed before the size is checked
    // and the tool opens the file.
    std::ofstream out(dir / "big.json", std::ios::binary);
    out << body;
    const std::string blanks(1 << 20, ' ');
    size_t left = 209715200 - body.size();
    while (left) {
      // Writes 1 MiB at a time; the last piece is shorter by the length of the body.
      const size_t n = std::min(left, blanks.size());
      out.write(blanks.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  // ASSERT stops the test here if the file came out short, for instance on a full disk, since the
  // results below would then mean nothing.
  ASSERT_EQ(std::filesystem::file_size(dir / "big.json"), 209715200u);
  const std::string big = "'" + (dir / "big.json").string() + "'";
  // The forms list is empty, so this form comes from the order's form_id alone.
  EXPECT_EQ(dev_json("read " + big)[0]["form_id"], "ez:f");
  // The unnamed stream is destroyed at the end of the statement, so the extra byte is in the file
  // before the next run.
  std::ofstream(dir / "big.json", std::ios::binary | std::ios::app) << ' ';
  const auto r = dev("read " + big);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "That file is too large to be an EZFormz export.\n");
  std::filesystem::remove(dir / "big.json");
}

TEST_F(EzDev, SubPrintsTheFortyKeysWithAbsentPricesAsNull) {
  const std::string order = file("o.json", R"({"id": 5, "total": "", "order_items": {"items": [
      {"productName": "Reta", "quantity": 1, "price": "", "option_id": 9},
      {"productName": "Semax", "quantity": 1, "price": "ask us"}]},
    "shipping": [{"label": "Cold pack", "unit_price": "", "price": 5}]})");
  const Json s = dev_json("sub " + order + " --tz UTC");
  EXPECT_EQ(s.size(), 40u);
  // Blank and non-numeric prices become null, not 0. The shipping line has a price of 5, but its
  // blank unit_price is the one that counts, so it is null too.
  EXPECT_EQ(kr::json::dumps(s["items"]),
            R"([["Reta", 1, null], ["Semax", 1, null], ["Shipping: Cold pack", 1, null]])");
  EXPECT_TRUE(s["total"].is_null());
  // The order's option 9 is not in this catalogue, whose one row shares just the name Reta with
  // it. With --known-only the item takes that row's key, ez-option:1; without it the item keeps
  // its own, ez-option:9.
  const std::string rows = file("rows.json", R"([{"key": "ez-option:1", "option_id": "1", "name": "Reta"}])");
  EXPECT_EQ(dev_json("sub " + order + " --catalog " + rows + " --known-only")["item_keys"][0], "ez-option:1");
  EXPECT_EQ(dev_json("sub " + order + " --catalog " + rows)["item_keys"][0], "ez-option:9");
}

TEST_F(EzDev, DaysFollowTheZoneAndRefusedZoneNamesFallBackToThisComputer) {
  // 2026-03-02 03:30 UTC: the evening of the 1st in Los Angeles and in the
  // pinned New York.
  EXPECT_EQ(dev_json("day 1772422200 --tz America/Los_Angeles"),
            Json::parse(R"({"zone": "America/Los_Angeles", "day": "2026-03-01"})"));
  EXPECT_EQ(dev_json("day 1772422200 --tz UTC")["day"], "2026-03-02");
  EXPECT_EQ(dev_json("day 1772422200")["day"], "2026-03-01");
  // Numbers above 1000000000000 are read as milliseconds. The limit itself is still seconds, tens
  // of thousands of years ahead, and has no day; one more is 1000000000.001 seconds, which falls
  // on 2001-09-09.
  EXPECT_EQ(dev_json("day 1000000000000 --tz UTC")["day"], "");
  EXPECT_EQ(dev_json("day 1000000000001 --tz UTC")["day"], "2001-09-09");
  // The outer quotes are for the shell and the inner ones make the value a JSON string, so digits
  // given as text are read as a time too.
  EXPECT_EQ(dev_json("day '\"1772422200\"' --tz UTC")["day"], "2026-03-02");
  // That instant is already 07:30 on March 2 in UTC, so the day is the date written in the text,
  // not one converted to the zone.
  EXPECT_EQ(dev_json("day '\"2026-03-01T23:30:00-08:00\"' --tz UTC")["day"], "2026-03-01");
  // An empty name, an unknown one and two file paths are all refused. The last would give
  // 2026-03-02 if it were opened as UTC, so the day below shows that it was not used.
  for (const char* zone : {"''", "Mars/Base", "../../../etc/localtime", "/usr/share/zoneinfo/UTC"}) {
    const Json j = dev_json(std::string("day 1772422200 --tz ") + zone);
    EXPECT_TRUE(j["zone"].is_null()) << zone;
    EXPECT_EQ(j["day"], "2026-03-01") << zone;
  }
  // The status is trimmed, put in lower case and shown with a space for the underscore.
  EXPECT_EQ(dev_json("status ' Return_Received '")["note"],
            "EZFormz still had it as return received: record the refund here if money went back.");
  EXPECT_EQ(dev_json("kind 'Pre-order flash'")["kind"], "presale");
}

TEST_F(EzDev, CatalogFromAFileAndFromTheApiPrintTheSameRows) {
  const Json rows = dev_json("catalog " + file("e.json", kr::testing::ez_export()) + " 101");
  EXPECT_EQ(rows, dev_json("catalog-api " + file("p.json", kr::testing::EZ_PRODUCTS_101) + " ez:101"));
  std::vector<std::string> keys;
  // The h marks a hidden option: such rows are printed with their flag, not left out.
  for (const auto& r : rows) keys.push_back(r["option_id"].get<std::string>() + (r["hidden"] ? "h" : ""));
  EXPECT_EQ(kr::text::join(keys, " "), "21h 31h 12 11");
  EXPECT_TRUE(rows[0]["price"].is_null());
  EXPECT_TRUE(rows[3]["unit_cost"].is_null());
}

TEST_F(EzDev, TicksOfAStoredOrder) {
  // order_items is text that holds JSON, so it is parsed a second time. The answer and its label
  // are joined by their shared key a, and the run of two spaces in the label becomes one.
  const Json t = dev_json(
      "ticks " +
      file(
          "o.json",
          R"({"order_items": "{\"custom_fields\": {\"a\": \"Yes\"}, \"custom_field_labels\": {\"a\": \"I  agree\"}}"})"));
  EXPECT_EQ(t, Json::parse(R"([{"text": "I agree", "version": "ezformz:a9f4c1627c"}])"));
}

class EzDevKinds : public kr::testing::FreshDb {};

TEST_F(EzDevKinds, RememberKindOnARealDataFolder) {
  meta("ezformz_settings", R"({"stock_ok": "x", "prices_ok": "x", "coupons_ok": "x"})");
  for (const char* c : {"ezformz_stock_compare", "ezformz_price_compare", "ezformz_coupon_compare"}) meta(c, "{}");
  conn->execute("INSERT INTO ezformz_forms (form_id, title, kind, watched) VALUES ('old', 'Old', 'shelf', 0)");
  // The tool is another process with its own connection, so it sees these rows only once they are
  // committed.
  conn->commit();
  const std::string folder = "'" + conn->path().parent_path().string() + "'";
  // Stderr is merged in, so the exact comparisons below also fail if the tool logs something.
  auto run = [&](const std::string& args) {
    auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev ezforms remember-kind " + folder + " " + args +
                              " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  };
  auto gates = [&] { return one("SELECT count(*) FROM meta WHERE k LIKE 'ezformz_%_compare'").as_int(); };
  // A kind of "later" is not stored, and no row is left behind for the form.
  EXPECT_EQ(run("ez:new Spring later"), "{\"stored\": false}\n");
  EXPECT_EQ(one("SELECT count(*) FROM ezformz_forms WHERE form_id = 'new'").as_int(), 0);
  // A valid kind adds the row under the id without its ez: prefix, and a form new to the table
  // starts out watched.
  EXPECT_EQ(run("ez:new Spring shelf"), "{\"stored\": true}\n");
  EXPECT_EQ(one("SELECT watched FROM ezformz_forms WHERE form_id = 'new'").as_int(), 1);
  // The bare id reaches the same form and updates its title. Its kind is still shelf, so the three
  // compare rows stay.
  EXPECT_EQ(run("new 'Spring sale' shelf"), "{\"stored\": true}\n");
  EXPECT_EQ(one("SELECT title FROM ezformz_forms WHERE form_id = 'new'").str(), "Spring sale");
  EXPECT_EQ(gates(), 3);
  // Moving a known form from shelf to batch keeps its watched value of 0, hence "batch0", but
  // drops the three compare rows and the settings saved at the start.
  EXPECT_EQ(run("old Old batch"), "{\"stored\": true}\n");
  EXPECT_EQ(one("SELECT kind || watched FROM ezformz_forms WHERE form_id = 'old'").str(), "batch0");
  EXPECT_EQ(gates(), 0);
  EXPECT_EQ(one("SELECT v FROM meta WHERE k = 'ezformz_settings'").text_or_empty(), "");
}

}  // namespace
