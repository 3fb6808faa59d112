// Sending through a scripted SMTP server on 127.0.0.1: the bytes it
// receives, the failure messages in their order, and the email log.
#include "documents/mailer/send.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/crypto.h"
#include "core/text.h"
#include "documents/mailer/account.h"
#include "mail_db.h"
#include "net/certs.h"
#include "secrets/secrets.h"
#include "support/fake_smtp.h"
#include "support/mime_walk.h"
#include "support/pki.h"

namespace mailer = kr::mailer;
using kr::Value;
using kr::testing::EnvVar;
using kr::testing::FakeSmtp;
using kr::testing::SmtpScript;
using kr::testing::SmtpSession;

namespace {

const std::string& PASSWORD = kr::testing::MAIL_PASSWORD;

class Sending : public kr::testing::MailDb {
 protected:
  void SetUp() override {
    MailDb::SetUp();
    kr::testing::write_file(data.path() / "ca.pem", kr::testing::pem(pki.ca.get()));
  }
  // Hides MailDb::request(), so a test here that calls request() gets the trust file without
  // asking. A request built through the base class would lack it, and the TLS tests would then
  // fail on the certificate.
  mailer::SendRequest request() const {
    mailer::SendRequest r = MailDb::request();
    r.trust_file = (data.path() / "ca.pem").string();
    return r;
  }

  // Built with the fixture object, before SetUp() runs, which is why SetUp() can already write out
  // the CA certificate.
  kr::testing::Pki pki;
};

// Gives the credentials of the first AUTH PLAIN command in decoded form. The prefix with its
// trailing space is 11 characters long, so substr(11) leaves just the base64. An empty result
// means that no such command came, and "?" that its argument didn't decode, so a failing
// comparison shows which of the two happened.
std::string decoded_auth(const SmtpSession& s) {
  auto auth = s.with("AUTH PLAIN ");
  if (auth.empty()) return "";
  return kr::crypto::b64decode_lenient(auth[0].substr(11)).value_or("?");
}

}  // namespace

TEST_F(Sending, APlainSendToTheLocalServer) {
  FakeSmtp server({});
  account(server.port(), "none", PASSWORD, true);
  auto r = request();
  r.cc = {"bob@example.org"};
  r.to.push_back("cat@example.org");
  // The returned list holds the recipients the server refused, so an empty one means that all of
  // them were accepted.
  EXPECT_TRUE(mailer::send(*conn, r).empty());
  SmtpSession s = server.first();
  EXPECT_EQ(s.commands[0].rfind("EHLO ", 0), 0u);
  // The explicit length is needed because the literal contains NUL bytes: 1 + 16 for the address +
  // 1 = 18. Without it the string would end at the first NUL and be empty. The layout is that of
  // SASL PLAIN: an empty authorization identity, the user name, then the password.
  EXPECT_EQ(decoded_auth(s), std::string("\0shop@example.com\0", 18) + PASSWORD);
  EXPECT_EQ(s.with("MAIL"), std::vector<std::string>{"MAIL FROM:<shop@example.com>"});
  // To, then CC, then the owner's own copy, which no header names.
  EXPECT_EQ(s.with("RCPT"), (std::vector<std::string>{"RCPT TO:<ann@example.org>", "RCPT TO:<cat@example.org>",
                                                      "RCPT TO:<bob@example.org>", "RCPT TO:<shop@example.com>"}));
  EXPECT_TRUE(s.quit);
  auto msg = kr::testing::parse_mime(s.data);
  EXPECT_EQ(msg.header("To"), "ann@example.org, cat@example.org");
  EXPECT_EQ(msg.header("Cc"), "bob@example.org");
  EXPECT_EQ(msg.header("From"), "The Shop <shop@example.com>");
  // The search starts at the To header because From, which stands before it, rightly carries the
  // address. From there on it must not appear in a header or in the body. If To came before From,
  // this check would fail.
  EXPECT_EQ(s.data.find("shop@example.com", s.data.find("\r\nTo:")), std::string::npos) << "owner named in a header";
  EXPECT_EQ(msg.body, "Hello");

  // The caller logs what it sent: To then CC, never the owner's copy.
  mailer::log(*conn, "invoice", {"ann@example.org", "cat@example.org", "bob@example.org"}, r.subject, true,
              std::nullopt, std::string("A100"));
  auto row = rows("SELECT kind, order_id, customer_id, to_addr, subject, ok, error, sent_by, sent_at FROM email_log");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0].str(), "invoice");
  EXPECT_EQ(row[0][1].str(), "A100");
  EXPECT_TRUE(row[0][2].is_null());
  EXPECT_EQ(row[0][3].str(), "ann@example.org, cat@example.org, bob@example.org");
  EXPECT_EQ(row[0][5].as_int(), 1);
  EXPECT_TRUE(row[0][6].is_null());
  EXPECT_EQ(row[0][8].str().size(), 19u);  // YYYY-MM-DDTHH:MM:SS
  // The optional arguments after the error are the order, the customer and the sender. The nullopt
  // skips the order, so "C7" lands in customer_id, while the earlier call stopped after the order
  // and left customer_id null.
  mailer::log(*conn, "test", {"ann@example.org"}, "Test", false, std::string("The email server said no: 554"),
              std::nullopt, std::string("C7"), std::string("owner"));
  row = rows("SELECT ok, error, customer_id, sent_by FROM email_log WHERE kind = 'test'");
  EXPECT_EQ(row[0][0].as_int(), 0);
  EXPECT_EQ(row[0][1].str(), "The email server said no: 554");
  EXPECT_EQ(row[0][2].str(), "C7");
  EXPECT_EQ(row[0][3].str(), "owner");
  // Both log rows were written in the transaction that is still open, so the rollback has to take
  // them both away. A commit inside either call would leave at least one row to count.
  conn->rollback();
  EXPECT_EQ(one("SELECT COUNT(*) FROM email_log").as_int(), 0) << "log() must not commit";
}

TEST_F(Sending, NoPasswordNoSignIn) {
  FakeSmtp server({});
  // The default script does offer a sign-in, as the test above shows, so it is the empty password
  // alone that makes the client skip AUTH.
  account(server.port(), "none", "");
  EXPECT_EQ(outcome(request()), "(sent)");
  EXPECT_TRUE(server.first().with("AUTH").empty());
}

TEST_F(Sending, LoginMechanismWhenPlainIsNotOffered) {
  SmtpScript sc;
  // CRAM-MD5 stands first in the offer but is passed over, so the choice follows what the client
  // supports and not the server's order.
  sc.auth = {"CRAM-MD5", "LOGIN"};
  FakeSmtp server(sc);
  account(server.port());
  EXPECT_EQ(outcome(request()), "(sent)");
  auto s = server.first();
  // AUTH LOGIN is sent bare. The user name and the password follow as two lines of their own, each
  // in base64, and the server records them as the next two commands. The assertion on the iterator
  // has to come before the lines that step past it.
  auto at = std::find(s.commands.begin(), s.commands.end(), "AUTH LOGIN");
  ASSERT_NE(at, s.commands.end());
  EXPECT_EQ(*(at + 1), kr::crypto::b64encode("shop@example.com"));
  EXPECT_EQ(*(at + 2), kr::crypto::b64encode(PASSWORD));
}

// Each case starts from a working server and breaks one step of the conversation, then checks the
// text the user would see. QUIT is expected wherever the server merely refused something, since
// the connection is still open then, and not where the server itself hung up.
TEST_F(Sending, FailuresOfTheConversationInTheirOrder) {
  const std::string host = "127.0.0.1";
  struct Case {
    const char* what;
    SmtpScript script;
    std::string message;
    bool quit;  // QUIT reaches the server after the failure
  };
  // Starts from a default script and changes only what the case names, so a failure can't come
  // from a second difference.
  auto sc = [](auto change) {
    SmtpScript s;
    change(s);
    return s;
  };
  // A connection closed during sign-in gets its own message, about the password, while closing at
  // the greeting, at EHLO or during the message share one about server, port and security. An
  // empty list of mechanisms is also told apart from a list with nothing usable in it: the first
  // reads as a wrong kind of connection, the second as a refusal by the server.
  std::vector<Case> cases = {
      {"password refused", sc([](SmtpScript& s) { s.auth_reply = "535 5.7.8 Bad credentials"; }),
       "The email server refused the username or password. Many providers (Gmail, Yahoo, iCloud) need an app "
       "password here, not your normal one.",
       true},
      {"closed at sign-in", sc([](SmtpScript& s) { s.close_at_auth = true; }),
       host + " closed the connection when the app signed in, which almost always means it didn't accept the "
              "password. Gmail, Yahoo, Outlook and iCloud need an app password here, not your normal one: see the "
              "tip for your provider above.",
       false},
      {"closed at the greeting", sc([](SmtpScript& s) { s.close_at_greeting = true; }),
       host + " closed the connection before the email went. Check the server name, the port and the security "
              "choice (587 goes with STARTTLS, 465 with SSL).",
       false},
      {"closed at EHLO", sc([](SmtpScript& s) { s.close_at_ehlo = true; }),
       host + " closed the connection before the email went. Check the server name, the port and the security "
              "choice (587 goes with STARTTLS, 465 with SSL).",
       false},
      {"closed during the message", sc([](SmtpScript& s) { s.close_in_data = true; }),
       host + " closed the connection before the email went. Check the server name, the port and the security "
              "choice (587 goes with STARTTLS, 465 with SSL).",
       false},
      {"no sign-in offered", sc([](SmtpScript& s) { s.auth.clear(); }),
       "The server doesn't accept that kind of secure connection. Check the port and the security choice (587 "
       "goes with STARTTLS, 465 with SSL).",
       true},
      {"unknown mechanism only", sc([](SmtpScript& s) { s.auth = {"XOAUTH2"}; }),
       "The email server said no: No suitable authentication method found.", true},
      {"sender refused", sc([](SmtpScript& s) { s.mail_reply = "553 5.7.1 Sender not owned by you"; }),
       "The server won't send from shop@example.com. Use the address of the account you signed in with.", true},
      {"every recipient refused", sc([](SmtpScript& s) { s.refuse = {"ann@example.org"}; }),
       "The server refused the address it was sent to: ann@example.org", true},
      {"refusing greeting", sc([](SmtpScript& s) { s.greeting = "554 5.7.1 Go away"; }),
       "The email server said no: 554 5.7.1 Go away", true},
      {"message refused", sc([](SmtpScript& s) { s.data_reply = "552 5.3.4 Message too big"; }),
       "The email server said no: 552 5.3.4 Message too big", true},
  };
  // Every case gets a fresh server on its own port, so the account has to be saved again each time
  // to point at it.
  for (auto& c : cases) {
    FakeSmtp server(c.script);
    account(server.port());
    EXPECT_EQ(outcome(request()), c.message) << c.what;
    auto s = server.first();
    EXPECT_EQ(s.quit, c.quit) << c.what;
    // Sign-in commands carry the password in base64, so this looks for the raw text only. It would
    // catch a password sent unencoded or in the wrong command.
    for (const auto& cmd : s.commands) EXPECT_EQ(cmd.find(PASSWORD), std::string::npos);
  }
}

// A send succeeds as long as one To or CC address is accepted, and returns the refused ones. The
// owner's copy doesn't count towards that. In the first half cat is refused but ann and bob are
// taken, so the message goes out. In the second all three are refused and the send fails, even
// though the server accepted the owner's address.
TEST_F(Sending, DecisionOneOnlyToAndCcCount) {
  SmtpScript sc;
  sc.refuse = {"cat@example.org"};
  {
    FakeSmtp server(sc);
    account(server.port(), "none", PASSWORD, true);
    auto r = request();
    r.to = {"ann@example.org", "cat@example.org"};
    r.cc = {"bob@example.org"};
    EXPECT_EQ(mailer::send(*conn, r), std::vector<std::string>{"cat@example.org"});
    EXPECT_FALSE(server.first().data.empty());
  }
  sc.refuse = {"ann@example.org", "cat@example.org", "bob@example.org"};
  FakeSmtp server(sc);
  account(server.port(), "none", PASSWORD, true);
  auto r = request();
  r.to = {"ann@example.org", "cat@example.org"};
  r.cc = {"bob@example.org"};
  // The owner's copy was taken, but nobody the email was for.
  EXPECT_EQ(outcome(r), "The server refused the address it was sent to: ann@example.org, cat@example.org");
  auto s = server.first();
  // The accepted owner's address must not be enough to start the message. The client gives up
  // after the recipients and still says QUIT.
  EXPECT_TRUE(s.data.empty());
  EXPECT_TRUE(s.quit);
}

TEST_F(Sending, NoAnswerAndNoServer) {
  SmtpScript sc;
  // The connection is made but no greeting arrives, so this reaches the read timeout, unlike the
  // refused connection further down. The lower bound proves that the client really waited, the
  // upper one that it gave up without a long wait or many retries.
  sc.never_greet = true;
  {
    FakeSmtp server(sc);
    account(server.port());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(request()),
              "127.0.0.1 didn't answer in time. Check the server name and port, and the internet connection.");
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(took, 0.9);
    EXPECT_LT(took, 5.0);
  }
  // With nothing listening on the port the failure comes at once, and the message carries the
  // system's own reason in brackets.
  int port = kr::testing::free_port();
  account(port);
  std::string m = outcome(request());
  EXPECT_EQ(m, "Couldn't reach 127.0.0.1 on port " + std::to_string(port) +
                   " (Connection refused). Check the server name and port, and the internet connection.");
}

// The server runs throughout only so that the test can prove nobody connected to it. The same
// request is sent each time while the stored settings and the environment change around it, so
// each send has to read them afresh.
TEST_F(Sending, FailuresBeforeAnyConnection) {
  FakeSmtp server({});
  auto r = request();
  EXPECT_EQ(outcome(r), "Email isn't set up yet: Settings \u2192 Email.");

  // A password locked with another data key.
  account(server.port());
  {
    // The other key is in force only inside this block. The password is locked under it, and the
    // send afterwards tries to open it with the usual key and can't.
    EnvVar other("KR_DATA_KEY", "another-data-key-of-more-than-thirty-two-chars");
    meta("email_password", kr::secrets::lock("pw"));
  }
  EXPECT_EQ(outcome(r),
            "The saved email password can't be read on this computer or its data key. Type it again under Settings "
            "\u2192 Email.");

  // Plain text to a host that isn't local, from the database or the environment.
  meta("email_password", kr::secrets::lock("pw"));
  // The password was locked again with the right key just before, so the only thing left to object
  // to is an unencrypted connection to a host that isn't local.
  meta("email_settings", "{\"host\": \"mail.example.com\", \"port\": " + std::to_string(server.port()) +
                             ", \"security\": \"none\", \"from_addr\": \"shop@example.com\"}");
  EXPECT_EQ(outcome(r), "The email connection must be encrypted (SSL or STARTTLS), so nothing was sent.");
  mailer::set_env_reader([&](const std::string& name) -> std::optional<std::string> {
    if (name == "KR_SMTP_HOST") return "127.0.0.2";
    if (name == "KR_SMTP_PORT") return std::to_string(server.port());
    if (name == "KR_SMTP_SECURITY") return "Plain";
    if (name == "KR_SMTP_FROM") return "shop@example.com";
    return std::nullopt;
  });
  EXPECT_EQ(outcome(r),
            "The email connection must be encrypted (SSL or STARTTLS): KR_SMTP_SECURITY in settings.env is 'plain', "
            "so nothing was sent.");
  // An environment's sending address that isn't one address.
  mailer::set_env_reader([&](const std::string& name) -> std::optional<std::string> {
    if (name == "KR_SMTP_HOST") return "localhost";
    // The line break would end the MAIL command early and add a recipient of its own to the
    // conversation. Such a value is treated as no sending address at all, which is why the answer
    // is that email isn't set up.
    if (name == "KR_SMTP_FROM") return "shop@example.com\r\nRCPT TO:<x@y.z>";
    return std::nullopt;
  });
  EXPECT_EQ(outcome(r), "Email isn't set up yet: Settings \u2192 Email.");
  // Resetting the reader brings the stored settings back for the last send. It also drops a lambda
  // that was written to capture this test's local variables by reference.
  mailer::set_env_reader(nullptr);
  // This has to be asked before the send below, which does connect to the same server.
  EXPECT_TRUE(server.sessions(0).empty()) << "no connection was opened";

  // Security "none" with the local host written in capitals connects.
  meta("email_settings", "{\"host\": \"LOCALHOST\", \"port\": " + std::to_string(server.port()) +
                             ", \"security\": \"none\", \"from_addr\": \"shop@example.com\"}");
  conn->execute("DELETE FROM meta WHERE k = 'email_password'");
  EXPECT_EQ(outcome(r), "(sent)");
}

TEST_F(Sending, StartTlsAndTlsFromTheFirstByte) {
  auto leaf = pki.leaf("DNS:localhost,IP:127.0.0.1");
  for (auto mode : {SmtpScript::Tls::StartTls, SmtpScript::Tls::Implicit}) {
    SmtpScript sc;
    sc.tls = mode;
    sc.cert = leaf.get();
    sc.key = pki.leaf_key.get();
    FakeSmtp server(sc);
    account(server.port(), mode == SmtpScript::Tls::StartTls ? "starttls" : "ssl");
    EXPECT_EQ(outcome(request()), "(sent)");
    auto s = server.first();
    EXPECT_EQ(decoded_auth(s), std::string("\0shop@example.com\0", 18) + PASSWORD);
    // Everything from the sign-in on went encrypted; with STARTTLS the
    // hello was said again after the handshake.
    for (size_t i = 0; i < s.commands.size(); ++i) {
      // rfind with position 0 is a test for a prefix. Only the sign-in and the sender are held to
      // encryption, because with STARTTLS the first EHLO has to travel in the clear.
      bool secret = s.commands[i].rfind("AUTH", 0) == 0 || s.commands[i].rfind("MAIL", 0) == 0;
      EXPECT_TRUE(!secret || s.encrypted[i]) << s.commands[i];
    }
    if (mode == SmtpScript::Tls::StartTls) {
      EXPECT_EQ(s.with("EHLO").size(), 2u);
      EXPECT_FALSE(s.encrypted[0]);
    }
    EXPECT_TRUE(s.quit);
    EXPECT_EQ(kr::testing::parse_mime(s.data).body, "Hello");
  }
}

TEST_F(Sending, NothingSecretInTheClear) {
  // STARTTLS chosen but not offered: no sign-in, no message.
  SmtpScript sc;
  sc.tls = SmtpScript::Tls::StartTls;
  // The client must stop here and not carry on unencrypted. The server would still take the
  // message, so only the client's own check keeps the password and the mail back.
  sc.offer_starttls = false;
  FakeSmtp server(sc);
  account(server.port(), "starttls");
  EXPECT_EQ(outcome(request()),
            "The server doesn't accept that kind of secure connection. Check the port and the security choice (587 "
            "goes with STARTTLS, 465 with SSL).");
  auto s = server.first();
  EXPECT_TRUE(s.with("AUTH").empty());
  EXPECT_TRUE(s.with("MAIL").empty());
  EXPECT_TRUE(s.data.empty());
  EXPECT_TRUE(s.quit);
}

TEST_F(Sending, CertificateFailures) {
  // Two different faults are prepared. This leaf comes from the trusted authority but names
  // another host. The unknown_leaf below names the right host but is signed by an authority that
  // isn't in ca.pem. Both use pki.leaf_key, so one private key serves every case.
  auto other_name = pki.leaf("DNS:mail.example.net", "mail.example.net");
  kr::testing::Key own_key{EVP_EC_gen("P-256")};
  auto unknown_ca = kr::testing::make_cert(own_key.get(), "Somebody Else", -3600, 86400, true);
  auto unknown_leaf = kr::testing::make_cert(pki.leaf_key.get(), "localhost", -3600, 86400, false, unknown_ca.get(),
                                             own_key.get(), "DNS:localhost,IP:127.0.0.1");
  const std::string failed =
      "The secure connection failed. Check the port and the security choice (587 goes with STARTTLS, 465 with SSL).";
  // The cases hold bare pointers, so the certificates above must outlive the loop. An unknown
  // issuer gets the specific words of cert_words, a wrong name the general message, and both hold
  // for either way of starting TLS.
  struct Case {
    X509* cert;
    SmtpScript::Tls mode;
    std::string message;
  } cases[] = {
      {unknown_leaf.get(), SmtpScript::Tls::Implicit,
       "Couldn't connect to 127.0.0.1. " + kr::net::cert_words("127.0.0.1")},
      {unknown_leaf.get(), SmtpScript::Tls::StartTls,
       "Couldn't connect to 127.0.0.1. " + kr::net::cert_words("127.0.0.1")},
      {other_name.get(), SmtpScript::Tls::Implicit, failed},
      {other_name.get(), SmtpScript::Tls::StartTls, failed},
  };
  for (const auto& c : cases) {
    SmtpScript sc;
    sc.tls = c.mode;
    sc.cert = c.cert;
    sc.key = pki.leaf_key.get();
    FakeSmtp server(sc);
    account(server.port(), c.mode == SmtpScript::Tls::StartTls ? "starttls" : "ssl");
    EXPECT_EQ(outcome(request()), c.message);
    auto s = server.first();
    EXPECT_TRUE(s.with("AUTH").empty());
    EXPECT_TRUE(s.data.empty());
  }
}

// Covers the helpers that tidy text. _short trims, falls back to the second argument when nothing
// is left, and cuts from 160 characters on: 159 pass unchanged, while 160 or 200 become 157 plus
// three dots, which is 160 again.
TEST(SendingText, ShortOneLineAndHello) {
  EXPECT_EQ(mailer::_short("  why  ", "Kind"), "why");
  EXPECT_EQ(mailer::_short(" ", "Kind"), "Kind");
  EXPECT_EQ(mailer::_short(std::string(159, 'x'), "K"), std::string(159, 'x'));
  EXPECT_EQ(mailer::_short(std::string(160, 'x'), "K"), std::string(157, 'x') + "...");
  EXPECT_EQ(mailer::_short(std::string(200, 'x'), "K").size(), 160u);

  // Each kind of line break turns into one space, with CR LF counting as a single break, and
  // blanks at both ends go. The vertical tab, U+2028 and U+0085 are there because a check for CR
  // and LF alone would miss them.
  EXPECT_EQ(mailer::_one_line(std::string("  Your\r\ninvoice\nfrom\x0bus\u2028today \u0085 ")),
            "Your invoice from us today");
  EXPECT_EQ(mailer::_one_line(std::nullopt), "");

  // A machine name is used only if it has a dot, no empty label and just ASCII letters, digits and
  // hyphens. Anything else becomes localhost.
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {{"shop-pc.example.com", "shop-pc.example.com"},
               {"shop-pc", "localhost"},
               {"shop pc.example", "localhost"},
               {"shop_pc.example", "localhost"},
               {"", "localhost"},
               {"a..b", "localhost"},
               {"caf\u00e9.example", "localhost"},
               {"a1.b2", "a1.b2"}};
  for (const auto& c : cases) EXPECT_EQ(mailer::ehlo_name_of(c.name), c.want) << c.name;
}

TEST(SendingText, AddressBoxes) {
  auto [good, bad] = mailer::addresses(std::string("ann@example.org; bob@example.org,cat@example.org   "));
  EXPECT_EQ(good, (std::vector<std::string>{"ann@example.org", "bob@example.org", "cat@example.org"}));
  EXPECT_TRUE(bad.empty());
  for (std::optional<std::string> empty : {std::optional<std::string>(" ,;\t\n ; "), std::optional<std::string>()}) {
    auto [g, b] = mailer::addresses(empty);
    EXPECT_TRUE(g.empty());
    EXPECT_TRUE(b.empty());
  }
  std::string box;
  // Makes 120 addresses with alternating separators. Only the first 100 are kept, p0 to p99.
  for (int i = 0; i < 120; ++i) box += "p" + std::to_string(i) + "@example.org" + (i % 2 ? ", " : ";");
  auto [g120, b120] = mailer::addresses(box);
  EXPECT_EQ(g120.size(), 100u);
  EXPECT_EQ(g120.back(), "p99@example.org");
  // A rejected piece is cut to 80 characters before it is reported. The no-break space separates
  // addresses like any other blank, so x@y becomes a piece of its own, rejected because its domain
  // has no dot.
  std::string long_piece(100, 'z');
  auto [g2, b2] = mailer::addresses("ok@example.org " + long_piece + "\u00a0x@y");
  EXPECT_EQ(g2, std::vector<std::string>{"ok@example.org"});
  EXPECT_EQ(b2, (std::vector<std::string>{std::string(80, 'z'), "x@y"}));
}
