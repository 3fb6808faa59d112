// kestrum-dev ezformz over a data folder as the check and the page use it:
// orders brought in one by one with the tally and rows printed, a second
// writer holding the lock meanwhile, retries, the owner's choices, saved
// matches and the counts.
#include <gtest/gtest.h>

#include <thread>

#include "core/json.h"
#include "db/db.h"
#include "orders_db.h"

namespace {

namespace ez = kr::ezformz;
using kr::Value;
using Json = nlohmann::ordered_json;

// Orders here are brought in by a separate kestrum-dev process, while the tests check the same
// database through their own connection.
class EzDevIntake : public kr::testing::EzOrders {
 protected:
  void SetUp() override {
    // The base comes first: it sets up the database that the rows below go into.
    EzOrders::SetUp();
    add("products", {{"sku", "ALPHA"}, {"product_name", "Alpha"}});
    add("lots", {{"lot_id", "L1"}, {"sku", "ALPHA"}, {"vials_received", 50}, {"status", "Released"}});
    add("ezformz_forms", {{"form_id", "F1"}, {"title", "Spring"}, {"kind", "shelf"}});
    // Option 11 is known from its form but not yet matched to a product, so an order for it has to
    // wait until a test adds the match.
    add("ezformz_option_map", {{"option_id", "11"}, {"form_id", "F1"}, {"label_seen", "Alpha"}});
    conn->commit();
  }
  Json dev(const std::string& args, int status = 0) {
    // The other process sees only committed rows, and an open write here would keep it waiting for
    // the lock.
    conn->commit();
    // The verb first, then the data folder, then the rest.
    const size_t blank = args.find(' ');
    const std::string verb = args.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : args.substr(blank);
    // Error output is joined to the normal output, so a failing verb's message ends up in r.out.
    auto r =
        kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev ezformz " + verb + " " + dir() + rest + " 2>&1");
    EXPECT_EQ(r.status, status) << args << "\n" << r.out;
    // Output that isn't JSON comes back as a JSON string, so a test can still compare or print it.
    auto j = kr::json::parse(r.out);
    return j ? *j : Json(r.out);
  }
  std::string dir() { return "'" + conn->path().parent_path().string() + "'"; }
  std::string file(const Json& o) {
    // Numbered names, since one command can take several orders and a reused name would overwrite
    // an earlier file.
    const auto path = data.path() / ("order-" + std::to_string(++files_made) + ".json");
    kr::testing::write_file(path, kr::json::dumps(o));
    return "'" + path.string() + "'";
  }
  int files_made = 0;
};

TEST_F(EzDevIntake, OneBringsOrdersInOnceAndReportsEachOutcome) {
  const Json paid = order("5", R"({"paid_at": "2024-05-01T12:30:00Z"})");
  const std::string files = file(paid) + " " + file(order("6", R"({"status": "cancelled"})")) + " " +
                            file(order("7", R"({"status": "on_hold"})")) + " " +
                            file(Json::parse(R"({"status": "x"})"));
  const Json unmatched = dev("one " + files);
  EXPECT_EQ(unmatched["tally"]["waiting"], Json::parse(R"(["5", "7"])")) << unmatched.dump();
  EXPECT_EQ(unmatched["tally"]["skipped"], Json::parse(R"(["6"])"));
  EXPECT_EQ(unmatched["errors"].size(), 1u) << "the order without an id is rolled back with its error";

  // Saves the match order 5 was waiting for; bringing in the same order again now imports it.
  add("jotform_product_map", {{"name_key", "ez-option:11"}, {"sku", "ALPHA"}, {"kit", 0}});
  const Json in = dev("one " + file(paid));
  ASSERT_EQ(in["tally"]["imported"].size(), 1u) << in.dump();
  EXPECT_EQ(in["rows"][0]["state"], "imported");
  EXPECT_EQ(in["rows"][0]["history"], 0);
  EXPECT_FALSE(in["rows"][0]["paid_seen"].is_null());
  // The same order a third time must add neither an order nor a submission, which the two counts
  // below confirm.
  const Json again = dev("one " + file(paid));
  EXPECT_TRUE(again["tally"]["imported"].empty());
  EXPECT_EQ(one("SELECT COUNT(*) FROM orders").as_int(), 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM jotform_submissions").as_int(), 1);
  // Order 7 alone still waits: 5 came in, and the skipped 6 isn't counted.
  EXPECT_EQ(dev("counts"), Json::parse(R"({"waiting": 1, "flagged": 0, "push_errors": 0})"));
}

TEST_F(EzDevIntake, TheStepWaitsForAnotherWriterAndNumbersDistinctly) {
  add("jotform_product_map", {{"name_key", "ez-option:11"}, {"sku", "ALPHA"}, {"kit", 0}});
  conn->commit();
  const std::string f = file(order("8"));
  auto other = kr::db::connect(conn->path());
  // The lock is taken before order 9 is brought in and held until the commit, so the other process
  // can't write in between.
  kr::db::_write_lock(*other);
  const ez::Forms forms = ez::_forms_here(*other);
  ez::Tally t;
  ez::_one(*other, order("9"), &forms, t);
  // ASSERT may leave the test here because the thread hasn't started yet; leaving with a thread
  // not joined would end the whole program.
  ASSERT_EQ(t.imported.size(), 1u);
  // The step starts while this connection holds the write lock, waits for
  // it, and numbers its order after this one's.
  kr::testing::RunResult r;
  // run() returns only when the process has ended, and that process waits for this connection. The
  // commit therefore has to come from another thread than the run.
  std::thread step([&] {
    r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev ezformz one " + dir() + " " + f + " 2>&1");
  });
  // Gives the process time to reach the lock. Should it be slower, the checks still hold, but the
  // wait isn't exercised.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  other->commit();
  // r is written by the thread, so it may be read only after the join.
  step.join();
  ASSERT_EQ(r.status, 0) << r.out;
  const Json got = *kr::json::parse(r.out);
  ASSERT_EQ(got["tally"]["imported"].size(), 1u) << got.dump();
  // Had the step chosen its number before the commit, it could have picked the one given to order
  // 9.
  EXPECT_EQ(one("SELECT COUNT(DISTINCT order_id) FROM orders").as_int(), 2);
}

TEST_F(EzDevIntake, ChoicesMatchesAndRetriesThroughTheVerbs) {
  dev("try " + file(order("5")));
  EXPECT_EQ(dev("problems 5"), Json::parse(R"([["ez-option:11", "Alpha", "not matched to a product here yet"]])"));
  // An order id that isn't kept gives null and exit status 0.
  EXPECT_TRUE(dev("retry 404").is_null());
  // Chooses ALPHA as a single vial for the option, which brings the order in; --always also saves
  // the choice as a match, listed next with kit 0.
  const Json r = dev("resolve 5 ez-option:11=ALPHA:vial --always");
  EXPECT_EQ(r["state"], "imported") << r.dump();
  const Json m = dev("matches");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["kit"], 0);
  // The title comes by way of the option map: option 11 belongs to form F1, which is titled
  // Spring.
  EXPECT_EQ(m[0]["form"], "Spring");
  dev("forget-match ez-option:11");
  EXPECT_TRUE(dev("matches").empty());
  EXPECT_EQ(dev("skip 5"), Json(false)) << "it came in";
  // The one order has come in, so nothing is left to try again.
  EXPECT_EQ(dev("retry-waiting"), Json::array());
}

}  // namespace
