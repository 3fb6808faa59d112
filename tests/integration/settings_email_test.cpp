// The Email tab's forms through the real server, with a mail server on
// 127.0.0.1: the account, the settings file's account, the wording, the
// test email with its failures, and the weekly summary with the week it
// covers.
#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "core/text.h"
#include "documents/mailer/account.h"
#include "documents/mailer/wording.h"
#include "documents/summary/schedule.h"
#include "mail_box.h"
#include "pages/settings/routes.h"
#include "support/testing.h"

namespace kr::integration {
// Named, so these helpers stand beside the other files' in one build.
namespace settings_email_test {

using ordered_json = nlohmann::ordered_json;
namespace rs = kr::pages::routes_settings;

// Used in two ways: to build expected messages, and to cut the prefix off a shown message so that
// the rest can be compared with the logged error.
const std::string TEST_PREFIX = "The test didn't go: ";
// Starts with a blank because it is appended directly to the "Test email sent" sentence.
const std::string OWN =
    " Sent to your own address, Gmail and some others show it only under Sent or All Mail, not the Inbox: to see "
    "one arrive, type another address in \"Send the test to\".";

// One post to the Email tab in a fresh session: the messages it left.
ordered_json post(AppServer& s, httplib::Params fields) {
  // A new session for each post means the messages read at the end can only come from this post.
  // They must be read through the same browser, since they belong to its session.
  Browser b = browser(s);
  auto r = send(b, "/settings/email", std::move(fields));
  EXPECT_TRUE(r);
  if (r) {
    // Accepted and refused forms alike answer with a redirect to the tab; the outcome shows only
    // in the messages. The start of the body is printed to explain an unexpected status.
    EXPECT_EQ(r->status, 302) << r->body.substr(0, 300);
    EXPECT_EQ(r->get_header_value("Location"), "/settings?tab=email");
  }
  return flashed(s, b);
}

// The result is compared as a whole list, so a missing message, an extra one or another category
// fails the test.
ordered_json one(const std::string& category, const std::string& message) {
  return ordered_json::array({flash(category, message)});
}

// The email_log rows as "kind|to|subject|ok|error", oldest first.
std::vector<std::string> mail_log() {
  std::vector<std::string> out;
  auto c = db::connect();
  for (const auto& r :
       c->execute("SELECT kind, to_addr, subject, ok, coalesce(error, '') FROM email_log ORDER BY id").fetchall())
    out.push_back(r[0].str() + "|" + r[1].text_or_empty() + "|" + r[2].str() + "|" + r[3].str() + "|" + r[4].str());
  return out;
}

// A form that is accepted as it stands. Unencrypted "none" passes here because the host is this
// machine; the refusals below show the same choice turned down for smtp.example.com.
httplib::Params account_form(int port, const std::string& password = "") {
  return {{"host", "127.0.0.1"},  {"port", std::to_string(port)},    {"security", "none"},     {"username", "shop"},
          {"password", password}, {"from_addr", "shop@example.com"}, {"from_name", "The Shop"}};
}

// A short send limit for the tests that wait on a silent server.
struct ShortSends {
  // The limit is a process-wide setting, so the destructor puts 25 seconds back even when an
  // ASSERT leaves the test early. Without that, later tests would run with the short limit.
  ShortSends() { rs::_set_test_email_timeout(std::chrono::milliseconds(1500)); }
  ~ShortSends() { rs::_set_test_email_timeout(std::chrono::milliseconds(25000)); }
};

// ------------------------------------------------------------ the account

TEST(SettingsEmail, AccountSavesWithoutAnActionRefusalsWriteNothingAndForgetLeavesNoPassword) {
  MailSite site;
  AppServer& s = site.server;
  struct Case {
    std::string field, value, message;
  } refusals[] = {
      {"host", "", "Enter the outgoing mail server, e.g. smtp.gmail.com."},
      {"port", "0", "Enter the port, usually 587 or 465."},
      {"host", "smtp.example.com", "Pick STARTTLS or SSL: mail must be encrypted on its way to the server."},
      {"security", "rot13", "Pick how the connection is secured."},
      {"from_addr", "shop at example.com", "Enter the email address mail is sent from."},
  };
  // Each case spoils one field of a form that would otherwise be accepted, so the message can be
  // traced to that field. The password is filled in to show that a refusal doesn't store it on its
  // own.
  for (const auto& c : refusals) {
    httplib::Params form = account_form(25, "pw-Ω-1");
    // The parameters are a multimap: adding the new value without erasing the old one would post
    // the field twice.
    form.erase(c.field);
    form.emplace(c.field, c.value);
    EXPECT_EQ(post(s, form), one("error", c.message)) << c.field;
    EXPECT_EQ(meta_text("email_settings"), "<none>") << c.field;
    EXPECT_EQ(meta_text("email_password"), "<none>") << c.field;
  }

  // The letter outside ASCII checks that the password comes back from storage byte for byte, not
  // only that something was stored.
  const std::string password = "Secret-Pässwort-77";
  EXPECT_EQ(post(s, account_form(site.smtp.port(), password)),
            one("ok", "Email settings saved. Send yourself a test to check them."));
  {
    auto c = db::connect();
    const mailer::MailSettings m = mailer::settings(*c);
    EXPECT_EQ(m.host, "127.0.0.1");
    EXPECT_EQ(m.from_addr, "shop@example.com");
    EXPECT_TRUE(m.has_password);
    EXPECT_EQ(mailer::_password(*c), password);
  }
  // The tab shows only that a password is saved.
  Browser owner = browser(s);
  auto page = owner.get("/settings?tab=email");
  ASSERT_TRUE(page && page->status == 200);
  EXPECT_NE(page->body.find("A password is saved"), std::string::npos);
  EXPECT_EQ(page->body.find(password), std::string::npos);
  EXPECT_NE(page->body.find("value=\"shop@example.com\""), std::string::npos);

  // An action this tab doesn't know changes nothing and says nothing.
  const std::string stored = meta_text("email_settings");
  EXPECT_EQ(post(s, {{"action", "launch"}, {"host", "elsewhere.example"}}), ordered_json::array());
  EXPECT_EQ(meta_text("email_settings"), stored);

  EXPECT_EQ(post(s, {{"action", "forget"}}), one("ok", "Email settings removed, password included."));
  EXPECT_EQ(meta_text("email_settings"), "<none>");
  EXPECT_EQ(meta_text("email_password"), "<none>");
  // Saving and forgetting have both run by now, so this covers what either of them may have
  // logged.
  for (const auto& row : log_rows()) EXPECT_EQ(row.find(password), std::string::npos) << row;
}

TEST(SettingsEmail, TheSettingsFilesAccountRefusesASaveYetForgetsTheStoredOneAndSendsTheTest) {
  MailSite site;
  AppServer& s = site.server;
  // An account is stored first, so there is something for the settings file's account to take
  // precedence over and something for the later "forget" to remove.
  site.account();
  const std::string stored = meta_text("email_settings");
  const int port = site.smtp.port();
  // Replaces the lookup of environment settings without touching the real environment. Names
  // outside these four give no value, so this account has neither user name nor password. The port
  // is captured by value, so the reader doesn't depend on the site object.
  mailer::set_env_reader([port](const std::string& name) -> std::optional<std::string> {
    if (name == "KR_SMTP_HOST") return "127.0.0.1";
    if (name == "KR_SMTP_PORT") return std::to_string(port);
    if (name == "KR_SMTP_SECURITY") return "none";
    if (name == "KR_SMTP_FROM") return "server@example.net";
    return std::nullopt;
  });
  // The reader is global. Its reset sits in a destructor so that it also runs when an ASSERT
  // returns early, and later tests don't inherit this account.
  struct Restore {
    ~Restore() { mailer::set_env_reader({}); }
  } restore;

  EXPECT_EQ(post(s, account_form(2525)), one("error", "Email is set in settings.env on the server; change it there."));
  EXPECT_EQ(meta_text("email_settings"), stored);
  // The tab shows the settings file's account, not the stored one.
  Browser owner = browser(s);
  auto page = owner.get("/settings?tab=email");
  ASSERT_TRUE(page && page->status == 200);
  EXPECT_NE(page->body.find("server@example.net"), std::string::npos);
  // With the account fixed in the settings file the tab offers no box for the host, in line with
  // the refusal of a posted one.
  EXPECT_EQ(page->body.find("name=\"host\""), std::string::npos);

  EXPECT_EQ(post(s, {{"action", "test"}, {"test_to", "buyer@example.org"}}),
            one("ok", "Test email sent to buyer@example.org. Check that inbox (and its spam folder)."));
  const Mail mail = read_mail(site.smtp.first().data);
  EXPECT_EQ(mail.to, "buyer@example.org");
  // The sender given to the mail server is what tells the two accounts apart: it has to be the
  // settings file's address, although the database still holds the stored account.
  const std::vector<std::string> from = site.smtp.first().with("MAIL FROM");
  ASSERT_EQ(from.size(), 1u);
  EXPECT_TRUE(from[0].starts_with("MAIL FROM:<server@example.net>")) << from[0];

  // Forgetting works on the stored rows alone, so it succeeds even while a save is refused.
  EXPECT_EQ(post(s, {{"action", "forget"}}), one("ok", "Email settings removed, password included."));
  EXPECT_EQ(meta_text("email_settings"), "<none>");
}

TEST(SettingsEmail, WordingSavesWholeAtItsLargestAndResets) {
  MailSite site;
  AppServer& s = site.server;
  std::string body_a, body_b;
  // Both letters take two bytes in UTF-8, so each body is 4000 characters but 8000 bytes. A limit
  // counted in bytes would cut the text, and the comparison below would show it.
  for (int i = 0; i < 4000; ++i) body_a += "ж", body_b += "ü";
  EXPECT_EQ(post(s, {{"action", "wording"},
                     {"invoice_subject", "Rechnung {invoice}"},
                     {"invoice_body", body_a},
                     {"statement_subject", "Kontoauszug"},
                     {"statement_body", body_b}}),
            one("ok", "Email wording saved."));
  {
    auto c = db::connect();
    const mailer::Texts t = mailer::templates(*c);
    std::map<std::string, std::string> got(t.begin(), t.end());
    EXPECT_EQ(got["invoice_body"], body_a);
    EXPECT_EQ(got["statement_body"], body_b);
    EXPECT_EQ(got["invoice_subject"], "Rechnung {invoice}");
  }
  // The subject posted along with the reset must be ignored; the comparison with the default
  // templates would catch it if it were saved.
  EXPECT_EQ(post(s, {{"action", "wording_reset"}, {"invoice_subject", "ignored"}}),
            one("ok", "Email wording is back to the standard."));
  auto c = db::connect();
  EXPECT_EQ(mailer::templates(*c), mailer::DEFAULT_TEMPLATES);
}

// ------------------------------------------------------------ the test email

TEST(SettingsEmail, TheTestEmailGoesAsPlainTextIsLoggedAndRefusesWhatIsNoAddress) {
  MailSite site;
  AppServer& s = site.server;
  site.account();
  // Covers a second @, a comma, a domain without a dot, two addresses in one box and a blank
  // inside. The message repeats the text as typed.
  for (const char* typed : {"a@b@example.com", "a@@example.com", "buyer,two@example.com", "buyer@examplecom",
                            "buyer@example.com; x@example.com", "two words@example.com"}) {
    EXPECT_EQ(post(s, {{"action", "test"}, {"test_to", typed}}),
              one("error", TEST_PREFIX + typed + " isn't an email address."))
        << typed;
  }
  // The address is checked before anything is sent or logged, so refused input leaves no row.
  EXPECT_TRUE(mail_log().empty());

  // Blanks and the line end around the address are trimmed, while its capitals survive in the
  // message, in the To header and in the RCPT command checked below.
  EXPECT_EQ(post(s, {{"action", "test"}, {"test_to", "  Buyer@Example.org \n"}}),
            one("ok", "Test email sent to Buyer@Example.org. Check that inbox (and its spam folder)."));
  const kr::testing::SmtpSession first = site.smtp.first();
  const kr::testing::MimePart m = kr::testing::parse_mime(first.data);
  EXPECT_EQ(m.tree(), "text/plain");
  EXPECT_EQ(m.header("Subject"), "Test email from Kestrum");
  EXPECT_EQ(m.header("To"), "Buyer@Example.org");
  EXPECT_EQ(kr::text::strip(m.body),
            "This is a test from Kestrum. Emails to your customers will come from this address.");
  EXPECT_EQ(first.with("RCPT TO"), std::vector<std::string>{"RCPT TO:<Buyer@Example.org>"});

  // Nothing typed, or the sending address in capitals: the own-address note.
  EXPECT_EQ(post(s, {{"action", "test"}}),
            one("ok", "Test email sent to shop@example.com. Check that inbox (and its spam folder)." + OWN));
  // The comparison with the sending address ignores case, yet the message and the log keep the
  // capitals as typed.
  EXPECT_EQ(post(s, {{"action", "test"}, {"test_to", "SHOP@EXAMPLE.COM"}}),
            one("ok", "Test email sent to SHOP@EXAMPLE.COM. Check that inbox (and its spam folder)." + OWN));
  // One session for each of the three mails that went out; the refused addresses made no
  // connection to add to them.
  EXPECT_EQ(site.smtp.sessions(3).size(), 3u);
  // The log keeps the short subject "Test email", not the longer one carried by the mail itself.
  EXPECT_EQ(mail_log(),
            (std::vector<std::string>{"test|Buyer@Example.org|Test email|1|", "test|shop@example.com|Test email|1|",
                                      "test|SHOP@EXAMPLE.COM|Test email|1|"}));
}

TEST(SettingsEmail, AFailedTestKeepsItsLogRowAndShowsTheServicesWords) {
  MailSite site;
  AppServer& s = site.server;
  // One of the servers below accepts the connection and then says nothing, so only the send limit
  // ends that attempt.
  ShortSends short_sends;
  // No account at all: addressed to no one.
  ordered_json none = post(s, {{"action", "test"}});
  EXPECT_EQ(none, one("error", TEST_PREFIX + "Email isn't set up yet: Settings → Email."));

  const std::string password = "Sign-in-Secret-42";
  kr::testing::SmtpScript refuse;
  // This server turns the sign-in down, so the failure comes after the connection is made and
  // after the password has been used.
  refuse.auth_reply = "535 5.7.8 Authentication credentials invalid";
  kr::testing::FakeSmtp refusing(refuse);
  kr::testing::SmtpScript mute;
  mute.never_greet = true;
  kr::testing::FakeSmtp silent(mute);
  // Three ways to fail: a port from free_port with no server started on it, a refused sign-in and
  // a server that never greets. Each pass saves the account again with the next port before
  // sending.
  for (int port : {kr::testing::free_port(), refusing.port(), silent.port()}) {
    ASSERT_EQ(post(s, account_form(port, password)).size(), 1u);
    const ordered_json got = post(s, {{"action", "test"}, {"test_to", "buyer@example.org"}});
    ASSERT_EQ(got.size(), 1u) << port;
    EXPECT_EQ(got[0][0], "error");
    const std::string message = got[0][1];
    ASSERT_TRUE(message.starts_with(TEST_PREFIX)) << message;
    EXPECT_GT(message.size(), TEST_PREFIX.size());
    const std::vector<std::string> rows = mail_log();
    // The logged error must be the shown message without its prefix, so the log and the screen
    // tell the same reason.
    EXPECT_EQ(rows.back(), "test|buyer@example.org|Test email|0|" + message.substr(TEST_PREFIX.size())) << port;
    EXPECT_EQ(message.find(password), std::string::npos);
  }
  // One row from the attempt without an account and one from each of the three ports. The first
  // has an empty recipient, as there was no address to fall back on.
  EXPECT_EQ(mail_log().size(), 4u);
  EXPECT_EQ(mail_log().front(), "test||Test email|0|Email isn't set up yet: Settings → Email.");
  for (const auto& row : log_rows()) EXPECT_EQ(row.find(password), std::string::npos) << row;
  Browser owner = browser(s);
  auto page = owner.get("/settings?tab=email");
  ASSERT_TRUE(page && page->status == 200);
  EXPECT_EQ(page->body.find(password), std::string::npos);
  EXPECT_NE(page->body.find("Didn't go"), std::string::npos);
}

// ------------------------------------------------------------ the weekly summary

TEST(SettingsEmail, TheWeeklySummarySavesTestsAndNamesItsRecipients) {
  MailSite site;
  AppServer& s = site.server;
  // No account is stored yet, so there is neither a recipient list nor a sending address to use in
  // its place.
  EXPECT_EQ(post(s, {{"action", "summary_test"}}),
            one("error", "The summary didn't go: No one to send it to: add an address under Weekly summary."));
  site.account();
  // Days count from Monday as 0, so 2 is Wednesday. The empty recipient box falls back to the
  // account's sending address.
  EXPECT_EQ(post(s, {{"action", "summary_save"}, {"summary_on", "1"}, {"summary_to", ""}, {"summary_day", "2"}}),
            one("ok", "Weekly summary on: it goes out each Wednesday to shop@example.com."));
  // Without its tick the summary goes off, but the address is still saved: the test summary below
  // is sent to it.
  EXPECT_EQ(post(s, {{"action", "summary_save"}, {"summary_to", "a@example.org"}, {"summary_day", "0"}}),
            one("ok", "Weekly summary off."));
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('weekly_summary_sent', '2020-01-05')");

  EXPECT_EQ(post(s, {{"action", "summary_test"}}),
            one("ok", "Summary sent to a@example.org. Check that inbox (and its spam folder)."));
  const Mail mail = read_mail(site.smtp.first().data);
  EXPECT_TRUE(mail.subject.starts_with("[Test] ")) << mail.subject;
  EXPECT_EQ(mail.to, "a@example.org");
  // A test summary must not count as the week's real one, so the planted date has to stay as it
  // was.
  EXPECT_EQ(meta_text("weekly_summary_sent"), "2020-01-05");
  const std::vector<std::string> rows = mail_log();
  ASSERT_EQ(rows.size(), 1u);
  // The subject's middle part isn't fixed by this test, so the row is checked from both ends:
  // kind, recipient and "[Test] " in front, success with no error behind.
  EXPECT_TRUE(rows[0].starts_with("summary|a@example.org|[Test] ")) << rows[0];
  EXPECT_TRUE(rows[0].ends_with("|1|")) << rows[0];
}

TEST(SettingsEmail, TheWeekShownEndsTheDayBeforeTheLatestChosenWeekday) {
  AppServer s(every_page);
  auto c = db::connect();
  ASSERT_FALSE(
      summary::save(*c, {{"summary_on", "1"}, {"summary_to", "a@example.org, b@example.org"}, {"summary_day", "0"}}));
  c->commit();
  // Day 0 is Monday, and 12 October 2026 is one. From Wednesday the 14th the latest Monday is the
  // 12th, so the week is the 5th to the 11th. The 12th itself already counts and gives the same
  // week. On Sunday the 11th the latest Monday is still the 5th, which gives 28 September to 4
  // October.
  struct Case {
    int day;
    std::string start, end;
  } cases[] = {{14, "2026-10-05", "2026-10-11"}, {12, "2026-10-05", "2026-10-11"}, {11, "2026-09-28", "2026-10-04"}};
  for (const auto& k : cases) {
    // The pin lasts for one pass of the loop, so each case sees its own date.
    clock::Pin pin{kr::testing::local_noon(2026, 10, k.day)};
    const Value w = rs::_weekly_settings(*c);
    EXPECT_EQ(w.get("start").str(), k.start) << k.day;
    EXPECT_EQ(w.get("end").str(), k.end) << k.day;
    EXPECT_EQ(json::dumps(w.get("recipients")), "[\"a@example.org\", \"b@example.org\"]");
    EXPECT_EQ(w.get("days").as_list().front().str(), "Monday");
    EXPECT_TRUE(w.get("on").as_bool());
    EXPECT_EQ(w.get("day").as_int(), 0);
  }
}

}  // namespace settings_email_test
}  // namespace kr::integration
