// The mail side of the email tests: the owner's account pointed at a mail
// server on 127.0.0.1, and a received message read back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/db.h"
#include "documents/mailer/account.h"
#include "support/mime_walk.h"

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
