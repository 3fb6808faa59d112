// The Settings overview's status lines on a real database: each line's
// wording over the settings that decide it, the lines a person doesn't get,
// and a line whose source fails left off without a word.
#include "pages/settings/status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

#include "access/access.h"
#include "backup_lock/backup_lock.h"
#include "backups/backups_support.h"
#include "core/clock.h"
#include "core/log.h"
#include "db/db.h"
#include "pages/settings/values.h"
#include "site/tables.h"
#include "support/testing.h"

namespace kr::pages::routes_settings {
namespace {

// The tests change settings and read the lines through the one connection held here, so a change
// shows up at once without a commit.
class StatusLines : public kr::testing::WithDatabase {
 protected:
  void SetUp() override {
    // The base class has to set up its database before db::connect can open it.
    WithDatabase::SetUp();
    conn = db::connect();
  }
  void TearDown() override { conn->close(); }

  // Every entry's key, as an owner with every link entry sees them.
  static std::set<std::string> all_keys() {
    // The page's entries come from two tables, the tabs and the links. _settings_status works out
    // only the keys it is given, so a key missing from this set would look the same as a line that
    // was left off.
    std::set<std::string> keys;
    for (const auto& [k, label] : site::SETTINGS_TABS()) keys.insert(k);
    for (const auto& [k, endpoint] : site::SETTINGS_LINKS()) keys.insert(k);
    return keys;
  }
  std::vector<StatusLine> lines(const access::User* person = &access::NO_SIGN_IN(), bool server = false,
                                std::set<std::string> keys = all_keys()) {
    // read_meta runs anew on each call, so a setting changed between two calls is seen by the
    // second. The default person is the one used when sign-in is off, and server stands for a copy
    // that runs as a server.
    return _settings_status(*conn, read_meta(*conn), keys, {{person}, server});
  }
  // The line of `key` as "text" or "text !" for a warning; "-" for none.
  std::string line(const std::string& key, const access::User* person = &access::NO_SIGN_IN(), bool server = false) {
    // Every line is worked out and then searched for the key. The "-" keeps a line that was left
    // off apart from a line whose text is empty.
    for (const auto& l : lines(person, server))
      if (l.key == key) return l.text + (l.warn ? " !" : "");
    return "-";
  }
  void meta(const std::string& k, const std::string& v) { db::set_meta(*conn, k, Value(v)); }

  std::unique_ptr<db::Connection> conn;
};

TEST_F(StatusLines, EachLineReadsWhatDecidesIt) {
  // Several cases turn on one small difference. A stored "0" is a tax rate, while no rate at all
  // reads "typed on each order". A payment method whose costs are all 0 is not counted, so Card
  // and Cash give "1 set up". For EZFormz a last_error without a last_ok means it was never
  // reached, and with one it means only that the last check had a problem. For the stores the
  // first one decides: the second one's error changes nothing, and the first one's error counts
  // even beside a last_ok in 2099.
  struct Case {
    const char* name;
    std::vector<std::string> sql;
    const char* key;
    const char* expected;
  } cases[] = {
      {"a zero rate is a rate", {"INSERT OR REPLACE INTO meta (k, v) VALUES ('tax_rate_default', '0')"}, "tax", "0%"},
      {"a whole rate", {"INSERT OR REPLACE INTO meta (k, v) VALUES ('tax_rate_default', '7.0')"}, "tax", "7%"},
      {"a fractional rate and one state",
       {"INSERT OR REPLACE INTO meta (k, v) VALUES ('tax_rate_default', '8.25')",
        "INSERT INTO tax_rates (state, rate) VALUES ('NY', 8.875)"},
       "tax",
       "8.25% \u00b7 1 state"},
      {"several states",
       {"INSERT INTO tax_rates (state, rate) VALUES ('NY', 8), ('CA', 7), ('TX', 6)"},
       "tax",
       "typed on each order \u00b7 3 states"},
      {"a surcharge alone counts",
       {"INSERT INTO payment_method_costs (method, surcharge_pct) VALUES ('Card', 3)",
        "INSERT INTO payment_method_costs (method, cost_pct, cost_flat) VALUES ('Cash', 0, 0)"},
       "payments",
       "1 set up"},
      {"a theme that is no theme",
       {"INSERT OR REPLACE INTO meta (k, v) VALUES ('theme', 'neon')"},
       "appearance",
       "Detailed \u00b7 Kestrum"},
      {"the compact view and a theme",
       {"INSERT OR REPLACE INTO meta (k, v) VALUES ('theme', 'midnight'), ('ui_prefs', '{\"list_view\": "
        "\"compact\"}')"},
       "appearance",
       "Compact \u00b7 Midnight"},
      {"terms in days",
       {"INSERT OR REPLACE INTO meta (k, v) VALUES ('invoice_terms', '30')"},
       "invoices",
       "due in 30 days"},
      {"own tracking wording",
       {"INSERT OR REPLACE INTO meta (k, v) VALUES ('ship_email_subject', 'Shipped!')"},
       "shipping",
       "tracking email: your wording"},
      {"network on", {"INSERT OR REPLACE INTO meta (k, v) VALUES ('lan_access', '1')"}, "network", "on"},
      {"records mode",
       {"INSERT OR REPLACE INTO meta (k, v) VALUES ('ruo_mode', 'records')"},
       "research",
       "signed copies kept"},
      {"two stores, the second failing",
       {"INSERT INTO woo_stores (id, name) VALUES (1, 'One'), (2, 'Two')",
        "INSERT OR REPLACE INTO meta (k, v) VALUES ('woo_settings', "
        "'{\"url\": \"https://one.example\", \"key\": \"ck_1\", \"secret\": \"cs_1\", \"auto\": true}')",
        "INSERT OR REPLACE INTO meta (k, v) VALUES ('woo_settings:2', "
        "'{\"url\": \"https://two.example\", \"key\": \"ck_2\", \"secret\": \"cs_2\", \"last_error\": \"down\"}')"},
       "woo",
       "connected \u00b7 checks every 15 min"},
      {"the first store failing however recent its success",
       {"INSERT OR REPLACE INTO meta (k, v) VALUES ('woo_settings', '{\"url\": \"https://one.example\", \"key\": "
        "\"ck_1\", "
        "\"secret\": \"cs_1\", \"last_error\": \"down\", \"last_ok\": \"2099-01-01 00:00\"}')"},
       "woo",
       "can't reach the store !"},
      {"EZFormz never reached",
       {"INSERT OR REPLACE INTO meta (k, v) VALUES ('ezformz_settings', '{\"key\": \"ezf_abcdefgh12\", \"last_error\": "
        "\"refused\", \"last_check\": \"2026-03-01 10:00\"}')"},
       "ezformz",
       "can't reach EZFormz !"},
      {"EZFormz reached with a problem",
       {"INSERT OR REPLACE INTO meta (k, v) VALUES ('ezformz_settings', '{\"key\": \"ezf_abcdefgh12\", \"last_error\": "
        "\"one form failed\", \"last_check\": \"2026-03-01 10:00\", \"last_ok\": \"2026-03-01 10:00\"}')"},
       "ezformz",
       "connected \u00b7 last check had a problem !"},
      {"EZFormz checking on its own",
       {"INSERT OR REPLACE INTO meta (k, v) VALUES ('ezformz_settings', '{\"key\": \"ezf_abcdefgh12\", \"auto\": "
        "true}')"},
       "ezformz",
       "connected \u00b7 checks every 15 min"},
      {"features partly off",
       {"INSERT OR REPLACE INTO meta (k, v) VALUES ('features', "
        "'{\"wholesale\": false, \"codes\": false, \"research\": true, \"reports\": true}')"},
       "features",
       "2 of 4 on"},
      {"a name with markup stands as stored",
       {"INSERT OR REPLACE INTO meta (k, v) VALUES ('company_name', '<b>Acme</b>')"},
       "company",
       "<b>Acme</b>"},
  };
  for (const auto& c : cases) {
    // Each case starts from the untouched database. ROLLBACK TO undoes the changes but leaves the
    // savepoint open, so RELEASE has to follow to remove it. In the opposite order the changes
    // would be kept and would leak into the next case.
    conn->execute("SAVEPOINT one_case");
    for (const auto& sql : c.sql) conn->execute(sql);
    EXPECT_EQ(line(c.key), c.expected) << c.name;
    conn->execute("ROLLBACK TO one_case");
    conn->execute("RELEASE one_case");
  }
}

// The users line depends on the mode and not only on the accounts. With sign-in off it says so and
// there is no two_step line. As a server copy the same empty database reads "0 people".
TEST_F(StatusLines, PeopleAndTwoStepFollowTheSignInMode) {
  EXPECT_EQ(line("users"), "sign-in off");
  EXPECT_EQ(line("two_step"), "-");
  // A server copy always has sign-in, even with nobody to sign in yet.
  EXPECT_EQ(line("users", &access::NO_SIGN_IN(), true), "0 people");
  auto made = access::create_user(*conn, std::string("boss"), "correct-horse-9", "owner");
  ASSERT_FALSE(made.problem);
  // An account alone is not enough; this setting is what turns sign-in on for a local copy.
  meta("require_login", "1");
  EXPECT_EQ(line("users"), "1 person");
  // The person carries the id of the stored account, so that their own two-step state can be
  // looked up in the users table.
  const access::User boss(made.id, std::string("boss"), "Boss", "owner");
  EXPECT_EQ(line("two_step", &boss), "off for you \u00b7 0 of 1 on");
  // The switch and a secret are set together, the way an account with two-step fully set up would
  // hold them. The line then moves from "0 of 1" to "1 of 1".
  conn->execute("UPDATE users SET mfa_on = 1, mfa_secret = 'JBFHX9CSUMMI2IFV' WHERE id = ?", {Value(*made.id)});
  EXPECT_EQ(line("two_step", &boss), "on for you \u00b7 1 of 1 on");
  // Someone without admin sees only their own state.
  const access::User clerk(made.id, std::string("boss"), "Boss", "order_entry");
  EXPECT_EQ(line("two_step", &clerk), "on for you");
}

// The expected text has an English month name although a comma-decimal locale is in force, so the
// date can't be formatted through the current locale.
TEST_F(StatusLines, SnapshotDateIsInEnglishWhateverTheLocaleAndLockedComesFirst) {
  EXPECT_EQ(line("backups"), "no snapshots yet");
  // Years in std::tm count from 1900 and months from 0, so month 2 is March. Noon keeps the date
  // well away from midnight, and -1 lets mktime decide whether summer time applies.
  std::tm march{};
  march.tm_year = 2026 - 1900;
  march.tm_mon = 2;
  march.tm_mday = 5;
  march.tm_hour = 12;
  march.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&march));
  // The older snapshot is 30 days earlier, on Feb 3. Seeing Mar 5 in the line shows that the
  // newest one was picked.
  kr::testing::seed_snapshot(1, when - std::chrono::hours(24 * 30));
  kr::testing::seed_snapshot(2, when);
  backup_lock::save(*conn, backup_lock::new_lock("tall ladder 42"));
  // The locale is switched only after the snapshots and the lock are in place, so that it affects
  // just the line being read.
  kr::testing::DecimalCommaLocale comma;
  EXPECT_EQ(line("backups"), "locked \u00b7 last snapshot Mar 5");
}

// The day begins at midnight exactly: the entry at 23:59:59 the evening before is out, while those
// at 00:00:00 and 18:00:00 are in, which makes 2.
TEST_F(StatusLines, TodaysAuditEntriesCountFromTheStartOfTheDay) {
  conn->execute(
      "INSERT INTO activity_log (at, action) VALUES ('2026-04-01 23:59:59', 'a'), ('2026-04-02 00:00:00', 'b'), "
      "('2026-04-02 18:00:00', 'c')");
  // The clock is pinned to 20:00 on April 2, so "today" is the day of the sample rows whenever the
  // test runs.
  kr::clock::Pin pin(kr::clock::from_local({{2026, 4, 2}, 20, 0, 0, 0}));
  EXPECT_EQ(line("activity"), "2 today");
}

// Asking for two keys gives two lines and no others. The email line carries a warning here because
// nothing about email has been set up in the fresh database.
TEST_F(StatusLines, OnlyTheKeysAskedForAreWorkedOutAndAFailingLineIsLeftOffQuietly) {
  const auto some = lines(&access::NO_SIGN_IN(), false, {"company", "email"});
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some[0].key, "company");
  EXPECT_EQ(some[1].key, "email");
  EXPECT_TRUE(some[1].warn);

  const kr::testing::TempDir logs;
  log::setup(logs.path() / "kestrum.log", false);
  // Without its table the activity line can't be worked out, and the rest must still come through.
  conn->execute("DROP TABLE activity_log");
  std::vector<std::string> keys;
  for (const auto& l : lines()) keys.push_back(l.key);
  // The log is shut down before the file is read, so that nothing still held back by the logger
  // can be missed.
  log::shutdown();
  // The lines come in an order of their own and not in the sorted order of the key set, since
  // "company" stands before "appearance". The activity line is missing because of the dropped
  // table, and two_step because sign-in is off.
  EXPECT_EQ(keys, (std::vector<std::string>{"company", "appearance", "orders", "tax", "payments", "research",
                                            "invoices", "shipping", "slips", "email", "users", "network", "woo",
                                            "ezformz", "backups", "features"}));
  std::ifstream in(logs.path() / "kestrum.log");
  std::string logged((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(logged, "");
}

}  // namespace
}  // namespace kr::pages::routes_settings
