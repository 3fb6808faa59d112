// Refused changes, the activity log, the write generation and the
// automatic lot statuses after a save, through the real server.
#include <gtest/gtest.h>

#include "access/access.h"
#include "app/app.h"
#include "as_person.h"
#include "core/text.h"
#include "site/effects.h"
#include "site/viewer.h"
#include "upgrade/upgrade.h"

namespace kr::integration {
namespace activity_test {

using web::Request;
using web::Response;

// Payments on an order: "" is refused with a message, "quiet" by the flag
// alone, "boom" fails after its code was marked done; "notice" is recorded
// with an error-coloured notice (no refusal); anything else is recorded.
void order_pages(web::App& app) {
  run("CREATE TABLE t_payments (id INTEGER PRIMARY KEY, order_id TEXT, amount TEXT)");
  flashes_page(app);
  app.set_renderer([](const std::string& name, const Map&) { return "<!doctype html><p>" + name + "</p>"; });
  app.route("/orders/<order_id>/payments", "payment_add", {"POST"}, [](Request& r) {
    if (auto again = site::once_claim(r)) return *again;
    std::string amount = r.form().value("amount");
    std::string order = r.view_arg("order_id");
    std::string to = "/orders/" + order;
    if (amount == "boom") {
      site::once_done(r, to);
      throw std::runtime_error("the payment went wrong");
    }
    r.conn().execute("INSERT INTO t_payments (order_id, amount) VALUES (?, ?)", {Value(order), Value(amount)});
    if (amount.empty()) {
      r.refused = true;
      web::flash(r, "Enter an amount.", "error");
      return Response::redirect(to);
    }
    if (amount == "notice") {
      r.conn().commit();
      web::flash(r, "Recorded, but the customer's email bounced.", "error");
      return Response::redirect(site::once_done(r, to));
    }
    if (amount == "quiet") {
      r.refused = true;
      return Response::redirect(to);
    }
    return Response::redirect(site::once_done(r, to));
  });
  app.route("/orders/new", "order_new", {"POST"}, [](Request&) { return Response::redirect("/orders/ORD-0042#top"); });
  app.route("/orders/<order_id>", "order_detail", {"GET"}, [](Request&) { return Response::html("order"); });
  app.route("/orders/<order_id>/lines/<int:line>", "line_edit", {"GET", "POST"},
            [](Request&) { return Response::redirect("/nowhere/at/all"); });
}

int64_t payments() { return scalar("SELECT COUNT(*) FROM t_payments").as_int(); }

TEST(ActivityLog, ChangesAreLoggedDoneRefusedOrDeniedWithTheirTargets) {
  AppServer s(order_pages);
  int64_t owner_id = make_user("olive", "owner");
  int64_t reader_id = make_user("rita", "read_only");
  Browser owner = browser(s, owner_id);
  Browser reader = browser(s, reader_id);

  struct Case {
    Browser* who;
    std::string path, amount;
    int status;
    std::string row;
    int64_t payments;
  } cases[] = {
      {&owner, "/orders/ORD-1/payments", "10", 302, "Recorded a payment|ORD-1|ok", 1},
      {&owner, "/orders/ORD-1/payments", "", 302, "Recorded a payment|ORD-1|refused", 1},
      // An error message still waiting from the request before doesn't refuse this one.
      {&owner, "/orders/ORD-2/payments", "5", 302, "Recorded a payment|ORD-2|ok", 2},
      {&owner, "/orders/ORD-2/payments", "quiet", 302, "Recorded a payment|ORD-2|refused", 2},
      // Only the flag refuses: an error-coloured notice after the commit keeps the change.
      {&owner, "/orders/ORD-4/payments", "notice", 302, "Recorded a payment|ORD-4|ok", 3},
      // The entry is stored in the commit that marks the code done: what
      // failed after that commit was stored all the same.
      {&owner, "/orders/ORD-3/payments", "boom", 500, "Recorded a payment|ORD-3|ok", 3},
      {&reader, "/orders/ORD-1/payments", "7", 403, "Recorded a payment|ORD-1|denied", 3},
      {&owner, "/orders/new", "", 302, "Created an order|ORD-0042|ok", 3},
      {&owner, "/orders/ORD-9/lines/3", "", 302, "Line edit|ORD-9, 3|ok", 3},
  };
  size_t logged = 0;
  for (const auto& c : cases) {
    auto r = send(*c.who, c.path, {{"amount", c.amount}, {"once", "code-" + c.amount}});
    ASSERT_TRUE(r) << c.row;
    EXPECT_EQ(r->status, c.status) << c.row;
    auto rows = log_rows();
    ASSERT_EQ(rows.size(), ++logged) << c.row;
    EXPECT_EQ(rows.back(), c.row);
    EXPECT_EQ(payments(), c.payments) << c.row;
  }
  // The failed sending's code was committed when it was marked done, so it
  // stays spent: a failure after a commit must not let the form add again.
  EXPECT_FALSE(scalar("SELECT token FROM submit_once WHERE token = 'code-boom'").is_none());
  EXPECT_FALSE(scalar("SELECT token FROM submit_once WHERE token = 'code-10'").is_none());

  // Reads are never logged; a stranger's post never reaches the log either.
  owner.get("/orders/ORD-1");
  Browser stranger = browser(s);
  EXPECT_EQ(send(stranger, "/orders/ORD-1/payments", {{"amount", "1"}})->status, 302);
  EXPECT_EQ(log_rows().size(), logged);
  EXPECT_EQ(payments(), 3);
}

TEST(ActivityLog, WithSignInOffChangesAreTheImplicitOwners) {
  AppServer s(order_pages);
  Browser b = browser(s);
  send(b, "/orders/ORD-1/payments", {{"amount", "3"}});
  auto c = db::connect();
  auto row = c->execute("SELECT user_id, username, outcome FROM activity_log").fetchone();
  ASSERT_TRUE(row);
  EXPECT_TRUE((*row)["user_id"].is_none());
  EXPECT_EQ((*row)["outcome"].str(), "ok");
}

// A sale of `qty` from lot L1 on ORD-0001; more than 5 is refused.
void stock_pages(web::App& app) {
  flashes_page(app);
  auto c = db::connect();
  c->execute("INSERT INTO products (sku, product_name) VALUES ('P', 'Product P')");
  c->execute("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('L1', 'P', 2, 'Available')");
  c->execute("INSERT INTO orders (order_id, order_date) VALUES ('ORD-0001', '2026-02-01')");
  c->commit();
  app.route("/orders/<order_id>/lines", "line_add", {"POST"}, [](Request& r) {
    int qty = std::stoi(r.form().value("qty"));
    r.conn().execute("INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES (?, 'P', 'L1', ?)",
                     {Value(r.view_arg("order_id")), Value(qty)});
    if (qty > 5) {
      r.refused = true;
      web::flash(r, "Not that many.", "error");
    }
    if (qty <= 5 && r.form().value("leave").empty()) r.conn().commit();  // else the log's commit keeps it
    return Response::redirect("/orders/" + r.view_arg("order_id"));
  });
}

std::string lot_status(const std::string& lot) {
  return scalar("SELECT status FROM lots WHERE lot_id = ?", {Value(lot)}).str();
}

TEST(LotStatuses, ASaveThatTakesTheLastVialMarksTheLotSoldOut) {
  AppServer s(stock_pages);
  Browser b = browser(s);
  auto& gen = site::run_state(s.app()).generation;
  b.get("/");  // the day's first page has had its turn
  uint64_t before = gen.load();
  b.get("/");
  EXPECT_EQ(gen.load(), before);

  // Refused: rolled back, and the check sees the stock as it was.
  send(b, "/orders/ORD-0001/lines", {{"qty", "9"}});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_lines").as_int(), 0);
  EXPECT_EQ(lot_status("L1"), "Available");
  EXPECT_EQ(gen.load(), before + 2);
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", "Not that many.")}));

  send(b, "/orders/ORD-0001/lines", {{"qty", "2"}});
  EXPECT_EQ(lot_status("L1"), "Sold Out");
  EXPECT_EQ(gen.load(), before + 5);  // start, end, and the statuses that changed
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", "L1 is now Sold Out (the last vial went).")}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM movements WHERE lot_id = 'L1'").as_int() > 0, true);
}

TEST(LotStatuses, ACheckThatFailsPartWayLeavesNoStatusBehind) {
  AppServer s(stock_pages);
  Browser b = browser(s);
  b.get("/");
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('L2', 'P', 1, 'Available')");
  run("INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES ('ORD-0001', 'P', 'L2', 1)");
  run("CREATE TRIGGER t_keep_l2 BEFORE UPDATE OF status ON lots WHEN NEW.lot_id = 'L2' "
      "BEGIN SELECT RAISE(ABORT, 'L2 stays'); END");
  send(b, "/orders/ORD-0001/lines", {{"qty", "2"}, {"leave", "1"}});
  EXPECT_EQ(lot_status("L1"), "Available");
  EXPECT_EQ(lot_status("L2"), "Available");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_lines").as_int(), 2);  // the save itself went through
  EXPECT_EQ(log_rows().back(), "Added an order line|ORD-0001|ok");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array());
}

TEST(LotStatuses, ManyChangesAreToldInFiveLinesAndASum) {
  AppServer s(stock_pages);
  Browser b = browser(s);
  b.get("/");
  auto c = db::connect();
  for (int i = 1; i <= 7; ++i) {
    std::string id = "M" + std::to_string(i);
    c->execute("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES (?, 'P', 1, 'Available')", {Value(id)});
    c->execute("INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES ('ORD-0001', 'P', ?, 1)", {Value(id)});
  }
  c->commit();
  send(b, "/orders/ORD-0001/lines", {{"qty", "1"}});
  auto told = flashes(b);
  ASSERT_EQ(told.size(), 6u) << told.dump();
  EXPECT_EQ(told[0][0], "ok");
  EXPECT_EQ(told[5], flash("ok", "2 more lots changed status by themselves."));
}

TEST(LotStatuses, ALimitedSalesPersonIsToldOnlyOfTheLotsTheyHold) {
  kr::testing::DataDir data;
  kr::upgrade::init_db()->close();
  auto made = app::make_site();
  web::App& app = *made;
  {
    auto c = db::connect();
    c->execute("INSERT INTO products (sku, product_name) VALUES ('P', 'Product P')");
    c->execute("INSERT INTO orders (order_id, order_date) VALUES ('ORD-0001', '2026-02-01')");
    for (int i = 1; i <= 7; ++i) {
      std::string id = "M" + std::to_string(i);
      c->execute("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES (?, 'P', 1, 'Available')", {Value(id)});
      c->execute("INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES ('ORD-0001', 'P', ?, 1)",
                 {Value(id)});
    }
    c->commit();
  }
  struct Case {
    const char* held;  // the lots the sales person holds
    std::vector<std::string> told;
  } cases[] = {
      {"", {}},
      {"M2 M6", {"M2 is now Sold Out (the last vial went).", "M6 is now Sold Out (the last vial went)."}},
  };
  for (const auto& c : cases) {
    auto conn = db::connect();
    conn->execute("UPDATE lots SET status = 'Available', holder = NULL");
    for (const auto& id : text::split(c.held, " ")) {
      if (!id.empty()) conn->execute("UPDATE lots SET holder = 3 WHERE lot_id = ?", {Value(id)});
    }
    conn->commit();
    web::Request req(app, "POST", "/my/sale");
    site::set_user(req, std::make_shared<access::User>(std::nullopt, std::string("sam"), "Sam", "sales", false, false,
                                                       true, Value(3)));
    ASSERT_TRUE(site::auto_lot_statuses(req));
    std::vector<std::string> told;
    for (const auto& f : web::get_flashed_messages(req)) told.push_back(f.str());
    EXPECT_EQ(told, c.told) << c.held;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM lots WHERE status = 'Sold Out'").as_int(), 7) << c.held;
  }
}

}  // namespace activity_test
}  // namespace kr::integration
