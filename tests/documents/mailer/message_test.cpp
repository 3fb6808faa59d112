// The message as the server receives it: headers, encodings, the body trees,
// and lines that could end the message early. Read back by the tests' own
// MIME reader, and once by Python's email parser behind Debian's aiosmtpd.
#include "documents/mailer/message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "core/re.h"
#include "documents/mailer/account.h"
#include "documents/mailer/send.h"
#include "mail_db.h"
#include "support/fake_smtp.h"
#include "support/mime_walk.h"
#include "support/pki.h"

namespace mailer = kr::mailer;
using kr::testing::EnvVar;
using kr::testing::FakeSmtp;
using kr::testing::parse_mime;
using namespace std::string_literals;

namespace {

// Sends messages through mailer::send to a server on this machine and checks what arrived. The
// first four tests point account() at a FakeSmtp and take the received text apart with parse_mime.
// The last talks to a Python server over STARTTLS and compares the JSON report it prints. In both
// ways the server has to be started first, because its port goes into the saved account.
const std::string PDF = "%PDF-1.4\n\x00\x01\xff binary\r\n.\r\n"s;
// Both samples hold bytes that careless text handling would damage: a zero byte, bytes above 0x7f,
// mixed line ends and a line with a lone dot. The s suffix keeps PDF from stopping at its zero
// byte.
const std::string PNG = "\x89PNG\r\n\x1a\n fake image"s;

class Captured : public kr::testing::MailDb {
 protected:
  // What the server received for `r`, sent through a plain local account.
  std::string capture(const mailer::SendRequest& r, bool bcc = false) {
    // Each call starts its own server, so first() is the session of this very send. The account is
    // saved again each time because the port is new.
    FakeSmtp server({});
    account(server.port(), "none", "", bcc);
    mailer::send(*conn, r);
    return server.first().data;
  }
};

// Keeps the order and any repeated names, so a comparison also catches a header that moved or was
// added twice.
std::vector<std::string> header_names(const kr::testing::MimePart& p) {
  std::vector<std::string> out;
  for (const auto& [k, v] : p.headers) out.push_back(k);
  return out;
}

}  // namespace

TEST_F(Captured, HeadersInOrder) {
  auto r = request();
  r.cc = {"bob@example.org"};
  r.reply_to = "orders@store.example";
  r.from_name = "The Shop\r\nBcc: evil@example.net";  // a line break can't add a header
  r.attachments = {{"a.pdf\r\nX-Evil: 1", "application/pdf", PDF}};
  // Sent with bcc_me on, so that the check for a missing Bcc header is made on a message that does
  // have a blind copy.
  std::string data = capture(r, true);
  auto m = parse_mime(data);
  EXPECT_EQ(header_names(m), (std::vector<std::string>{"From", "Reply-To", "To", "Cc", "Subject", "Date", "Message-ID",
                                                       "MIME-Version", "Content-Type"}));
  // The line break has become a single space, which leaves "Bcc:" as harmless text inside the
  // quoted name.
  EXPECT_EQ(m.header("From"), "\"The Shop Bcc: evil@example.net\" <shop@example.com>");
  EXPECT_EQ(m.parts[1].header("Content-Disposition"), "attachment; filename=\"a.pdf X-Evil: 1\"");
  EXPECT_EQ(m.header("Reply-To"), "orders@store.example");
  EXPECT_TRUE(kr::re::fullmatch(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d )"
                                R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                                R"(\d{4} \d\d:\d\d:\d\d [-+]\d{4})",
                                m.header("Date")))
      << m.header("Date");
  EXPECT_TRUE(kr::re::fullmatch(R"(<\d+\.\d+\.\d+@example\.com>)", m.header("Message-ID"))) << m.header("Message-ID");
  // The search includes the line break because "Bcc:" does appear in the message, within the
  // sender's name.
  EXPECT_EQ(data.find("\r\nBcc"), std::string::npos);
  // CRLF line ends only.
  for (size_t i = 0; i < data.size(); ++i) {
    // A line feed needs a carriage return before it and a carriage return needs a line feed after
    // it. The tests on i keep the first and last characters from reading outside the text.
    bool lone_lf = data[i] == '\n' && (i == 0 || data[i - 1] != '\r');
    bool lone_cr = data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n');
    ASSERT_FALSE(lone_lf || lone_cr) << i;
  }
}

TEST_F(Captured, OtherAlphabetsAndLongHeaders) {
  auto r = request();
  r.subject = "Счёт № 42 для заказа — " + std::string(60, 'x');
  r.from_name = "Café \"Zürich\"";
  // The 150 letters make the second name too long for one header line, which forces it to be
  // split.
  r.attachments = {{"résumé.pdf", "application/pdf", PDF}, {std::string(150, 'f') + "é.pdf", "application/pdf", PDF}};
  std::string data = capture(r);
  auto m = parse_mime(data);
  // The headers end at the first blank line. Up to there each byte must be ASCII, so other
  // alphabets can only appear encoded.
  for (char c : data.substr(0, data.find("\r\n\r\n"))) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_EQ(m.header("Subject").rfind("=?utf-8?b?", 0), 0u);
  EXPECT_EQ(m.header("From").rfind("=?utf-8?b?", 0), 0u);
  // Only the display name is encoded; the address has to stay readable for mail programs and
  // servers.
  EXPECT_NE(m.header("From").find(" <shop@example.com>"), std::string::npos);
  // No header line is over 78 characters when it has a place to fold.
  size_t start = 0;
  std::string head = data.substr(0, data.find("\r\n\r\n"));
  while (start < head.size()) {
    // The length counted leaves out the CRLF, and the step of 2 skips it. The last line has no
    // CRLF within head, so it ends where head ends.
    size_t eol = head.find("\r\n", start);
    if (eol == std::string::npos) eol = head.size();
    EXPECT_LE(eol - start, 78u) << head.substr(start, eol - start);
    start = eol + 2;
  }
  ASSERT_EQ(m.parts.size(), 3u);
  // The two UTF-8 bytes of "é" become %C3%A9, and this name is short enough for a single
  // parameter.
  EXPECT_EQ(m.parts[1].header("Content-Disposition"), "attachment; filename*=utf-8''r%C3%A9sum%C3%A9.pdf");
  EXPECT_EQ(m.parts[1].body, PDF);
  // The long name is divided into numbered pieces, and piece 0 carries the character set.
  EXPECT_NE(m.parts[2].header("Content-Disposition").find("filename*0*=utf-8''ffff"), std::string::npos);

  // Quoting of a plain ASCII display name with special characters.
  EXPECT_EQ(mailer::mailbox("Smith, Ann", "a@b.c"), "\"Smith, Ann\" <a@b.c>");
  EXPECT_EQ(mailer::mailbox("Ann \"the\" Smith", "a@b.c"), "\"Ann \\\"the\\\" Smith\" <a@b.c>");
  EXPECT_EQ(mailer::mailbox("Ann Smith", "a@b.c"), "Ann Smith <a@b.c>");
  EXPECT_EQ(mailer::mailbox("", "a@b.c"), "a@b.c");
}

// The tree lists the nested content types. Plain text comes before HTML because in
// multipart/alternative the last form is the preferred one, and an image sits beside the HTML that
// refers to it.
TEST_F(Captured, BodyTrees) {
  struct Case {
    const char* what;
    bool html, images, attach;
    std::string tree;
  } cases[] = {
      {"text alone", false, false, false, "text/plain"},
      {"images without html are dropped", false, true, false, "text/plain"},
      {"text and html", true, false, false, "multipart/alternative(text/plain,text/html)"},
      {"html with an image", true, true, false,
       "multipart/alternative(text/plain,multipart/related(text/html,image/png))"},
      {"all of it", true, true, true,
       "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png)),application/pdf)"},
      {"text and an attachment", false, false, true, "multipart/mixed(text/plain,application/pdf)"},
  };
  for (const auto& c : cases) {
    auto r = request();
    if (c.html) r.html = "<p>Hello <img src=\"cid:logo@kestrum\"></p>";
    if (c.images) r.inline_images = {{"logo@kestrum", "image/png", PNG}};
    if (c.attach) r.attachments = {{"invoice.pdf", "application/pdf", PDF}};
    auto m = parse_mime(capture(r));
    EXPECT_EQ(m.tree(), c.tree) << c.what;
    // Only this case has all the levels that the part numbers below rely on: parts[0] is the
    // alternative, and its parts[1] holds the HTML and the image.
    if (std::string(c.what) == "all of it") {
      const auto& related = m.parts[0].parts[1];
      EXPECT_EQ(related.parts[0].body, *r.html);
      EXPECT_EQ(related.parts[1].header("Content-ID"), "<logo@kestrum>");
      EXPECT_EQ(related.parts[1].header("Content-Disposition"), "inline");
      EXPECT_EQ(related.parts[1].body, PNG);
      EXPECT_EQ(m.parts[1].header("Content-Disposition"), "attachment; filename=\"invoice.pdf\"");
      EXPECT_EQ(m.parts[1].body, PDF);
      EXPECT_EQ(m.parts[0].parts[0].body, "Hello");
    }
  }
}

TEST_F(Captured, LinesThatCouldEndTheMessageArriveIntact) {
  auto r = request();
  // In SMTP a line with just a dot ends the message, so such lines stand at the start, middle and
  // end of the two bodies. The mixed line ends must come back unchanged as well, although the
  // message itself may use only CRLF.
  r.text = "first\n.\nsecond\r\n.leading dot\rbare return\n..two dots\n.";
  r.html = ".\r\n<p>.</p>\n.";
  // capture() returns only the message, and this test also needs the commands of the session.
  FakeSmtp server({});
  account(server.port(), "none", "");
  mailer::send(*conn, r);
  auto s = server.first();
  auto m = parse_mime(s.data);
  EXPECT_EQ(m.parts[0].body, r.text);
  EXPECT_EQ(m.parts[1].body, *r.html);
  // The conversation went on to its end after the message.
  EXPECT_TRUE(s.quit);
  // Had a dot ended the message early, the rest of the body would have been read as commands.
  EXPECT_EQ(s.commands.back(), "QUIT");
}

TEST_F(Captured, PythonsEmailParserReadsWhatAnIndependentServerTook) {
  const char* python = "/usr/bin/python3";
  if (kr::testing::run(std::string(python) + " -c 'import aiosmtpd' 2>/dev/null").status != 0)
    GTEST_SKIP() << "Debian's python3-aiosmtpd is not installed (scripts/setup.sh installs it)";
  kr::testing::Pki pki;
  auto leaf = pki.leaf("DNS:localhost,IP:127.0.0.1");
  kr::testing::write_file(data.path() / "ca.pem", kr::testing::pem(pki.ca.get()));
  kr::testing::write_file(data.path() / "leaf.pem", kr::testing::pem(leaf.get()));
  kr::testing::write_file(data.path() / "leaf.key", kr::testing::key_pem(pki.leaf_key.get()));
  std::string script =
      (std::filesystem::path(KR_SOURCE_RESOURCES).parent_path() / "tests/documents/mailer/aiosmtpd_peer.py");
  std::string cmd = std::string(python) + " " + script + " " + (data.path() / "leaf.pem").string() + " " +
                    (data.path() / "leaf.key").string() + " shop@example.com 'app password'";
  FILE* peer = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(peer);
  char line[1 << 16];
  // The peer's first line is its port. Waiting for it here also makes sure the port is known
  // before the account is saved.
  ASSERT_TRUE(std::fgets(line, sizeof line, peer));
  int port = std::atoi(line);

  ASSERT_FALSE(mailer::save_settings(*conn, {{"host", "127.0.0.1"},
                                             {"port", std::to_string(port)},
                                             {"security", "starttls"},
                                             {"from_addr", "shop@example.com"},
                                             {"from_name", "Café Zürich"},
                                             {"bcc_me", "1"},
                                             {"password", "app password"}}));
  auto r = request();
  r.timeout = std::chrono::milliseconds(10000);
  r.trust_file = (data.path() / "ca.pem").string();
  r.to = {"ann@example.org", "cat@example.org"};
  r.cc = {"bob@example.org"};
  r.subject = "Счёт № 42 — ваш заказ";
  r.text = "Здравствуйте,\n.\nline two\n";
  r.html = "<p>Hi</p>";
  r.inline_images = {{"logo@kestrum", "image/png", PNG}};
  r.attachments = {{"résumé «final».pdf", "application/pdf", PDF}, {"plain.txt", "text/plain", "a\nb"}};
  // The error is kept and checked later, so the peer's output is still read and the process closed
  // when a send fails.
  std::string error;
  try {
    mailer::send(*conn, r);
  } catch (const mailer::EmailError& e) {
    error = e.what();
  }
  std::string out;
  while (std::fgets(line, sizeof line, peer)) out += line;
  ::pclose(peer);
  ASSERT_EQ(error, "");
  auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["mail_from"], "shop@example.com");
  // The last recipient is the account's own address, added because bcc_me is on; it is in no
  // header.
  EXPECT_EQ(j["rcpt_tos"],
            nlohmann::json({"ann@example.org", "cat@example.org", "bob@example.org", "shop@example.com"}));
  EXPECT_EQ(j["subject"], r.subject);
  EXPECT_EQ(j["from"], "Café Zürich <shop@example.com>");
  EXPECT_EQ(j["to"], "ann@example.org, cat@example.org");
  EXPECT_EQ(j["cc"], "bob@example.org");
  // The parser notes faults in a message without failing, so an empty list is a check of its own.
  EXPECT_EQ(j["defects"], nlohmann::json::array());
  EXPECT_EQ(j["text"], r.text);
  EXPECT_EQ(j["html"], *r.html);
  ASSERT_EQ(j["attachments"].size(), 2u);
  EXPECT_EQ(j["attachments"][0]["filename"], "résumé «final».pdf");
  // The hash lets binary content be compared through a JSON report.
  EXPECT_EQ(j["attachments"][0]["sha256"], kr::crypto::sha256_hex(PDF));
  EXPECT_EQ(j["attachments"][1]["filename"], "plain.txt");
  EXPECT_EQ(j["attachments"][1]["sha256"], kr::crypto::sha256_hex("a\nb"));
}
