// The mail side of the email tests: a running server beside a mail server
// on 127.0.0.1, the owner's account pointed at it, and a received message
// read back.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "as_person.h"
#include "db/db.h"
#include "documents/mailer/account.h"
#include "files/files.h"
#include "support/fake_smtp.h"
#include "support/mime_walk.h"
#include "support/testing.h"

namespace kr::integration {

// The owner's account: plain SMTP to 127.0.0.1:port.
inline void mail_account(int port) {
  auto c = db::connect();
  auto problem = mailer::save_settings(*c, {{"host", "127.0.0.1"},
                                            {"port", std::to_string(port)},
                                            {"security", "none"},
                                            {"from_addr", "shop@example.com"},
                                            {"from_name", "The Shop"}});
  ASSERT_FALSE(problem) << *problem;
  c->commit();
}

// Every page running, with the data key a mail account's locked password
// needs, the document folders in the data folder and a mail server on
// 127.0.0.1 answering by `script`. The business and whether the account is
// set up are the test's.
struct MailSite {
  explicit MailSite(kr::testing::SmtpScript script = {}) : smtp(std::move(script)) {}
  // A mail server that hangs up must not end the test program.
  bool quiet_pipes = (signal(SIGPIPE, SIG_IGN), true);
  kr::testing::EnvVar key{"KR_DATA_KEY", "a-data-key-of-more-than-thirty-two-characters"};
  AppServer server{every_page};
  files::UseRoots roots{files::Roots::in_data_folder(server.data().data())};
  kr::testing::FakeSmtp smtp;

  // The owner's account pointed at the mail server.
  void account() { mail_account(smtp.port()); }
};

// A message's attachments (names and types), its plain text and headers.
struct Mail {
  std::vector<std::string> attachments, types;
  std::string text, subject, to, cc;
};
inline Mail read_mail(const std::string& data) {
  const kr::testing::MimePart m = kr::testing::parse_mime(data);
  Mail out{{}, {}, "", m.header("Subject"), m.header("To"), m.header("Cc")};
  std::function<void(const kr::testing::MimePart&)> walk = [&](const kr::testing::MimePart& p) {
    const std::string disp = p.header("Content-Disposition");
    if (disp.starts_with("attachment")) {
      const size_t at = disp.find("filename=\"");
      out.attachments.push_back(disp.substr(at + 10, disp.find('"', at + 10) - at - 10));
      out.types.push_back(p.type());
    } else if (p.type() == "text/plain" && out.text.empty()) {
      out.text = p.body;
    }
    for (const auto& q : p.parts) walk(q);
  };
  walk(m);
  return out;
}

}  // namespace kr::integration
