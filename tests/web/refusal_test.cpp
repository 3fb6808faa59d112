// A save the database refuses: the framework's own wording when the
// application gives none, the application's answer when it does, and where
// the browser is sent back to.
#include <gtest/gtest.h>

#include "core/text.h"
#include "db/connection.h"
#include "support/testing.h"
#include "web/app.h"

namespace kr::web {
namespace {

// A bare framework App with one page that fails as the database would.
struct Refusing {
  // Declared before app because members are built in this order and destroyed in reverse, so the
  // data folder is ready before the App and outlives it.
  kr::testing::DataDir data;
  App app{[] {
    AppOptions o;
    o.testing = true;
    return o;
  }()};
  Refusing() {
    app.route("/refuse", "refuse", {"GET"},
              [](Request& r) -> Response { throw db::IntegrityError(r.args.value("why"), 19); });
    app.route("/start", "start", {"GET"}, [](Request&) { return Response::text("start"); });
  }
  // The page's answer and the one message it flashed.
  std::pair<Response, std::string> refuse(const std::string& why, const std::string& referer = "") {
    // The text goes into the address as it is, so a caller whose message holds spaces or other
    // special characters must quote it first.
    Request req(app, "GET", "/refuse?why=" + why);
    // No listener fills these in. The host is also what the Referer is compared with when the way
    // back is chosen.
    req.host = req.remote_addr = "127.0.0.1";
    if (!referer.empty()) req.headers.emplace("Referer", referer);
    Response resp = app.handle(req);
    List shown = get_flashed_messages(req);
    // With no message or several, the count is returned in place of the text, so a failed
    // comparison shows how many there were.
    return {std::move(resp), shown.size() == 1 ? shown[0].str() : "(" + std::to_string(shown.size()) + " messages)"};
  }
};

TEST(Refusal, WithoutTheApplicationsWordsTheFrameworksOwn) {
  Refusing r;
  struct {
    std::string err, shown;
  } cases[] = {
      {"NOT NULL constraint failed: orders.customer_id", "Not saved: Customer id is required."},
      {"FOREIGN KEY constraint failed", "Not saved: it refers to a record that doesn't exist."},
      {"CHECK constraint failed: status", "Not saved: Status isn't one of the allowed choices."},
      {"UNIQUE constraint failed: things.id", "Not saved: that ID is already in use."},
      {"SALES_LOCKED: nope", "Not saved: SALES_LOCKED: nope"},
      {"some trigger said no", "Not saved: some trigger said no"},
  };
  // Known constraint errors become sentences, with the column name turned into words:
  // "orders.customer_id" gives "Customer id". Text that fits no known pattern is shown unchanged
  // after "Not saved: ".
  for (const auto& c : cases) {
    auto [resp, shown] = r.refuse(text::url_quote_plus(c.err));
    EXPECT_EQ(resp.status, 302) << c.err;
    EXPECT_EQ(shown, c.shown) << c.err;
  }
}

TEST(Refusal, TheApplicationsHookAnswersWithItsSentence) {
  Refusing r;
  std::string heard;
  // The hook's sentence replaces the whole message, including the "Not saved: " in front. It
  // receives the database's text unchanged.
  r.app.explain_refusal = [&heard](Request& req, const std::string& err) {
    heard = req.path + " " + err;
    return "Refused in our words.";
  };
  auto [resp, shown] = r.refuse("BOOKS_CLOSED");
  EXPECT_EQ(shown, "Refused in our words.");
  EXPECT_EQ(heard, "/refuse BOOKS_CLOSED");
}

TEST(Refusal, GoesBackToTheFormsPageElseTheHomeEndpoint) {
  Refusing r;
  // An own-host Referer is reduced to its path and query. A missing or foreign one falls back to
  // the home endpoint.
  EXPECT_EQ(r.refuse("x", "http://127.0.0.1/orders/7?x=1").first.header("Location"), "/orders/7?x=1");
  EXPECT_EQ(r.refuse("x").first.header("Location"), "/");
  EXPECT_EQ(r.refuse("x", "http://evil.example/x").first.header("Location"), "/");
  r.app.home_endpoint = "start";
  EXPECT_EQ(r.refuse("x").first.header("Location"), "/start");
  // An endpoint name without a route must not break the refusal itself, so the way back becomes
  // "/".
  r.app.home_endpoint = "no_such_page";
  EXPECT_EQ(r.refuse("x").first.header("Location"), "/");
}

}  // namespace
}  // namespace kr::web
