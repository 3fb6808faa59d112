/*
 * Checks that shown text says "vial" or "unit" according to the word stored in the database, and
 * that it falls back to vials when the word can't be read. Each test first makes its own data
 * folder, which has to come before store_word because that takes its path from db_path(). The
 * tests then switch the stored word and look at what say, later, kit_label and in_units make of
 * it. Outside a RequestScope a switch shows at the next call; inside one the first read stands
 * until forget().
 */
#include <gtest/gtest.h>

#include <thread>

#include "db/connection.h"
#include "db/db.h"
#include "paths/paths.h"
#include "support/testing.h"
#include "wording/wording.h"

namespace wd = kr::wording;
using kr::Value;

namespace {

// Stores the count word in the data folder's database (only the meta table
// matters here).
void store_word(const std::optional<std::string>& word) {
  // Uses a connection of its own and commits before returning, so the reader, on whatever
  // connection, finds the new word. Calling it again switches the word within a test.
  auto c = kr::db::Connection::open(kr::paths::db_path());
  c->execute("CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT)");
  kr::db::set_meta(*c, wd::META_KEY, word ? Value(*word) : Value());
  c->commit();
}

}  // namespace

TEST(Wording, SwapsOnlyWholeWordsInTheThreeCaseForms) {
  kr::testing::DataDir dir;
  store_word("unit");
  // "VIALs" is the all-capitals word with a small s kept behind it, hence "UNITs". Apostrophes,
  // brackets, braces and slashes end a word, so "vial{}" changes and keeps its placeholder.
  // \xc3\xa9 is an e with an acute accent in UTF-8: letters beyond ASCII glue too, which a test
  // for a-z alone would miss. The brand is spared when one blank, a hyphen or nothing joins its
  // two halves.
  struct Case {
    const char* written;
    const char* said;
  } cases[] = {
      {"Vials", "Units"},
      {"VIALS", "UNITS"},
      {"VIALs", "UNITs"},
      {"vial's", "unit's"},
      {" ({} vials)", " ({} units)"},
      {"{:g} vial{}", "{:g} unit{}"},
      {"2 vials/box", "2 units/box"},
      {"Vial  Varnel", "Unit  Varnel"},  // two blanks: no longer the brand
      // Left as written: glued to letters, digits or underscores, odd case, the brand.
      {"vials_received", "vials_received"},
      {"5vials", "5vials"},
      {"vialx", "vialx"},
      {"vial5", "vial5"},
      {"\xc3\xa9vials", "\xc3\xa9vials"},
      {"vIAL", "vIAL"},
      {"Vial Varnel", "Vial Varnel"},
      {"vials-Varnel", "vials-Varnel"},
      {"VIAL VARNEL", "VIAL VARNEL"},
      {"vialVarnel", "vialVarnel"},
  };
  for (const auto& c : cases) {
    // Plain text and Value go through separate overloads, which must agree.
    EXPECT_EQ(wd::say(std::string(c.written)), c.said) << c.written;
    EXPECT_EQ(wd::say(Value(c.written)), Value(c.said)) << c.written;
  }
}

TEST(Wording, VialsUnlessTheStoredWordIsExactlyUnit) {
  kr::testing::DataDir dir;
  // The comparison is exact: nothing is trimmed or lowercased, so "Unit" and " unit" mean vials
  // just like a missing word.
  for (auto word :
       {std::optional<std::string>{}, std::optional<std::string>{"vial"}, std::optional<std::string>{"Unit"},
        std::optional<std::string>{" unit"}, std::optional<std::string>{""}}) {
    store_word(word);
    EXPECT_FALSE(wd::in_units()) << word.value_or("(none)");
    EXPECT_EQ(wd::say(std::string("3 Vials")), "3 Vials");
  }
  store_word("unit");
  EXPECT_TRUE(wd::in_units());
}

TEST(Wording, MissingOrBrokenDatabaseMeansVials) {
  kr::testing::DataDir dir;
  // No word was stored, so the folder has no database yet. Opening one the usual way could leave
  // an empty file behind, which the next line rules out.
  EXPECT_FALSE(wd::in_units());
  EXPECT_FALSE(std::filesystem::exists(kr::paths::db_path())) << "reading must not create the database";
  // The file now exists but can't be read as a database; the answer must again be vials, not an
  // exception.
  kr::testing::write_file(kr::paths::db_path(), "this is not a database");
  EXPECT_FALSE(wd::in_units());
  EXPECT_EQ(wd::say(std::string("vials")), "vials");
}

TEST(Wording, MarkupStaysMarkupAndLaterLabelsFollowTheSetting) {
  kr::testing::DataDir dir;
  store_word("unit");
  // The swap runs over the whole HTML, attributes included, so the class name changes as well. The
  // &amp; must not be escaped a second time.
  Value out = wd::say(Value::markup("<a class=\"vial\">3 vials &amp; more</a>"));
  ASSERT_TRUE(out.is_markup());
  EXPECT_EQ(out.markup_html(), "<a class=\"unit\">3 units &amp; more</a>");
  EXPECT_EQ(wd::say(kr::Markup{"<b>Vials</b>"}).html, "<b>Units</b>");
  EXPECT_EQ(wd::say("Vials"), "Units");
  // Non-text, empty and false values come back as they are.
  EXPECT_EQ(wd::say(Value(5)), Value(5));
  EXPECT_TRUE(wd::say(Value()).is_null());
  EXPECT_EQ(wd::say(Value("")), Value(""));

  // A later label compares, hashes and sorts by the text as written, so it stays stable as a key
  // while the setting changes. Only str() looks up the word, at the moment it is called.
  Value per = wd::later("per vial");
  EXPECT_EQ(per, Value("per vial"));
  EXPECT_EQ(per.hash(), Value("per vial").hash());
  EXPECT_TRUE(Value::less(per, Value("per vialz")));
  EXPECT_EQ(per.str(), "per unit");
  // say() settles a later label into ordinary text with the word of that moment.
  Value said = wd::say(per);
  EXPECT_TRUE(said.is_text());
  EXPECT_EQ(said.text(), "per unit");
  store_word("vial");  // switched back, no restart
  EXPECT_EQ(per.str(), "per vial");
}

TEST(Wording, KitLabel) {
  kr::testing::DataDir dir;
  store_word("vial");
  EXPECT_EQ(wd::kit_label(Value(10)), "kits (10 vials)");
  // A kit size of zero, null, empty text or false means no size is known, and the bracket is left
  // out.
  for (const Value& none : {Value(0), Value(), Value(""), Value(false)}) EXPECT_EQ(wd::kit_label(none), "kits");
  store_word("unit");
  EXPECT_EQ(wd::kit_label(Value(10)), "kits (10 units)");
  EXPECT_EQ(wd::kit_label(Value("5")), "kits (5 units)");
}

TEST(Wording, ARequestReadsOnceOnItsOwnConnectionUntilForget) {
  kr::testing::DataDir dir;
  store_word("vial");
  // Declared before the scope, which gets a reference to it and so must end first.
  auto conn = kr::db::Connection::open(kr::paths::db_path());
  int opened = 0;
  {
    // `opened` counts how often the scope asks for its connection, and with that how often the
    // setting is read.
    wd::RequestScope request([&]() -> kr::db::Connection& {
      ++opened;
      return *conn;
    });
    EXPECT_EQ(wd::say(std::string()), "");  // an empty text doesn't read the setting
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(wd::in_units());
    store_word("unit");
    EXPECT_FALSE(wd::in_units()) << "the request keeps what it read";
    EXPECT_EQ(opened, 1);

    // Another request served at the same time on another thread reads its own copy.
    bool other = false;
    // What a scope has read belongs to its thread: this one finds "unit" while the outer request
    // still says vials. join() comes before `other` is read, so a plain bool will do.
    std::thread([&] {
      wd::RequestScope mine;
      other = wd::in_units();
    }).join();
    EXPECT_TRUE(other);

    // Drops the kept word, so the next call asks for the connection a second time and finds
    // "unit".
    wd::forget();
    EXPECT_TRUE(wd::in_units());
    EXPECT_EQ(opened, 2);
  }
  // Outside a request every call reads afresh.
  store_word("vial");
  EXPECT_FALSE(wd::in_units());
  store_word("unit");
  EXPECT_TRUE(wd::in_units());
  wd::forget();  // no request: nothing to forget, no error
}

TEST(Wording, AFailingRequestConnectionFallsBackToAnOwnRead) {
  kr::testing::DataDir dir;
  store_word("unit");
  // The exception must not reach the caller. Since the fallback without any word is vials, true
  // here proves that "unit" was read over another connection.
  wd::RequestScope request([]() -> kr::db::Connection& { throw std::runtime_error("no connection"); });
  EXPECT_TRUE(wd::in_units());
}
