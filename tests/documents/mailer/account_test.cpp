// The outgoing mail account and the email wording, over a real database.
#include "documents/mailer/account.h"

#include <gtest/gtest.h>

#include <map>

#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "documents/mailer/wording.h"
#include "secrets/secrets.h"
#include "support/fixture.h"

namespace mailer = kr::mailer;
using kr::Value;
using kr::testing::EnvVar;

namespace {

// Checks the mail account, the address rules and the email wording by comparing what the mailer
// returns, and often the exact text left in the meta table. Tests on this fixture save through
// save_settings or save_templates, or write a meta row directly, and then read back through
// settings, _password and templates. The data key member must be in place for passwords to be
// locked and unlocked. env() puts a made-up environment in front of the stored account; that
// reader belongs to the mailer, not to the fixture, so TearDown clears it. The Addresses and
// Wording suites work on plain strings and use no fixture.
class Account : public kr::testing::FreshDb {
 protected:
  // Left in place, the reader from env() would carry over into the next test, where an environment
  // account would win over that test's database.
  void TearDown() override { mailer::set_env_reader(nullptr); }
  // The environment the account reads, in place of the process's.
  void env(std::map<std::string, std::string> vars) {
    // The map is captured by value because the reader is called long after env() has returned.
    // Each call replaces the whole reader, so no variable from an earlier env() call remains.
    mailer::set_env_reader([vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      // A name that isn't in the map reads as unset, which is different from a name set to an
      // empty or blank text.
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
  }
  // Reads the raw row instead of going through settings(), so a test can compare the stored text
  // itself. "(none)" keeps a missing row apart from one that holds an empty string.
  std::string stored(const std::string& key) {
    Value v = one("SELECT v FROM meta WHERE k = ?", {Value(key)});
    return v.is_none() ? "(none)" : v.str();
  }
  // A form that passes the checks of save_settings, with no password, username or sender name.
  // Tests that need a bad form start from this one.
  mailer::Form good() {
    return {{"host", "smtp.example.com"}, {"port", "587"}, {"security", "starttls"}, {"from_addr", "me@example.com"}};
  }
  // As a member it holds for the whole test, so a password locked by a save can be unlocked by a
  // later read.
  EnvVar key{"KR_DATA_KEY", "a-data-key-of-more-than-thirty-two-characters"};
};

}  // namespace

TEST(Addresses, IsAddressTestsInOrder) {
  // "@example.com" is 12 characters, so 242 letters before it make an address of exactly 254, the
  // longest accepted. One more letter makes 255 and is refused.
  std::string local(254 - 12, 'a');
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"me@example.com", true},
      {"me@mail..example.com", true},  // two dots in a row pass
      {"", false},
      {"me@examplecom", false},
      {"@example.com", false},
      {"me@.example.com", false},
      {"me@example.com.", false},
      {"me@x@example.com", false},
      {"me @example.com", false},
      {" me@example.com", false},
      {"me@example.com ", false},
      {"me\t@example.com", false},
      {"<me@example.com>", false},
      {"me@example.com,", false},
      {"me;you@example.com", false},
      {"me\u00a0@example.com", false},  // a no-break space is white space
      {"me@..", false},
      {local + "@example.com", true},    // 254 characters
      {local + "a@example.com", false},  // 255
      {"j\u00fcrgen@example.com", true},
  };
  // The brackets make leading and trailing spaces visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(mailer::is_address(c.text), c.ok) << "[" << c.text << "]";
  // The length cap is counted in characters, not bytes.
  std::string wide;
  for (int i = 0; i < 120; ++i) wide += "\u00e9";
  EXPECT_TRUE(mailer::is_address(wide + "@example.com"));  // 132 characters, 252 bytes
}

// The domain needs a literal dot with at least one allowed character on each side, and a dot is
// itself an allowed character. So "me@..." matches, with the middle dot as the literal one, while
// "me@.." leaves one side empty and fails.
TEST(Addresses, EmailPatternAcceptance) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"me@example.com", true},   {"me@.example.com", true},  // a dot may begin the domain
      {"me@example.com.", true},                              // or end it
      {"me@example.com\n", true},                             // "$" before a final line feed
      {"me@a.", false},           {"me@.a", false},          {"me@a", false},       {"@a.b", false},
      {"me@a.b.c@d", false},      {"me @a.b", false},        {"me@a.b\n\n", false}, {"m<e@a.b", false},
      {"me@..", false},           {"me@...", true},
  };
  for (const auto& c : cases) EXPECT_EQ(mailer::email_re_match(c.text), c.ok) << "[" << c.text << "]";
  // The rows above test the function; this pins the text of the pattern, so the two can't drift
  // apart unnoticed.
  EXPECT_STREQ(mailer::EMAIL_RE, "^[^@\\s<>,;]+@[^@\\s<>,;]+\\.[^@\\s<>,;]+$");
}

// The fallback is 9, a number that no row spells out, so a 9 means the text was refused. Refusal
// is for the whole text: "587.0" gives 9 and not the 587 it begins with. Outer spaces and a sign
// are accepted.
TEST(Addresses, IntReadsSignedAsciiDigitsOnly) {
  struct Case {
    std::optional<std::string> text;
    int64_t want;
  } cases[] = {{"587", 587}, {" 465 ", 465}, {"-1", -1},  {"+25", 25},   {"", 9},     {std::nullopt, 9},
               {"587.0", 9}, {"five", 9},    {"5_87", 9}, {"\u0665", 9}, {"0x1f", 9}, {"-", 9}};
  for (const auto& c : cases) EXPECT_EQ(mailer::_int(c.text, 9), c.want) << c.text.value_or("(none)");
}

TEST_F(Account, SaveChecksInOrderAndWritesNothingOnAProblem) {
  const std::string host_msg = "Enter the outgoing mail server, e.g. smtp.gmail.com.";
  const std::string port_msg = "Enter the port, usually 587 or 465.";
  const std::string plain_msg = "Pick STARTTLS or SSL: mail must be encrypted on its way to the server.";
  const std::string security_msg = "Pick how the connection is secured.";
  const std::string from_msg = "Enter the email address mail is sent from.";
  // Starts from a fresh copy of good() each time, so a row can only fail because of the fields it
  // names.
  auto with = [&](std::map<std::string, std::string> changes) {
    mailer::Form f = good();
    for (auto& [k, v] : changes) f[k] = v;
    return f;
  };
  // The ports 0 and 65536 lie just outside the accepted range, and an empty port is refused
  // instead of getting a default. Security is compared as written: " ssl" is refused for its
  // space, and "NONE" for its capitals even with localhost, where "none" would pass.
  struct Case {
    mailer::Form form;
    std::string msg;
  } cases[] = {
      {{}, host_msg},  // an empty form gets the first check's message
      {with({{"host", "smtp example.com"}}), host_msg},
      {with({{"host", "smtp.example.com/x"}}), host_msg},
      {with({{"host", "   "}}), host_msg},
      {with({{"port", ""}}), port_msg},
      {with({{"port", "0"}}), port_msg},
      {with({{"port", "65536"}}), port_msg},
      {with({{"port", "-1"}}), port_msg},
      {with({{"port", "587.0"}}), port_msg},
      {with({{"port", "smtp"}}), port_msg},
      {with({{"security", "none"}}), plain_msg},
      {with({{"security", "NONE"}, {"host", "localhost"}}), security_msg},
      {with({{"security", "tls"}}), security_msg},
      {with({{"security", " ssl"}}), security_msg},
      {with({{"from_addr", "me"}}), from_msg},
      {with({{"from_addr", "me@example"}}), from_msg},
  };
  for (const auto& c : cases) {
    // save_settings returns a message for a problem and an empty optional for success, so a form
    // that is wrongly accepted shows up as "(saved)".
    EXPECT_EQ(mailer::save_settings(*conn, c.form).value_or("(saved)"), c.msg);
    // Checked after each form, which ties a stray write to the form that caused it. This holds
    // only while no save has succeeded, so the accepted hosts come after this loop.
    EXPECT_EQ(stored("email_settings"), "(none)");
  }
  // An unencrypted connection is accepted for a server on the same machine, given by name or by
  // its IPv4 or IPv6 loopback address.
  for (std::string local : {"localhost", "127.0.0.1", "::1"})
    EXPECT_FALSE(mailer::save_settings(*conn, with({{"security", "none"}, {"host", local}}))) << local;
}

TEST_F(Account, AGoodSaveStoresThePartsJsonForm) {
  // The values carry spaces, capitals and excess length to show the clean-up. The host is trimmed
  // and lower-cased, " 465 " becomes the number 465, the empty username takes the sender's
  // address, and the 100 letters of the name are cut to 80. The password alone keeps its outer
  // spaces.
  mailer::Form f = {{"host", "  SMTP.Example.COM "},
                    {"port", " 465 "},
                    {"security", "ssl"},
                    {"from_addr", " shop@example.com "},
                    {"username", ""},
                    {"from_name", "  " + std::string(100, 'N') + "  "},
                    {"bcc_me", "1"},
                    {"password", " secret with spaces "}};
  ASSERT_FALSE(mailer::save_settings(*conn, f));
  // Key order and spacing are part of the comparison, so a change in how the JSON is written fails
  // here too.
  EXPECT_EQ(stored("email_settings"),
            "{\"host\": \"smtp.example.com\", \"port\": 465, \"security\": \"ssl\", \"username\": "
            "\"shop@example.com\", \"from_name\": \"" +
                std::string(80, 'N') + "\", \"from_addr\": \"shop@example.com\", \"bcc_me\": true}");
  // The password has a row of its own and doesn't appear in the settings JSON. The locked text is
  // kept to compare with after the second save.
  std::string locked = stored("email_password");
  EXPECT_EQ(locked.rfind("key1:", 0), 0u);
  EXPECT_EQ(locked.find("secret"), std::string::npos);
  EXPECT_EQ(mailer::_password(*conn), " secret with spaces ");

  mailer::MailSettings s = mailer::settings(*conn);
  EXPECT_EQ(s.host, "smtp.example.com");
  EXPECT_EQ(s.port, 465);
  EXPECT_TRUE(s.bcc_me);
  EXPECT_TRUE(s.has_password);
  EXPECT_FALSE(s.env);
  EXPECT_TRUE(mailer::is_ready(*conn));

  // A blank password keeps the saved one; bcc_me is on only for "1"; an
  // empty security saves as starttls.
  f["password"] = "";
  f["bcc_me"] = "on";
  f["security"] = "";
  f["port"] = "587";
  ASSERT_FALSE(mailer::save_settings(*conn, f));
  // Comparing the locked text, not the unlocked password, shows that the row itself was left as it
  // was.
  EXPECT_EQ(stored("email_password"), locked);
  EXPECT_FALSE(mailer::settings(*conn).bcc_me);
  EXPECT_EQ(mailer::settings(*conn).security, "starttls");

  // Forgetting removes the account and the password, not the wording.
  mailer::save_templates(*conn, {{"invoice_subject", "Mine"}});
  // The wording is saved just before this so that there is something forget() must leave alone.
  mailer::forget(*conn);
  s = mailer::settings(*conn);
  EXPECT_EQ(s.host, "");
  EXPECT_EQ(s.from_addr, "");
  EXPECT_FALSE(s.has_password);
  EXPECT_FALSE(mailer::is_ready(*conn));
  EXPECT_EQ(mailer::templates(*conn)[0].second, "Mine");
}

TEST_F(Account, StoredAccountReadsForgivingly) {
  // These rows are written past the checks of save_settings. Text that isn't a JSON object gives
  // the defaults. A port in quotes is read as a number, while 587.5 and true both end as 587.
  // "SSL" isn't lower-cased here and becomes starttls. For bcc_me the number 1 is on, and an empty
  // string or list is off.
  struct Case {
    std::string json;
    int64_t port;
    std::string security;
    bool bcc;
  } cases[] = {
      {"not json", 587, "starttls", false},
      {"[1, 2]", 587, "starttls", false},
      {"{\"host\": \"h\", \"port\": \"25\", \"security\": \"none\", \"bcc_me\": 1}", 25, "none", true},
      {"{\"host\": \"h\", \"port\": 587.5, \"security\": \"SSL\", \"bcc_me\": \"\"}", 587, "starttls", false},
      {"{\"host\": \"h\", \"port\": true, \"bcc_me\": []}", 587, "starttls", false},
  };
  for (const auto& c : cases) {
    meta("email_settings", c.json);
    mailer::MailSettings s = mailer::settings(*conn);
    EXPECT_EQ(s.port, c.port) << c.json;
    EXPECT_EQ(s.security, c.security) << c.json;
    EXPECT_EQ(s.bcc_me, c.bcc) << c.json;
  }
  // An empty password row is no password.
  conn->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('email_password', '')");
  EXPECT_FALSE(mailer::settings(*conn).has_password);
  // A light-form password unlocks; one locked under another key reads empty
  // while the account still says a password is there.
  meta("email_password", "b64:" + kr::crypto::b64encode("light"));
  EXPECT_EQ(mailer::_password(*conn), "light");
  std::string other;
  {
    // The inner scope limits this key to the lock() call. The reads below run under the fixture's
    // key again, which can't open the result.
    EnvVar k("KR_DATA_KEY", "another-data-key-of-more-than-thirty-two-chars");
    other = kr::secrets::lock("pw");
  }
  meta("email_password", other);
  // has_password goes by the row having text, without unlocking it, so a true here doesn't promise
  // that _password returns anything.
  EXPECT_TRUE(mailer::settings(*conn).has_password);
  EXPECT_EQ(mailer::_password(*conn), "");
}

TEST_F(Account, TheEnvironmentsAccountWinsOverTheDatabase) {
  // Saved first so that there is a complete stored account for the environment to override.
  ASSERT_FALSE(mailer::save_settings(*conn, good()));
  env({{"KR_SMTP_HOST", "mail.example.net"}});
  mailer::MailSettings s = mailer::settings(*conn);
  EXPECT_TRUE(mailer::from_env());
  EXPECT_EQ(s.host, "mail.example.net");
  EXPECT_EQ(s.port, 587);
  EXPECT_EQ(s.security, "starttls");
  EXPECT_EQ(s.username, "");
  // good() stores the same port and security as the defaults, so this empty address is what proves
  // that no stored field is mixed into the environment's account.
  EXPECT_EQ(s.from_addr, "");
  EXPECT_FALSE(s.bcc_me);
  EXPECT_FALSE(s.has_password);
  EXPECT_TRUE(s.env);
  // A host without a sender address isn't enough to be ready.
  EXPECT_FALSE(mailer::is_ready(*conn));

  // Unlike the stored JSON, the environment's security is trimmed and lower-cased before it is
  // compared. The password keeps its spaces here as well.
  env({{"KR_SMTP_HOST", " mail.example.net "},
       {"KR_SMTP_PORT", "99999"},
       {"KR_SMTP_SECURITY", "  SSL "},
       {"KR_SMTP_USER", " user@example.net "},
       {"KR_SMTP_FROM_NAME", " The Shop "},
       {"KR_SMTP_BCC_ME", "1"},
       {"KR_SMTP_PASSWORD", " pw "}});
  s = mailer::settings(*conn);
  EXPECT_EQ(s.host, "mail.example.net");
  EXPECT_EQ(s.port, 99999);  // no range check from the environment
  EXPECT_EQ(s.security, "ssl");
  EXPECT_EQ(s.from_addr, "user@example.net");  // KR_SMTP_FROM unset: the user
  EXPECT_EQ(s.from_name, "The Shop");
  EXPECT_TRUE(s.bcc_me);
  EXPECT_TRUE(s.has_password);
  EXPECT_EQ(mailer::_password(*conn), " pw ");
  EXPECT_TRUE(mailer::is_ready(*conn));

  // A host of spaces still counts as set, so the environment keeps the account, with an empty
  // host, and the stored one isn't used. " 1" isn't trimmed and leaves bcc_me off; the port "x"
  // falls back to 587.
  env({{"KR_SMTP_HOST", "   "}, {"KR_SMTP_BCC_ME", " 1"}, {"KR_SMTP_PORT", "x"}});
  s = mailer::settings(*conn);
  EXPECT_TRUE(mailer::from_env());
  EXPECT_EQ(s.host, "");
  EXPECT_FALSE(s.bcc_me);
  EXPECT_EQ(s.port, 587);
  EXPECT_FALSE(mailer::is_ready(*conn));
}

TEST_F(Account, Wording) {
  // templates() returns its pairs in a fixed order, and the tests pick texts by position: 0 is the
  // invoice subject, 1 the invoice body and 3 the statement body.
  auto texts = mailer::templates(*conn);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0],
            std::make_pair(std::string("invoice_subject"), std::string("Your {doc} {invoice} from {company}")));
  EXPECT_EQ(
      texts[3].second,
      "Hi {first_name},\n\nYour account statement is below. The balance due is {balance}.\n\nThank you,\n{company}");

  // Taken from templates() so that the case below follows the standard body if its words change.
  std::string standard_body = texts[1].second;
  mailer::WordingForm form = {
      {"invoice_subject", "  Invoice {invoice}  "},
      {"invoice_body", "\r\n" + kr::text::replace(standard_body, "\n", "\r\n") + "\r\n\r\n"},  // the standard text
      {"statement_subject", "a\r\nb\rc"},
      {"statement_body", std::string(5000, 'x')},
  };
  mailer::save_templates(*conn, form);
  // Only texts that differ from the standard are stored. The invoice body equals it once CRLF is
  // turned into LF and the outer line breaks are trimmed, so its key is absent. A lone carriage
  // return is kept, and 5000 letters are cut to 4000.
  EXPECT_EQ(
      stored("email_templates"),
      "{\"invoice_subject\": \"Invoice {invoice}\", \"statement_subject\": \"a\\nb\\rc\", \"statement_body\": \"" +
          std::string(4000, 'x') + "\"}");
  texts = mailer::templates(*conn);
  EXPECT_EQ(texts[0].second, "Invoice {invoice}");
  EXPECT_EQ(texts[1].second, standard_body);

  // A missing field goes back to standard; a reset stores the empty object.
  mailer::save_templates(*conn, {{"invoice_subject", "Mine"}});
  EXPECT_EQ(stored("email_templates"), "{\"invoice_subject\": \"Mine\"}");
  // The last argument asks for the reset, and the text in the form is then ignored.
  mailer::save_templates(*conn, {{"invoice_subject", "Mine"}}, true);
  EXPECT_EQ(stored("email_templates"), "{}");
  // An empty saved text counts as no text, so the standard wording is used; JSON that can't be
  // read, below, ends the same way.
  meta("email_templates", "{\"invoice_subject\": \"\", \"other\": \"x\"}");
  EXPECT_EQ(mailer::templates(*conn)[0].second, "Your {doc} {invoice} from {company}");
  meta("email_templates", "{oops");
  EXPECT_EQ(mailer::templates(*conn)[0].second, "Your {doc} {invoice} from {company}");
}

TEST(Wording, Fill) {
  // The company's value contains its own placeholder, which would be filled again if the result
  // were scanned a second time. The two numbers show how values that aren't text are written.
  std::map<std::string, Value, std::less<>> values = {{"first_name", Value("Ann")},
                                                      {"total", Value(12.5)},
                                                      {"n", Value(int64_t{3})},
                                                      {"company", Value("{company} & Co")},
                                                      {"\u540d", Value("name")}};
  // Doubled braces are no escape: the inner pair of "{{first_name}}" is filled and the outer pair
  // stays. Whatever can't be filled is left in the text as it was, and a missing text gives an
  // empty one.
  struct Case {
    std::optional<std::string> text;
    std::string want;
  } cases[] = {
      {"Hi {first_name},", "Hi Ann,"},
      {"{unknown} stays", "{unknown} stays"},
      {"{first name} stays", "{first name} stays"},
      {"{{first_name}}", "{Ann}"},
      {"{}", "{}"},
      {std::nullopt, ""},
      {"{total} {n}", "12.5 3"},
      {"{company}", "{company} & Co"},  // a value is never scanned again
      {"{\u540d}", "name"},             // names of any alphabet
      {"{first_name", "{first_name"},
  };
  for (const auto& c : cases) EXPECT_EQ(mailer::fill(c.text, values), c.want) << c.text.value_or("(none)");
}

TEST(Wording, FirstName) {
  // The first name runs up to the first white space; the whole name loses its outer white space
  // but keeps what is inside. White space goes beyond ASCII: the rows use the ideographic,
  // no-break and em spaces and the line separator. A name made only of these counts as empty.
  struct Case {
    std::optional<std::string> name;
    const char* first;
    const char* whole;
  } cases[] = {
      {"  Ada \t Lovelace\u3000", "Ada", "Ada \t Lovelace"},
      {"Dr. Jane Roe", "Dr.", "Dr. Jane Roe"},  // titles are words too
      {"\u00a0\u2028 ", "there", "there"},
      {"", "there", "there"},
      {std::nullopt, "there", "there"},
      {"Zo\u00eb\u2003Smith", "Zo\u00eb", "Zo\u00eb\u2003Smith"},
  };
  for (const auto& c : cases) {
    const auto [first, whole] = mailer::_first_name(c.name);
    EXPECT_EQ(first, c.first) << c.name.value_or("(none)");
    EXPECT_EQ(whole, c.whole) << c.name.value_or("(none)");
  }
}
