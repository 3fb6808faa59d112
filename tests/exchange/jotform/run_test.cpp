// The import run on a real database and a real payment-proof folder: the
// order it goes in (order forms first, each form's submissions by date), what
// it counts and leaves out, once ever across runs, a failure part-way with
// the screenshots it wrote deleted again, and the one-transaction import.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "db/db.h"
#include "exchange/forms/lines.h"
#include "exchange/jotform/jotform.h"
#include "exchange/jotform/zips.h"
#include "files/files.h"
#include "support/fixture.h"
#include "support/statements.h"

namespace kr::jotform {
namespace {

namespace t = kr::testing;
namespace fs = std::filesystem;

class Run : public t::FreshDb {
 protected:
  // The commit at the end matters twice over: a test's rollback must not take these rows with it,
  // and the import in one go refuses to start inside an open transaction.
  void SetUp() override {
    FreshDb::SetUp();
    roots.emplace(files::Roots::in_data_folder(data.data()));
    add("products", {{"sku", "TIG"}, {"product_name", "Tiger"}});
    forms::remember(*conn, forms::name_key("Tiger"), "TIG", false);
    orders.form_id = "123456789012";
    orders.title = "Spring";
    orders.kind = "orders";
    requests.form_id = "223456789012";
    requests.title = "Replacements";
    requests.kind = "replacements";
    conn->commit();
  }
  // Each email makes a buyer of its own, named by the part before the @. The invoice is "10" and
  // the id, so submission 3 has invoice 103, the number the request below asks for.
  static forms::Submission sub(const std::string& sid, const std::string& date, const std::string& email,
                               const std::string& product = "Tiger") {
    forms::Submission s;
    s.sid = sid;
    s.date = date;
    s.name = email.substr(0, email.find('@'));
    s.email = email;
    s.invoice = "10" + sid;
    s.items = {{product, 1, 20}};
    return s;
  }
  // Which submission each order was made from, in order-number order.
  std::vector<std::string> made_from() {
    // Order numbers are given out as orders are made, so sorting by them shows the sequence in
    // which the submissions were taken.
    std::vector<std::string> out;
    for (const auto& r : rows("SELECT j.submission_id FROM orders o JOIN jotform_submissions j USING (order_id) WHERE "
                              "j.kind = 'order' ORDER BY o.order_id"))
      out.push_back(r[0].str());
    return out;
  }
  fs::path proof_dir() { return files::roots()->proof; }

  forms::ExportForm orders, requests;
  std::optional<files::UseRoots> roots;
};

TEST_F(Run, OrderFormsFirstSubmissionsByDateAndEachCountedOnce) {
  // Closes January before the import, whose dated orders all fall in that month. They must still
  // come in.
  meta("books_closed_through", "2026-01-31");
  conn->commit();
  // Dated before every dated order here, and its form is passed first. It can only find order 103
  // if all order forms are imported before the replacement forms.
  forms::Submission request = sub("r1", "2026-01-01", "cy@x.com");
  request.order_ref = "#103";
  requests.subs = {request};
  forms::Submission cancelled = sub("ez:9", "2026-01-02", "dee@x.com");
  cancelled.progress = "cancelled";
  // Given out of date order and with submission 1 twice. One product has no pick and so must wait,
  // and one submission has no date.
  orders.subs = {sub("3", "2026-01-09", "cy@x.com"),
                 sub("1", "2026-01-05", "ann@x.com"),
                 sub("waits", "2026-01-01", "eve@x.com", "Unpicked"),
                 sub("0", "", "bo@x.com"),
                 sub("1", "2026-01-05", "ann@x.com"),
                 cancelled};
  const std::vector<forms::ExportForm> export_forms{requests, orders};

  forms::Counts got;
  // The counts start with leftovers to show that the run clears its own fields, the numbers and
  // the file list, and leaves the catalog counts alone.
  got.orders = 40;
  got.files = {"old.png"};
  got.catalog = forms::CatalogCounts{7, 0, 0};
  forms::Counts& back = import_forms(*conn, data.path() / "orders.json", export_forms, {{"123456789012", "2026-01-20"}},
                                     std::string("sam"), got);
  EXPECT_EQ(&back, &got);
  // Submissions 0, 1 and 3. The repeat of 1 is passed over without being counted, so the one
  // skipped is the submission without a pick.
  EXPECT_EQ(got.orders, 3);
  EXPECT_EQ(got.customers, 3);
  EXPECT_EQ(got.replacements, 1) << "noted on an order of the same export";
  EXPECT_EQ(got.skipped, 1);
  EXPECT_EQ(got.cancelled, 1);
  EXPECT_EQ(got.to_pack, 0);
  EXPECT_TRUE(got.files.empty());
  EXPECT_EQ(got.made, (std::vector<std::string>{"ORD-0001", "ORD-0002", "ORD-0003"}));
  ASSERT_TRUE(got.catalog);
  EXPECT_EQ(got.catalog->products, 7) << "the caller's own field stays";
  EXPECT_EQ(made_from(), (std::vector<std::string>{"0", "1", "3"})) << "undated first, then by date";
  // The text joins the number of different ship dates to the date itself: "1" and "2026-01-20"
  // together prove that every order got the date chosen for its form.
  EXPECT_EQ(one("SELECT COUNT(DISTINCT ship_date) || ship_date FROM orders").str(), "12026-01-20");
  // These are submissions 1 and 3; the undated one isn't among them.
  EXPECT_EQ(one("SELECT COUNT(*) FROM orders WHERE order_date <= '2026-01-31'").as_int(), 2)
      << "dated in the closed month, and in";
  EXPECT_NE(one("SELECT notes FROM orders WHERE order_id = 'ORD-0003'").str().find("Replacement requested"),
            std::string::npos);
  EXPECT_EQ(conn->books_open, 0);
  conn->commit();

  // Again, with one of them cancelled since: nothing comes in, nothing counts.
  orders.subs[1].progress = "cancelled";
  // Submission 1 is already in the ledger, so its cancellation now adds nothing to the counts.
  const forms::Counts again = import_forms(*conn, data.path() / "orders.json", {requests, orders});
  EXPECT_EQ(again.orders + again.customers + again.replacements, 0);
  EXPECT_EQ(again.cancelled, 1) << "the one never brought in, counted again";
  EXPECT_EQ(again.skipped, 1) << "only the one still waiting for its pick";
  // Three orders and one request. Waiting and cancelled submissions leave no row, which is why
  // both are looked at afresh on each run.
  EXPECT_EQ(one("SELECT COUNT(*) FROM jotform_submissions").as_int(), 4);
}

TEST_F(Run, AFailurePartWayKeepsWhatWasReachedAndTheUndoDeletesItsScreenshots) {
  forms::Submission paid = sub("1", "2026-01-05", "ann@x.com");
  paid.proofs = {"F/uploads_1/pay.png"};
  paid.hash = "tx";
  // February has no 30th day, so the date is refused when the second order is made, after the
  // first has been saved with its payment and screenshot.
  forms::Submission bad = sub("2", "2026-02-30", "bo@x.com");
  orders.subs = {paid, bad};
  const fs::path zip = data.path() / "orders.zip";
  t::write_zip(zip, {{"F/f.csv", "x"}, {"F/uploads_1/pay.png", "\x89PNG\r\n\x1a\n0000"}});

  forms::Counts got;
  // import_forms works inside the caller's transaction, so the test opens one itself and ends it
  // with the rollback further down.
  db::_write_lock(*conn);
  // Counts this process's open files through Linux's /proc. The handle used for the listing itself
  // is in both counts and cancels out.
  const auto open_files = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto files_before = open_files();
  EXPECT_THROW(import_forms(*conn, zip, {orders}, {}, std::nullopt, got), db::BadValue);
  EXPECT_EQ(open_files(), files_before) << "the zip is closed on the way out";
  EXPECT_EQ(conn->books_open, 0) << "lowered on the way out";
  // The counts are passed in, not returned, so they outlive the exception: the caller learns what
  // was done, which submission failed, and which files were written.
  EXPECT_EQ(got.orders, 1);
  EXPECT_EQ(got.at_sid, "2");
  EXPECT_EQ(got.at_form, "123456789012");
  ASSERT_EQ(got.files.size(), 1u);
  const fs::path written = proof_dir() / got.files[0];
  EXPECT_TRUE(fs::exists(written));
  // The rollback has to come before the undo. undo_files keeps a file that a saved proof names, so
  // with the rows still there the screenshot would stay.
  conn->rollback();
  undo_files(*conn, got);
  EXPECT_FALSE(fs::exists(written));
  EXPECT_FALSE(fs::exists(written.parent_path())) << "its order's folder, left empty, goes too";
  EXPECT_EQ(one("SELECT COUNT(*) FROM orders").as_int(), 0);
}

TEST_F(Run, TheUndoKeepsAFileASavedProofNamesAndPassesOverTheRest) {
  fs::create_directories(proof_dir() / "ORD-0001");
  t::write_file(proof_dir() / "ORD-0001" / "shared.png", "a");
  t::write_file(proof_dir() / "ORD-0001" / "mine.png", "b");
  t::write_file(data.path() / "outside.png", "c");
  add("payment_proofs", {{"order_id", "ORD-0001"}, {"stored_name", "ORD-0001/shared.png"}, {"filename", "s.png"}});
  forms::Counts got;
  // One name of each kind: a file some saved proof uses, a file nobody uses, a path leading out of
  // the proof folder, and a file that doesn't exist. The last two must not stop the run through
  // the list.
  got.files = {"ORD-0001/shared.png", "ORD-0001/mine.png", "../../outside.png", "ORD-0002/gone.png"};
  undo_files(*conn, got);
  EXPECT_TRUE(fs::exists(proof_dir() / "ORD-0001" / "shared.png"));
  EXPECT_FALSE(fs::exists(proof_dir() / "ORD-0001" / "mine.png"));
  EXPECT_TRUE(fs::exists(data.path() / "outside.png")) << "a name leading out is refused";
  // An import that wrote no files has nothing to undo, and that must pass without an error.
  undo_files(*conn, forms::Counts{});
}

TEST_F(Run, InOneGoTheLockComesFirstAFailureUndoesAllAndTheRebuildFollowsTheOrders) {
  forms::Submission paid = sub("1", "2026-01-05", "ann@x.com");
  paid.proofs = {"F/uploads_1/pay.png"};
  paid.hash = "tx";
  orders.subs = {paid};
  const fs::path zip = data.path() / "orders.zip";
  t::write_zip(zip, {{"F/f.csv", "x"}, {"F/uploads_1/pay.png", "\x89PNG\r\n\x1a\n0000"}});

  // Inside a transaction already open the lock would not be the import's own.
  conn->execute("UPDATE products SET notes = 'x'");
  forms::Counts refused;
  EXPECT_THROW(import_in_one_go(*conn, zip, {orders}, {}, refused), Error);
  EXPECT_EQ(refused.orders, 0) << "nothing of it ran";
  conn->rollback();

  forms::Counts got;
  bool locked_at_the_end = false;
  // The callback runs after the orders are made but before the commit, so an error thrown from it
  // must still undo everything, rows and files alike.
  EXPECT_THROW(import_in_one_go(*conn, zip, {orders}, {}, got,
                                [&] {
                                  locked_at_the_end = conn->in_transaction();
                                  throw Error("stop here");
                                }),
               Error);
  EXPECT_TRUE(locked_at_the_end);
  EXPECT_FALSE(conn->in_transaction());
  // The list still names the screenshot after it was deleted, which lets the test look for it.
  ASSERT_EQ(got.files.size(), 1u);
  EXPECT_FALSE(fs::exists(proof_dir() / got.files[0]));
  // Counts can't be negative, so a sum of 0 means that each of the four tables is empty.
  EXPECT_EQ(one("SELECT COUNT(*) FROM orders").as_int() + one("SELECT COUNT(*) FROM payments").as_int() +
                one("SELECT COUNT(*) FROM customers").as_int() +
                one("SELECT COUNT(*) FROM jotform_submissions").as_int(),
            0);

  // An EZFormz order still to pack takes its vials from a lot: the rebuild
  // after the commit gives the order's movements.
  add("lots", {{"lot_id", "L1"},
               {"sku", "TIG"},
               {"vials_received", 20},
               {"status", "Available"},
               {"date_received", "2026-01-01"}});
  // Commits the lot, since the import below would refuse to start with this change still open.
  conn->commit();
  forms::ExportForm ez;
  ez.form_id = "ez:77";
  ez.title = "Flash";
  ez.kind = "orders";
  ez.source = std::string(forms::EZ_SOURCE);
  // Open and not cancelled, so it counts as still to pack. Its single line asks for one Tiger.
  forms::Submission open = sub("ez:900", "2026-01-06", "cy@x.com");
  open.source = std::string(forms::EZ_SOURCE);
  open.progress = "open";
  open.paid = false;
  ez.subs = {open};
  forms::Counts in;
  {
    // Nothing of the import is read before its lock is taken.
    t::StatementCounter seen(*conn, true);
    import_in_one_go(*conn, data.path() / "none.json", {ez}, {{}, std::string("sam"), true}, in);
    ASSERT_FALSE(seen.texts().empty());
    EXPECT_EQ(seen.texts().front(), "BEGIN IMMEDIATE");
  }
  EXPECT_FALSE(conn->in_transaction());
  ASSERT_TRUE(in.stock);
  EXPECT_TRUE(in.stock->lots.empty()) << "a form without a catalogue stocks nothing";
  EXPECT_EQ(in.to_pack, 1);
  // The import itself writes no movements. They appear only with the rebuild, a separate step that
  // runs after the commit.
  EXPECT_EQ(one("SELECT COUNT(*) FROM movements").as_int(), 0);
  EXPECT_TRUE(rebuild_movements(*conn, in));
  // One vial leaves lot L1, the only lot of that product.
  EXPECT_EQ(one("SELECT lot_id || ' ' || qty_signed FROM movements WHERE reference = 'ORD-0001'").str(), "L1 -1");
  // Empty counts say that nothing was brought in, so no rebuild is done and the answer is false.
  EXPECT_FALSE(rebuild_movements(*conn, forms::Counts{}));
}

}  // namespace
}  // namespace kr::jotform
