// Saves that meet another save's lock, through the real server: they wait
// for it and go through, instead of failing with "database is locked".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "as_person.h"
#include "core/log.h"
#include "db/waits.h"

namespace kr::integration {
namespace concurrent_saves_test {

using web::Request;
using web::Response;

// A save that writes nothing itself, and a lot the sold-out rule will
// change after it.
void one_lot(web::App& app) {
  flashes_page(app);
  app.route("/orders/<order_id>/save", "order_save", {"POST"}, [](Request&) { return Response::redirect("/"); });
  lot_all_sold();
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ConcurrentSaves, TheLotStatusCheckAfterASaveWaitsForAnotherSavesLock) {
  AppServer s(one_lot);
  const auto log_file = s.data().path() / "test.log";
  log::setup(log_file, false);
  Browser b = browser(s);

  // Another save holds the write lock, with a change of its own not yet
  // committed, until the request is seen waiting for it.
  auto other = db::connect();
  db::_write_lock(*other);
  other->execute("INSERT INTO products (sku, product_name) VALUES ('Q', 'Product Q')");
  const uint64_t waits = db::lock_waits().waits;
  std::atomic<bool> answered{false};
  int status = 0;
  std::thread save([&] {
    auto r = send(b, "/orders/ORD-0001/save");
    status = r ? r->status : -1;
    answered = true;
  });
  while (!answered && db::lock_waits().waits == waits) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  other->commit();
  save.join();
  log::shutdown();

  EXPECT_EQ(status, 302);
  EXPECT_GT(db::lock_waits().waits, waits) << "the save waited for the other's lock";
  EXPECT_EQ(scalar("SELECT status FROM lots WHERE lot_id = 'L1'").str(), "Sold Out");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM products WHERE sku = 'Q'"), Value(1));
  const std::string logged = file_text(log_file);
  EXPECT_EQ(logged.find("database is locked"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("automatic lot status"), std::string::npos) << logged;
  // The person is told, as after any save.
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", "L1 is now Sold Out (the last vial went).")}));
}

}  // namespace concurrent_saves_test
}  // namespace kr::integration
