// The program's own upkeep hooks send the weekly summary: the loop, on a
// short interval, over a real data folder and a mail server on 127.0.0.1.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "db/db.h"
#include "desktop/upkeep.h"
#include "documents/mailer/account.h"
#include "documents/summary/schedule.h"
#include "support/fake_smtp.h"
#include "support/fixture.h"

namespace {

namespace t = kr::testing;

class SummaryUpkeep : public t::FreshDb {};

TEST_F(SummaryUpkeep, TheLoopSendsTheDueSummaryOnce) {
  signal(SIGPIPE, SIG_IGN);
  t::FakeSmtp smtp(t::SmtpScript{});
  ASSERT_FALSE(kr::mailer::save_settings(*conn, {{"host", "127.0.0.1"},
                                                 {"port", std::to_string(smtp.port())},
                                                 {"security", "none"},
                                                 {"from_addr", "shop@example.com"}}));
  ASSERT_FALSE(kr::summary::save(*conn, {{"summary_on", "1"}, {"summary_to", "owner@example.org"}}));
  conn->commit();
  const std::string week_end = kr::clock::iso(kr::summary::period(0).second);

  kr::desktop::StopEvent stopped;
  std::thread loop([&] { kr::desktop::upkeep_loop(stopped, kr::desktop::default_upkeep_hooks(), 0.02); });
  const auto got = smtp.sessions(1);
  // A few more passes: the week is marked, so none sends again.
  for (int i = 0; i < 200 && kr::db::get_meta(*conn, kr::summary::SENT_KEY).is_none(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stopped.set();
  loop.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(smtp.sessions(0).size(), 1u);
  EXPECT_EQ(kr::db::get_meta(*conn, kr::summary::SENT_KEY).str(), week_end);
  EXPECT_EQ(one("SELECT group_concat(kind || '|' || to_addr || '|' || ok) FROM email_log").str(),
            "summary|owner@example.org|1");
}

}  // namespace
