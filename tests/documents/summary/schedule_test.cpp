// The weekly summary's settings, its week and its schedule, on a real
// database file, sending to a mail server on 127.0.0.1 with the day pinned.
#include "documents/summary/schedule.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "core/clock.h"
#include "core/log.h"
#include "db/db.h"
#include "documents/mailer/account.h"
#include "documents/mailer/send.h"
#include "documents/summary/figures.h"
#include "support/fake_smtp.h"
#include "support/fixture.h"
#include "support/mime_walk.h"
#include "support/testing.h"

namespace kr::summary {
namespace {

namespace t = kr::testing;

// The parse result is used without a check, so callers must pass a valid ISO date.
clock::Day day(const char* iso) { return *clock::parse_day(iso); }

// Noon keeps the pinned moment well away from midnight, so the local calendar day is the one
// named.
clock::TimePoint local_noon(const char* iso) {
  const clock::Day d = day(iso);
  return t::local_noon(d.year, d.month, d.day);
}

TEST(SummaryWords, MoneyChangesAndTheWeekSpan) {
  // The minus sign goes before the dollar sign, and thousands are grouped. The last value lies on
  // the edge between two cents and must come out as .00.
  struct Money {
    double x;
    const char* text;
  } money[] = {{0, "$0.00"}, {1234.5, "$1,234.50"}, {-20, "-$20.00"}, {1234567.005, "$1,234,567.00"}};
  for (const auto& m : money) EXPECT_EQ(_m(m.x), m.text) << m.x;
  // Two zeros give no text at all, while equal amounts that aren't zero say so. For money, equal
  // means equal to the cent: 10.004 against 10 is the same. A fall below zero is counted in full,
  // so from 15 to -20 is down $35.00.
  struct Change {
    double now, then;
    bool money;
    const char* text;
  } changes[] = {
      {0, 0, true, ""},
      {0, 5, false, " (down 5 on the week before)"},
      {10.004, 10, true, " (same as the week before)"},
      {130.5, 10.5, true, " (up $120.00 on the week before)"},
      {-20, 15, true, " (down $35.00 on the week before)"},
      {2.5, 0, false, " (up 2.5 on the week before)"},
  };
  for (const auto& c : changes) EXPECT_EQ(_change(c.now, c.then, c.money), c.text) << c.now << " " << c.then;
  // The year is written once and is that of the last day, as the span across New Year shows.
  EXPECT_EQ(week_span(day("2025-12-01"), day("2025-12-07")), "Mon 01 Dec to Sun 07 Dec 2025");
  EXPECT_EQ(week_span(day("2025-12-29"), day("2026-01-04")), "Mon 29 Dec to Sun 04 Jan 2026");
}

// Weekdays count from 0 for Monday to 6 for Sunday. Take the last row: on Thursday 4 December the
// latest Friday is 28 November, so the week ends on the 27th and starts six days earlier, on the
// 21st. If today is the chosen weekday, it counts as the latest one, and the week ends yesterday.
TEST(SummaryWeek, ThePeriodEndsTheDayBeforeTheLatestChosenWeekday) {
  struct Case {
    int weekday;
    const char* today;
    const char* start;
    const char* end;
  } cases[] = {
      {0, "2025-12-10", "2025-12-01", "2025-12-07"},  // a Wednesday
      {0, "2025-12-08", "2025-12-01", "2025-12-07"},  // the Monday itself
      {0, "2025-12-07", "2025-11-24", "2025-11-30"},  // the Sunday before
      {6, "2025-12-07", "2025-11-30", "2025-12-06"},
      {4, "2025-12-04", "2025-11-21", "2025-11-27"},  // a Thursday, Friday chosen
  };
  for (const auto& c : cases) {
    const auto [start, end] = period(c.weekday, day(c.today));
    EXPECT_EQ(clock::iso(start), c.start) << c.today;
    EXPECT_EQ(clock::iso(end), c.end) << c.today;
  }
  clock::Pin pin(local_noon("2025-12-10"));
  EXPECT_EQ(clock::iso(period(0).second), "2025-12-07") << "today from the clock";
}

class Summary : public t::FreshDb {
 protected:
  void SetUp() override {
    t::FreshDb::SetUp();
    // Writing to a connection the other side has closed raises SIGPIPE, which by default would end
    // the whole test program. Ignored, it turns into an ordinary write error.
    signal(SIGPIPE, SIG_IGN);
  }
  // Stores an account without a password. The assertion leaves only this helper when it fails, so
  // the calling test carries on.
  void account(int port, const std::string& from = "shop@example.com") {
    auto problem = mailer::save_settings(
        *conn, {{"host", "127.0.0.1"}, {"port", std::to_string(port)}, {"security", "none"}, {"from_addr", from}});
    ASSERT_FALSE(problem) << *problem;
    conn->commit();
  }
  // Commits after a refused save as well, so a row wrongly written despite the refusal would show
  // up in stored(). The namespace has to be spelled out, or the call would find this method
  // instead.
  std::optional<std::string> save(Form f) {
    auto p = summary::save(*conn, f);
    conn->commit();
    return p;
  }
  std::string stored() { return db::get_meta(*conn, KEY).text_or_empty(); }
  // Puts the whole log into one string, with rows separated by semicolons. A missing error becomes
  // '-' because in SQL joining with NULL gives NULL, and the row would drop out of the result. An
  // empty table gives an empty string.
  std::string log_rows() {
    return one("SELECT group_concat(kind || '|' || to_addr || '|' || ok || '|' || COALESCE(error, '-') || '|' || "
               "subject, ';') FROM email_log")
        .text_or_empty();
  }
};

TEST_F(Summary, SettingsReadBackAsStoredOrAsTheDefaults) {
  Settings s = settings(*conn);
  EXPECT_FALSE(s.on);
  EXPECT_EQ(s.day, 0);
  EXPECT_TRUE(recipients(*conn).empty()) << "no sending address either";
  account(2525);
  EXPECT_EQ(recipients(*conn), std::vector<std::string>{"shop@example.com"});
  // Whatever is stored, reading it never fails: text that isn't a JSON object gives the defaults.
  // For "on", an empty string, an empty object and null count as off, while 1 and [0] count as on.
  // The day must be a whole number from 0 to 6, otherwise it is 0, so 2.0 and "4" don't pass.
  struct Stored {
    const char* json;
    bool on;
    int day;
    const char* to;
  } cases[] = {
      {"not json", false, 0, ""},
      {"[1, 2]", false, 0, ""},
      {R"({"on": 1, "to": "  a@example.org ", "day": 3})", true, 3, "a@example.org"},
      {R"({"on": "", "day": 9})", false, 0, ""},
      {R"({"on": [0], "day": -1})", true, 0, ""},
      {R"({"on": {}, "day": 2.0})", false, 0, ""},
      // A stored true is no weekday.
      {R"({"on": true, "day": true})", true, 0, ""},
      {R"({"on": null, "day": "4"})", false, 0, ""},
  };
  for (const auto& c : cases) {
    meta(KEY, c.json);
    s = settings(*conn);
    EXPECT_EQ(s.on, c.on) << c.json;
    EXPECT_EQ(s.day, c.day) << c.json;
    EXPECT_EQ(s.to, c.to) << c.json;
  }
}

// Only the value "1" switches the summary on. The weekday is held to its range, so 9 becomes 6 and
// -3 becomes 0, whereas an out-of-range day already in the database reads back as 0. Addresses are
// checked even when the summary is being switched off, and "bad one" is reported as two pieces
// because a blank separates addresses.
TEST_F(Summary, ASaveHoldsTheWeekdayAndRefusesWhatCantBeSent) {
  struct Case {
    Form form;
    const char* stored;  // the JSON written, or none when refused
    const char* problem;
  } cases[] = {
      {{{"summary_on", "1"}, {"summary_to", "a@example.org;b@example.org  c@example.org"}, {"summary_day", "9"}},
       R"({"on": true, "to": "a@example.org, b@example.org, c@example.org", "day": 6})",
       nullptr},
      {{{"summary_on", "on"}, {"summary_day", "-3"}}, R"({"on": false, "to": "", "day": 0})", nullptr},
      {{{"summary_on", "true"}, {"summary_day", "Tuesday"}}, R"({"on": false, "to": "", "day": 0})", nullptr},
      {{{"summary_on", "1"}, {"summary_day", " 2 "}},
       nullptr,
       "Say who gets the summary (or set up the sending address first)."},
      {{{"summary_on", "1"}, {"summary_to", "a@example.org, not-one, b@example.org"}},
       nullptr,
       "That doesn't look like an email address: not-one"},
      {{{"summary_on", "0"}, {"summary_to", "bad one"}}, nullptr, "That doesn't look like an email address: bad, one"},
  };
  for (const auto& c : cases) {
    // A marker that no save would write, so a refused form can be seen to have left the stored
    // value alone.
    meta(KEY, "before");
    conn->commit();
    auto problem = save(c.form);
    EXPECT_EQ(problem.value_or("-"), c.problem ? c.problem : "-");
    EXPECT_EQ(stored(), c.stored ? c.stored : "before");
  }
  // With a sending address, on with no one typed is saved: it goes there.
  account(2525);
  EXPECT_FALSE(save({{"summary_on", "1"}, {"summary_day", "2"}}));
  EXPECT_EQ(stored(), R"({"on": true, "to": "", "day": 2})");
  EXPECT_EQ(recipients(*conn), std::vector<std::string>{"shop@example.com"});
  meta(SENT_KEY, "2025-12-07");
  conn->commit();
  EXPECT_FALSE(save({{"summary_on", "0"}}));
  EXPECT_EQ(db::get_meta(*conn, SENT_KEY).str(), "2025-12-07") << "a save leaves the mark";
}

// Follows the summary over two weeks. SENT_KEY holds the last day of the latest week sent, and
// due() turns true again once a later week has ended. Only a successful regular send moves the
// mark.
TEST_F(Summary, TheUpkeepSendsOncePerChosenWeekday) {
  t::FakeSmtp smtp(t::SmtpScript{});
  t::TempDir logs;
  log::setup(logs / "kestrum.log", false);
  auto log_text = [&] {
    std::ifstream in(logs / "kestrum.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // Not set up, or switched off: never due, nothing logged.
  EXPECT_FALSE(save({{"summary_on", "1"}, {"summary_to", "owner@example.org"}, {"summary_day", "0"}}));
  {
    clock::Pin pin(local_noon("2025-12-08"));
    EXPECT_FALSE(due(*conn)) << "no mail account";
    upkeep(*conn);
  }
  account(smtp.port());
  EXPECT_FALSE(save({{"summary_on", "0"}, {"summary_to", "owner@example.org"}}));
  {
    clock::Pin pin(local_noon("2025-12-08"));
    upkeep(*conn);
  }
  EXPECT_EQ(log_rows(), "");
  EXPECT_EQ(log_text(), "");

  EXPECT_FALSE(save({{"summary_on", "1"}, {"summary_to", "owner@example.org"}, {"summary_day", "0"}}));
  {
    clock::Pin pin(local_noon("2025-12-08"));  // the Monday itself
    EXPECT_TRUE(due(*conn));
    upkeep(*conn);
    // The second run on the same day must find the week marked and send nothing, hence the single
    // session counted below.
    upkeep(*conn);
  }
  EXPECT_EQ(smtp.sessions(1).size(), 1u);
  const t::MimePart m = t::parse_mime(smtp.first().data);
  EXPECT_EQ(m.header("Subject"), "weekly summary: $0.00 in sales, 0 orders (Mon 01 Dec to Sun 07 Dec 2025)");
  EXPECT_EQ(m.tree(), "multipart/alternative(text/plain,text/html)");
  EXPECT_EQ(db::get_meta(*conn, SENT_KEY).str(), "2025-12-07");
  EXPECT_NE(log_text().find("INFO weekly summary sent to owner@example.org\n"), std::string::npos) << log_text();

  // Later that week: nothing; a test send goes, is logged, leaves the mark.
  {
    // A Sunday: the latest Monday is still the 8th, so the week is still the one ending on the
    // 7th, which is already marked.
    clock::Pin pin(local_noon("2025-12-14"));
    EXPECT_FALSE(due(*conn));
    upkeep(*conn);
    const Sent test = send(*conn, std::nullopt, true);
    EXPECT_EQ(test.to, std::vector<std::string>{"owner@example.org"});
    EXPECT_FALSE(due(*conn));
  }
  EXPECT_EQ(t::parse_mime(smtp.sessions(2).back().data).header("Subject").substr(0, 22), "[Test] weekly summary:");
  EXPECT_EQ(db::get_meta(*conn, SENT_KEY).str(), "2025-12-07");

  // The next Monday it is due again; a server that is gone leaves a failed
  // row, the warning and the week still due.
  account(1);
  {
    clock::Pin pin(local_noon("2025-12-15"));
    EXPECT_TRUE(due(*conn));
    upkeep(*conn);
    EXPECT_TRUE(due(*conn));
  }
  EXPECT_NE(log_text().find("WARNING weekly summary not sent: Couldn't reach 127.0.0.1 on port 1"), std::string::npos)
      << log_text();
  EXPECT_EQ(one("SELECT COUNT(*) FROM email_log WHERE kind = 'summary' AND ok = 0 AND error LIKE 'Couldn%'").as_int(),
            1);
  // The two successes are the Monday's summary and the test send. Both are logged under the same
  // kind, and only the subject tells them apart.
  EXPECT_EQ(one("SELECT COUNT(*) FROM email_log WHERE kind = 'summary' AND ok = 1").as_int(), 2);
  EXPECT_EQ(one("SELECT group_concat(substr(subject, 1, 7), ',') FROM email_log").str(), "weekly ,[Test] ,weekly ");
  // Closes the log while its temporary directory still exists, since that directory is removed at
  // the end of the test.
  log::shutdown();
}

// One accepted recipient is enough for the send to count: the row is ok, its error names the
// refused address, and the week is marked. With every recipient refused the row is a failure and
// the week stays due.
TEST_F(Summary, RefusedRecipientsAreNamedAndTheRestGetIt) {
  t::SmtpScript script;
  script.refuse = {"gone@example.org"};
  t::FakeSmtp smtp(script);
  account(smtp.port());
  t::TempDir logs;
  log::setup(logs / "kestrum.log", false);
  EXPECT_FALSE(save({{"summary_on", "1"}, {"summary_to", "owner@example.org, gone@example.org"}}));
  {
    clock::Pin pin(local_noon("2025-12-09"));
    upkeep(*conn);
    EXPECT_FALSE(due(*conn)) << "it went: the week is marked";
  }
  EXPECT_EQ(
      log_rows(),
      "summary|owner@example.org, gone@example.org|1|Refused by the mail server: gone@example.org|weekly summary: "
      "$0.00 in sales, 0 orders (Mon 01 Dec to Sun 07 Dec 2025)");
  std::ifstream in(logs / "kestrum.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("weekly summary sent to owner@example.org; Refused by the mail server: gone@example.org"),
            std::string::npos)
      << text.str();
  log::shutdown();

  // Everyone refused: the send fails as any failed send; no log given, no line written.
  EXPECT_FALSE(save({{"summary_on", "1"}, {"summary_to", "gone@example.org"}}));
  // Clears the mark left by the first half, otherwise the week would not be due and upkeep() would
  // not try to send.
  meta(SENT_KEY, "");
  conn->commit();
  clock::Pin pin(local_noon("2025-12-09"));
  EXPECT_THROW(send(*conn), mailer::EmailError);
  upkeep(*conn, false);
  // One failed row comes from the direct send, which logs before it throws, and one from upkeep(),
  // which keeps the error to itself.
  EXPECT_EQ(one("SELECT COUNT(*) FROM email_log WHERE ok = 0").as_int(), 2);
  EXPECT_TRUE(due(*conn));
}

TEST_F(Summary, NoOneToSendItTo) {
  // Written straight into the database, because save() refuses this combination when there is no
  // sending address to fall back on.
  meta(KEY, R"({"on": true, "to": "", "day": 0})");
  conn->commit();
  try {
    send(*conn, day("2025-12-09"), true);
    FAIL() << "sent";
  } catch (const mailer::EmailError& e) {
    EXPECT_STREQ(e.what(), "No one to send it to: add an address under Weekly summary.");
  }
  // The send stops before there is anyone to write to, so unlike a refused send it leaves no row.
  EXPECT_EQ(log_rows(), "");
}

}  // namespace
}  // namespace kr::summary
