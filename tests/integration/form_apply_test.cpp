// Applying a form export on the running server: what comes in with its
// summary and snapshot, once ever also when two applies or another writer
// meet it, a failure part-way that leaves nothing behind, held-back
// submissions answered with the preview, screenshots left out, a second
// session's upload taking over, and the movement log after the commit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "as_person.h"
#include "backups/backups.h"
#include "core/crypto.h"
#include "core/log.h"
#include "exchange/jotform/zips.h"
#include "files/files.h"
#include "pages/data/routes.h"
#include "support/testing.h"

namespace kr::integration {
namespace form_apply_test {

namespace fs = std::filesystem;
namespace t = kr::testing;
using FJson = nlohmann::ordered_json;

// A form's folder in the zip is its title followed by its id. The id turns up again in the log
// line of the failure test.
const std::string SPRING = "Spring_Buy_123456789012345";
// The eight bytes that begin every PNG, then filler. The signature is what lets it pass as a
// picture; the file without it, further down, is left out.
const std::string PNG = "\x89PNG\r\n\x1a\n" + std::string(40, 'p');
const std::string HEADER =
    "Submission ID,Submission Date,Product List,E-mail,First Name,Upload proof of payment,Payment Type,Invoice ID\n";

std::string row(const std::string& sid, const std::string& date, const std::string& email,
                const std::string& proof = "", const std::string& product = "Tiger-10") {
  // The product text has a comma inside, so it must be quoted or the later columns would shift.
  return sid + "," + date + ",\"" + product + " (Amount: 10, Quantity: 1)\"," + email + "," +
         email.substr(0, email.find('@')) + "," + (proof.empty() ? "" : "https://jf/uploads/" + proof) +
         ",Zelle,#0000" + sid + "\n";
}

// The replacement form comes first in the zip; its request names the
// invoice of an order of the same export.
std::string export_zip(const std::string& rows, const std::vector<t::Member>& uploads = {}) {
  // The request is met before the order it belongs to, so an import that went strictly by the
  // order of the files couldn't match them.
  std::vector<t::Member> members{{"Replacements_123456789013/r.csv",
                                  "Submission ID,Submission Date,To be replaced,Order Number,E-mail\n"
                                  "31,2026-01-09,2 vials,INV-000011,ann@x.com\n"},
                                 {SPRING + "/Spring.csv", HEADER + rows}};
  for (const auto& u : uploads) members.push_back(u);
  const fs::path p = t::own_temp() / "export.zip";
  t::write_zip(p, members);
  return t::read_file(p);
}

// The fields of one pick share a number: the product name from the form, the sku it stands for,
// and whether it is a kit. Further picks use _1, _2 and so on.
const httplib::Params PICK{{"key_0", "tiger-10"}, {"map_0", "TIG-10"}, {"kit_0", "0"}};

// `p` with the fields of `more` in place of its own of the same names.
httplib::Params with(httplib::Params p, const httplib::Params& more) {
  // Params can hold a name several times, so adding alone would send both values. All the old ones
  // go before anything is added, which also keeps a name repeated in `more` whole.
  for (const auto& kv : more) p.erase(kv.first);
  for (const auto& kv : more) p.emplace(kv);
  return p;
}

// The extra fields are laid over the usual pick last, so a test can replace part of it, as with
// kit_0.
httplib::Result apply(Browser& b, const httplib::Params& more = {}) {
  return send(b, "/data/jotform", with(with(PICK, {{"apply", "1"}}), more));
}

// The uploaded export waits here between the upload and the apply. The tests look at it to tell
// whether an export is still open.
fs::path pending(AppServer& s) { return s.app().data_dir() / "pending_jotform.zip"; }
int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table).as_int(); }
size_t snapshots() { return backups::snapshot_files().size(); }

FJson redirected_with(AppServer& s, Browser& b, const httplib::Result& r) {
  EXPECT_TRUE(r);
  // Returns an empty value after a failed request, so the caller's comparison fails and nothing is
  // read from a missing answer.
  if (!r) return {};
  EXPECT_EQ(r->status, 302) << r->body;
  EXPECT_EQ(r->get_header_value("Location"), "/data/jotform");
  return flashed(s, b);
}

class FormApply : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every pick in these tests maps to this product, so it has to exist before an apply.
    run("INSERT INTO products (sku, product_name, product_type) VALUES ('TIG-10', 'Tiger 10', 'Vial')");
  }
  // The hooks outlive a test, and they refer to its local variables. Clearing them keeps the next
  // test from calling into variables that are gone.
  void TearDown() override { pages::routes_data::set_import_seams_for_tests({}); }
  AppServer s{every_page};
};

TEST_F(FormApply, AnApplyBringsTheExportInOnceWithItsSummary) {
  const int64_t olive = make_user("olive", "owner");
  Browser b = browser(s, olive);
  const std::string zip =
      export_zip(row("11", "2026-01-04", "ann@x.com", "pay.png") + row("12", "2026-01-03", "bo@x.com"),
                 {{SPRING + "/uploads_11/pay.png", PNG}});
  const size_t before = snapshots();
  ASSERT_EQ(post_files(b, "/data/jotform", {}, "export", {{"export.zip", zip}})->status, 200);
  ASSERT_EQ(send(b, "/data/jotform", with(PICK, {{"save", "1"}}))->status, 200);
  EXPECT_EQ(snapshots(), before) << "uploads and saves take none";

  EXPECT_EQ(redirected_with(s, b, apply(b)),
            FJson::array({flash("ok",
                                "Brought in: 2 past orders, 2 new customers, 1 payment screenshot, 1 replacement "
                                "request noted on their orders.")}));
  const auto snaps = backups::snapshot_files();
  ASSERT_EQ(snaps.size(), before + 1);
  EXPECT_EQ(backups::reason(snaps.front().path), "before the JotForm import");
  EXPECT_EQ(scalar("SELECT group_concat(j.submission_id || '>' || o.order_id, ' ') FROM jotform_submissions j "
                   "JOIN orders o USING (order_id) WHERE j.kind = 'order'")
                .str(),
            "12>ORD-0001 11>ORD-0002")
      << "by date within the form";
  // The request names INV-000011, the invoice of submission 11, and so its note belongs on
  // ORD-0002.
  EXPECT_NE(scalar("SELECT notes FROM orders WHERE order_id = 'ORD-0002'").str().find("Replacement requested"),
            std::string::npos);
  EXPECT_EQ(count("customers"), 2);
  // Two orders and the replacement request. All three are remembered, which is how a second apply
  // knows them.
  EXPECT_EQ(count("jotform_submissions"), 3);
  EXPECT_EQ(scalar("SELECT uploaded_by FROM payment_proofs").str(), "olive");
  EXPECT_TRUE(fs::exists(files::roots()->proof / scalar("SELECT stored_name FROM payment_proofs").str()));
  EXPECT_FALSE(fs::exists(pending(s)));
  auto page = b.get("/data/jotform");
  EXPECT_NE(page->body.find("name=\"export\""), std::string::npos) << "back at the upload stage";

  // The same export again: nothing twice.
  ASSERT_EQ(post_files(b, "/data/jotform", {}, "export", {{"export.zip", zip}})->status, 200);
  // An apply that brings in nothing is still answered normally, but its flash is a warning.
  EXPECT_EQ(redirected_with(s, b, apply(b)), FJson::array({flash("warn", "Brought in: 0 past orders.")}));
  EXPECT_EQ(count("orders"), 2);
  EXPECT_EQ(count("payment_proofs"), 1);
  EXPECT_EQ(snapshots(), before + 2) << "one for each apply";
}

// The first apply is stopped inside the import while a second apply and an unrelated writer start.
// Once it is let go, each of the others must see the finished import.
TEST_F(FormApply, TwoAppliesAtOnceAndAnotherWriterWaitForTheLockAndNothingComesInTwice) {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, go = false;
  pages::routes_data::set_import_seams_for_tests({[&] {
                                                    std::unique_lock lock(m);
                                                    // The hook runs for the second apply too. Without
                                                    // this return that one would set the flag again and
                                                    // wait for its own signal.
                                                    if (inside) return;  // the later apply goes straight on
                                                    inside = true;
                                                    cv.notify_all();
                                                    // Waiting gives up the mutex, which lets the test
                                                    // thread see `inside` and later set `go`. The time
                                                    // limit keeps a failed test from hanging.
                                                    cv.wait_for(lock, std::chrono::seconds(20), [&] { return go; });
                                                  },
                                                  {}});
  Browser first = browser(s);
  ASSERT_EQ(post_files(first, "/data/jotform", {}, "export",
                       {{"export.zip",
                         export_zip(row("11", "2026-01-04", "ann@x.com") + row("12", "2026-01-03", "bo@x.com"))}})
                ->status,
            200);
  Browser second(s);
  // The same session over a second connection, like two tabs of one browser, so the two requests
  // can be under way together.
  second.set_cookie(first.cookie());
  std::optional<httplib::Result> a, b2;
  std::thread one([&] { a.emplace(apply(first)); });
  {
    std::unique_lock lock(m);
    // The other two threads start only after the first apply is known to be inside the import;
    // otherwise one of them might get in first.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside; }));
  }
  std::thread two([&] { b2.emplace(apply(second)); });
  std::atomic<bool> wrote{false};
  std::string writers_order;
  std::thread writer([&] {
    auto c = db::connect();
    // The lock is taken before the next number is read. Read earlier, the number could be one that
    // the import is about to use.
    db::_write_lock(*c);
    writers_order = db::next_id(*c, "orders", "order_id", "ORD-", 4);
    db::insert(*c, "orders", Map{{"order_id", Value(writers_order)}, {"order_date", Value("2026-02-01")}});
    c->commit();
    wrote = true;
  });
  // Gives the writer ample time to finish if nothing held it back, so that `wrote` still being
  // false means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(wrote) << "the writer waits for the import's lock";
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  one.join();
  two.join();
  writer.join();
  // The answers are read only after all three threads have joined, so nothing is still writing to
  // them.
  EXPECT_EQ(redirected_with(s, first, *a),
            FJson::array({flash("ok",
                                "Brought in: 2 past orders, 2 new customers, 1 replacement request noted on their "
                                "orders.")}));
  EXPECT_EQ(redirected_with(s, second, *b2), FJson::array({flash("warn", "Brought in: 0 past orders.")}));
  // The import used 0001 and 0002. The second apply adds no order, so the writer gets 0003 whether
  // it runs before or after it.
  EXPECT_EQ(writers_order, "ORD-0003");
  EXPECT_EQ(count("orders"), 3);
  EXPECT_EQ(count("jotform_submissions"), 3);
}

TEST_F(FormApply, AFailurePartWayLeavesNothingButThePicksAndTheExport) {
  // A proof filed before holds the very name the run's first screenshot gets.
  const std::string shared = "ORD-0002/" + crypto::sha256_hex(PNG).substr(0, 12) + "-pay.png";
  run("INSERT INTO orders (order_id, order_date) VALUES ('ORD-0001', '2025-12-01')");
  run("INSERT INTO payment_proofs (order_id, stored_name, filename) VALUES ('ORD-0001', '" + shared + "', 'p.png')");
  fs::create_directories(files::roots()->proof / "ORD-0002");
  t::write_file(files::roots()->proof / shared, PNG);
  const fs::path log_file = t::own_temp() / "kestrum.log";
  // The log goes to a file of its own. It is shut down before the file is read, so that all its
  // lines are written out.
  log::setup(log_file, false);

  Browser b = browser(s);
  // Submission 12 has a day that doesn't exist, 30 February, and sorts last by date. The other two
  // are therefore already in, with their screenshots filed, when the import fails.
  const std::string zip =
      export_zip(row("11", "2026-01-04", "ann@x.com", "pay.png") + row("13", "2026-01-04", "cy@x.com", "own.png") +
                     row("12", "2026-02-30", "bo@x.com"),
                 {{SPRING + "/uploads_11/pay.png", PNG}, {SPRING + "/uploads_13/own.png", PNG + "x"}});
  ASSERT_EQ(post_files(b, "/data/jotform", {}, "export", {{"export.zip", zip}})->status, 200);
  // The pick is changed to a kit here, so that the check at the end can tell the newly posted pick
  // from the usual one.
  const FJson said = redirected_with(s, b, apply(b, {{"kit_0", "1"}}));
  log::shutdown();
  ASSERT_EQ(said.size(), 1u) << said.dump();
  EXPECT_EQ(said[0][0], "error");
  const std::string message = said[0][1];
  // rfind with position 0 can match only at the very start, so this checks how the message begins.
  EXPECT_EQ(message.rfind("The import stopped part-way, so nothing was brought in (", 0), 0u) << message;
  EXPECT_NE(message.find("2026-02-30"), std::string::npos) << message;
  const std::string tail = "). Your data is as it was.";
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
  EXPECT_EQ(count("orders"), 1);
  EXPECT_EQ(count("customers") + count("payments") + count("jotform_submissions"), 0);
  EXPECT_EQ(count("payment_proofs"), 1);
  // Undoing the run must remove only the files it created itself. This one was there before under
  // the same name and belongs to another order's proof.
  EXPECT_TRUE(fs::exists(files::roots()->proof / shared)) << "the earlier proof's file stays";
  EXPECT_FALSE(fs::exists(files::roots()->proof / "ORD-0003")) << "the run's own screenshot is gone";
  EXPECT_TRUE(fs::exists(pending(s)));
  // The picks are kept apart from what the failed import undoes, so the user needn't choose the
  // products again.
  EXPECT_EQ(scalar("SELECT kit FROM jotform_product_map WHERE name_key = 'tiger-10'").as_int(), 1)
      << "the picks posted with it stay saved";
  const std::string logged = t::read_file(log_file);
  EXPECT_NE(logged.find("form import failed at submission 12 of form 123456789012345"), std::string::npos) << logged;
  EXPECT_NE(logged.find("BadValue"), std::string::npos) << logged;
}

TEST_F(FormApply, HeldBackSubmissionsAnswerWithThePreviewUntilTheirCauseIsGone) {
  Browser b = browser(s);
  // Only the first product has a pick at the start. Rho and Zeta are unknown, so their submissions
  // are held back until each gets its own.
  const std::string zip =
      export_zip(row("11", "2026-01-04", "ann@x.com", "pay.png") + row("14", "2026-01-05", "di@x.com", "", "Rho") +
                     row("15", "2026-01-06", "ed@x.com", "", "Zeta"),
                 {{SPRING + "/uploads_11/pay.png", PNG}});
  ASSERT_EQ(post_files(b, "/data/jotform", {}, "export", {{"export.zip", zip}})->status, 200);
  // The steps build on each other, and a pick once posted is remembered. The orders go from 1 to 2
  // as Rho gets its product; Zeta is answered after the loop.
  const struct {
    httplib::Params picks;
    const char* look;
    int64_t orders;
  } steps[] = {
      {{}, "2 submissions still need a look; they&#39;re listed below.", 1},
      {{{"key_1", "rho"}, {"map_1", "TIG-10"}}, "1 submission still needs a look; it&#39;s listed below.", 2},
  };
  for (const auto& step : steps) {
    auto r = apply(b, step.picks);
    ASSERT_EQ(r->status, 200) << "the preview itself";
    // The page is HTML, so the apostrophe is looked for in its escaped form.
    EXPECT_NE(r->body.find(step.look), std::string::npos) << step.look;
    // One order in each step: those brought in earlier are not counted again.
    EXPECT_NE(r->body.find("Brought in: 1 past order"), std::string::npos);
    EXPECT_NE(r->body.find("choose a product for Zeta"), std::string::npos) << "the held one, with its reason";
    EXPECT_TRUE(fs::exists(pending(s)));
    EXPECT_EQ(count("orders"), step.orders);
  }
  EXPECT_EQ(redirected_with(s, b, apply(b, {{"key_2", "zeta"}, {"map_2", "TIG-10"}})),
            FJson::array({flash("ok", "Brought in: 1 past order, 1 new customer.")}))
      << "the last one alone";
  EXPECT_EQ(count("orders"), 3);
  // The export is put away only when nothing in it is held back any more.
  EXPECT_FALSE(fs::exists(pending(s)));
  EXPECT_EQ(scalar("SELECT uploaded_by FROM payment_proofs").str(), "JotForm import") << "sign-in off: no account";
}

TEST_F(FormApply, ScreenshotsOfTheWrongKindAndTooLargeEachHaveTheirFlash) {
  Browser b = browser(s);
  // Two files in one answer are separated by a bar. row() puts the address before the first only,
  // so the second is written out in full. The large file is one byte over the limit.
  const std::string zip = export_zip(row("11", "2026-01-04", "ann@x.com", "fake.png | https://jf/uploads/huge.png"),
                                     {{SPRING + "/uploads_11/fake.png", "not a png at all"},
                                      {SPRING + "/uploads_11/huge.png", std::string(files::MAX_BYTES + 1, '\0')}});
  ASSERT_EQ(post_files(b, "/data/jotform", {}, "export", {{"export.zip", zip}})->status, 200);
  EXPECT_EQ(redirected_with(s, b, apply(b)),
            (FJson::array({flash("ok",
                                 "Brought in: 1 past order, 1 new customer, 1 replacement request noted on their "
                                 "orders."),
                           flash("warn",
                                 "1 uploaded file weren't screenshots, photos or PDFs (an iPhone HEIC photo, say), so "
                                 "they were left out."),
                           flash("warn", "1 uploaded file over 25 MB was left out.")})));
  // The payment is recorded even though neither of its screenshots could be kept.
  EXPECT_EQ(count("payments"), 1);
  EXPECT_EQ(count("payment_proofs"), 0);
}

TEST_F(FormApply, AnUploadFromAnotherSessionTakesOverAndTheFirstApplyIsRefused) {
  Browser first = browser(s), second = browser(s);
  const std::string zip = export_zip(row("11", "2026-01-04", "ann@x.com"));
  ASSERT_EQ(post_files(first, "/data/jotform", {}, "export", {{"mine.zip", zip}})->status, 200);
  // There is one pending export for the whole program, not one per session, so this upload
  // replaces the first.
  ASSERT_EQ(post_files(second, "/data/jotform", {}, "export", {{"theirs.zip", zip}})->status, 200);
  const size_t before = snapshots();
  EXPECT_EQ(redirected_with(s, first, apply(first, {{"kit_0", "1"}})),
            FJson::array({flash("error",
                                "Someone else has uploaded an export since you looked at this one, so nothing was "
                                "imported. Upload yours again.")}));
  EXPECT_EQ(count("orders"), 0);
  // The refusal comes before the snapshot is taken, so a refused apply doesn't leave one behind.
  EXPECT_EQ(snapshots(), before);
  // The import was refused, yet the product pick posted with it was saved, kit setting included.
  EXPECT_EQ(scalar("SELECT sku || '/' || kit FROM jotform_product_map WHERE name_key = 'tiger-10'").str(), "TIG-10/1");
  EXPECT_TRUE(fs::exists(pending(s)));
  // What is waiting belongs to the second session, so its apply goes through.
  EXPECT_EQ(redirected_with(s, second, apply(second))[0][0], "ok");
}

// One shelf form: an order still to pack and one cancelled there.
const char* EZ_EXPORT = R"({"user": {"timezone": "UTC"},
  "forms": [{"id": "f1", "title": "Shelf"}],
  "products": [{"id": "p1", "form_id": "f1", "name": "Tiger"}],
  "product_options": [{"id": 12, "product_id": "p1", "label": "Single", "price": "10"}],
  "orders": [
    {"id": 5001, "form_id": "f1", "created_at": "2026-02-20T10:00:00Z", "status": "pending", "customer_name": "Ann Lee",
     "customer_email": "ann@x.com", "total": 20,
     "order_items": {"items": [{"productName": "Tiger", "optionLabel": "Single", "quantity": 2, "price": "10", "option_id": 12}]}},
    {"id": 5002, "form_id": "f1", "created_at": "2026-02-21T10:00:00Z", "status": "cancelled", "customer_name": "Bo",
     "order_items": {"items": [{"productName": "Tiger", "optionLabel": "Single", "quantity": 1, "price": "10", "option_id": 12}]}}
  ]})";

TEST_F(FormApply, TheMovementLogFollowsTheOrdersMadeAndAFailedRebuildLeavesTheImportStanding) {
  // The order still to pack needs stock to draw on: 20 vials in one lot, of which it takes 2.
  run("INSERT INTO lots (lot_id, sku, vials_received, status, date_received) "
      "VALUES ('L1', 'TIG-10', 20, 'Available', '2026-01-01')");
  // Here a product is known by the id of its option, 12 in the export, and not by its name. PICK
  // wouldn't fit, so the fields are written out.
  const httplib::Params ez_pick{{"key_0", "ez-option:12"}, {"map_0", "TIG-10"}, {"kit_0", "0"}, {"apply", "1"}};
  // Sign-in off: the proofs and payments name no account.
  Browser b = browser(s);
  ASSERT_EQ(post_files(b, "/data/jotform", {}, "export", {{"shop.json", EZ_EXPORT}})->status, 200);
  EXPECT_EQ(redirected_with(s, b, send(b, "/data/jotform", ez_pick)),
            FJson::array({flash("ok",
                                "Brought in: 1 order still to pack (Pending in Orders, with stock taken from your "
                                "lots), 1 cancelled on EZFormz left out, 1 new customer.")}));
  EXPECT_EQ(scalar("SELECT lot_id || ' ' || qty_signed FROM movements WHERE reference = 'ORD-0001'").str(), "L1 -2");

  // The rebuild failing: logged, and the import stands with its summary.
  run("DELETE FROM jotform_submissions");
  // With the submissions forgotten, the same export comes in as new and makes ORD-0002. The
  // emptied movement log shows whether a rebuild took place.
  run("DELETE FROM movements");
  std::vector<std::string> asked;
  // The hook notes which orders the rebuild was asked for and then throws in its place. By that
  // time the orders are committed, so the failure can't undo them.
  pages::routes_data::set_import_seams_for_tests({{}, [&](db::Connection&, const forms::Counts& got) {
                                                    asked = got.made;
                                                    throw Error("no room left");
                                                  }});
  const fs::path log_file = t::own_temp() / "kestrum.log";
  log::setup(log_file, false);
  ASSERT_EQ(post_files(b, "/data/jotform", {}, "export", {{"shop.json", EZ_EXPORT}})->status, 200);
  const FJson said = redirected_with(s, b, send(b, "/data/jotform", ez_pick));
  log::shutdown();
  EXPECT_EQ(said[0][0], "ok") << said.dump();
  // Only the order made by this apply is passed on, not ORD-0001 from the one before.
  EXPECT_EQ(asked, std::vector<std::string>{"ORD-0002"});
  EXPECT_EQ(count("orders"), 2);
  // The order stands without its movements until the log is rebuilt, which the logged line tells
  // the user how to do.
  EXPECT_EQ(count("movements"), 0);
  EXPECT_NE(
      t::read_file(log_file).find("movement log not rebuilt after the form import (Movements -> Rebuild fixes it)"),
      std::string::npos);
}

TEST_F(FormApply, WithoutItsSnapshotNothingIsImported) {
  Browser b = browser(s);
  ASSERT_EQ(
      post_files(b, "/data/jotform", {}, "export", {{"export.zip", export_zip(row("11", "2026-01-04", "ann@x.com"))}})
          ->status,
      200);
  // The snapshots' folder can't be made: a file stands in its place.
  fs::create_directories(backups::backup_dir().parent_path());
  fs::remove_all(backups::backup_dir());
  // With a plain file where the folder should be, the snapshot can't be written. The import must
  // stop there, because it would have no state to go back to.
  t::write_file(backups::backup_dir(), "");
  auto r = apply(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(count("orders") + count("customers") + count("jotform_submissions"), 0);
  // The export is still waiting, so the apply can be repeated without uploading it again.
  EXPECT_TRUE(fs::exists(pending(s)));
}

}  // namespace form_apply_test
}  // namespace kr::integration
