// A fresh database with a data key, for the tests that send: an account
// pointed at a fake server, a plain request, and the outcome of a send.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>

#include "documents/mailer/account.h"
#include "documents/mailer/send.h"
#include "support/fixture.h"

namespace kr::testing {

inline const std::string MAIL_PASSWORD = "hunter2-correct";

class MailDb : public FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    signal(SIGPIPE, SIG_IGN);  // the fake server writes to clients that left
  }
  void TearDown() override { mailer::set_env_reader(nullptr); }

  // Saves an account for a fake server on 127.0.0.1, the address the test
  // certificates carry (a minimal system may not resolve "localhost").
  void account(int port, const std::string& security = "none", const std::string& password = MAIL_PASSWORD,
               bool bcc = false) {
    auto problem = mailer::save_settings(*conn, {{"host", "127.0.0.1"},
                                                 {"port", std::to_string(port)},
                                                 {"security", security},
                                                 {"from_addr", "shop@example.com"},
                                                 {"from_name", "The Shop"},
                                                 {"bcc_me", bcc ? "1" : ""},
                                                 {"password", password}});
    ASSERT_FALSE(problem) << *problem;
  }
  mailer::SendRequest request() const {
    mailer::SendRequest r;
    r.to = {"ann@example.org"};
    r.subject = "Your invoice";
    r.text = "Hello";
    r.timeout = std::chrono::milliseconds(1000);
    return r;
  }
  // The message of the EmailError a send raises, or "(sent)".
  std::string outcome(const mailer::SendRequest& r) {
    try {
      mailer::send(*conn, r);
      return "(sent)";
    } catch (const mailer::EmailError& e) {
      return e.what();
    }
  }

  EnvVar key{"KR_DATA_KEY", "a-data-key-of-more-than-thirty-two-characters"};
};

}  // namespace kr::testing
