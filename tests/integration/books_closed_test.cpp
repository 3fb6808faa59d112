// A change the closed-books guard refuses, explained through the
// application's hook with the closing day in long form.
#include <gtest/gtest.h>

#include "app/app.h"
#include "calc/reports/books.h"
#include "db/db.h"
#include "site/refusals.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"
#include "web/app.h"

namespace kr::integration {

// Closes the books through March 31, 2026 and commits, then inserts an expense dated March 2 on
// the request's own connection, so the database refuses it. The text of that IntegrityError goes
// with the request to explain_rejection, which must turn it into the whole message a person reads.
TEST(ClosedBooks, ARefusedSaveIsExplainedWithTheClosingDay) {
  kr::testing::DataDir data;
  upgrade::init_db()->close();
  auto made = app::make_site();
  web::App& app = *made;
  {
    auto c = db::connect();
    ASSERT_EQ(calc::close_books(*c, "2026-03-31"), std::nullopt);
    // The insert below goes through the request's connection, so the closing day has to be
    // committed before it.
    c->commit();
  }
  web::Request req(app, "POST", "/expenses");
  std::string err;
  try {
    req.conn().execute("INSERT INTO expenses (date, category, amount) VALUES ('2026-03-02', 'Other', 5)");
  } catch (const db::IntegrityError& e) {
    err = e.what();
  }
  EXPECT_EQ(site::explain_rejection(req, err),
            "The books are closed through Mar 31, 2026, so a record dated on or before then can't be added, changed "
            "or deleted. To change one, open the books again at the bottom of the P&L page; something new can be "
            "dated after Mar 31, 2026.");
  req.conn().rollback();
}

}  // namespace kr::integration
