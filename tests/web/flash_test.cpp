// Messages too many for the session cookie wait on the server and are all
// shown once.
#include <gtest/gtest.h>

#include "support/server.h"
#include "web/app.h"

namespace kr::web {
namespace {

TEST(Flashes, TooManyForTheCookieWaitOnTheServerAndComeOnce) {
  kr::testing::AppServer s([](App& app) {
    app.route("/many", "many", {"GET"}, [](Request& r) {
      // One refusal per file of a big multi-file upload.
      for (int i = 0; i < 60; ++i)
        flash(r, "File " + std::to_string(i) + " was refused: " + std::string(80, 'x'), "error");
      return Response::redirect("/shown");
    });
    app.route("/shown", "shown", {"GET"}, [](Request& r) { return Response::json(Value(get_flashed_messages(r))); });
  });
  kr::testing::Browser b(s);
  auto r = b.get("/many");
  ASSERT_EQ(r->status, 302);
  EXPECT_LT(b.cookie().size(), 4000u);
  auto shown = b.get("/shown");
  int count = 0;
  for (size_t at = shown->body.find("was refused"); at != std::string::npos;
       at = shown->body.find("was refused", at + 1))
    ++count;
  EXPECT_EQ(count, 60);
  EXPECT_LT(shown->body.find("File 0 was"), shown->body.find("File 59 was"));
  EXPECT_EQ(b.get("/shown")->body, "[]\n");
}

}  // namespace
}  // namespace kr::web
