// Submissions brought in as orders on a real database: JotForm-shaped ones
// sent already, EZFormz-shaped ones still to pack taking their form's lot,
// totals reconciled to the form, the note lines, payments, the once-ever
// ledger and the single-submission entry with its reasons to wait.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/clock.h"
#include "db/db.h"
#include "exchange/forms/lines.h"
#include "exchange/jotform/jotform.h"
#include "files/files.h"
#include "support/fixture.h"
#include "vocab/vocab.h"

namespace kr::jotform {
namespace {

namespace t = kr::testing;
using Picks = std::map<std::string, forms::Pick>;

// A database with an ordinary product sold singly or in kits of 5, a testing product and a
// JotForm-shaped form. Tests build a submission with sub(), bring it in with one_in() and read the
// result back with order() and lines().
class BringIn : public t::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    // Set up after FreshDb::SetUp(), because the file roots are placed inside the test's data
    // folder. The member is an optional for that reason and lasts as long as the fixture.
    roots.emplace(files::Roots::in_data_folder(data.data()));
    add("products", {{"sku", "TIG"}, {"product_name", "Tiger"}, {"sell_unit", "either"}, {"kit_size", 5}});
    add("products", {{"sku", "LAB"}, {"product_name", "Lab check"}, {"product_type", vocab::TESTING}});
    jot.form_id = "123456789012";
    jot.title = "Spring Buy";
    jot.kind = "orders";
  }
  forms::Submission sub(const std::string& sid, std::vector<forms::Line> items) {
    forms::Submission s;
    s.sid = sid;
    s.date = "2026-02-01";
    s.name = "Ann Lee";
    s.email = "ann@x.com";
    s.items = std::move(items);
    return s;
  }
  // Brought in as the EZFormz connection does: write lock, commit.
  BroughtIn one_in(const forms::ExportForm& f, const forms::Submission& s, const Picks& picks = {}) {
    // Ends any transaction left open by the test's own inserts before the write lock is taken.
    conn->commit();
    db::_write_lock(*conn);
    // The entry expects the lock to be held already and leaves the commit to its caller, as the
    // next line shows.
    BroughtIn got = bring_in_one(*conn, f, s, std::nullopt, picks);
    conn->commit();
    return got;
  }
  db::Row order(const std::string& oid) { return rows("SELECT * FROM orders WHERE order_id = ?", {Value(oid)}).at(0); }
  std::vector<db::Row> lines(const std::string& oid) {
    return rows(
        "SELECT seq, sku, lot_id, quantity, price_override, kit_size, notes, packed_by FROM order_lines "
        "WHERE order_id = ? ORDER BY seq",
        {Value(oid)});
  }
  forms::ExportForm jot;
  std::optional<files::UseRoots> roots;
};

TEST_F(BringIn, AJotformSubmissionComesInSentWithItsNotesAndTotals) {
  // The clock stands at 10 February, so a ship date of 1 February can only come from the
  // submission.
  clock::Pin pin(t::local_noon(2026, 2, 10));
  // Each item is a name, a quantity and a unit price. Shipping, the fee and the COA line get no
  // pick below, and the order must still go through without a question about them.
  forms::Submission s = sub("101", {{"NFT Tiger (kit of 5)", 2, 50},
                                    {"Shipping", 1, 1350},
                                    {"Admin fee", 2, 8},
                                    {"COA testing", 1, 40},
                                    {"Lab check", 1, 30}});
  s.invoice = "000034";
  s.note = "Leave at door";
  s.total = 100 + 1350 + 16 + 40 + 30 + 5;  // 5.00 more than the lines
  s.hash = "tx1";
  // Picks are keyed by the normalized item name. The number after the SKU says how it was sold: 1
  // for a kit, 0 for single units.
  const Picks picks{{forms::name_key("NFT Tiger (kit of 5)"), {"TIG", 1}}, {forms::name_key("Lab check"), {"LAB", 1}}};
  const BroughtIn got = one_in(jot, s, picks);
  ASSERT_TRUE(got.order_id) << got.reason.value_or("");
  const std::string oid = *got.order_id;
  EXPECT_EQ(oid, "ORD-0001");
  auto o = order(oid);
  EXPECT_EQ(o["status"], Value("Delivered"));
  EXPECT_EQ(o["ship_date"], Value("2026-02-01")) << "the submission's date when nothing else is given";
  // Everything charged that is no product ends up here: 1350 for shipping, 2 x 8 for the fee and
  // the 5 by which the form's total of 1541 exceeds its lines, 1536.
  EXPECT_EQ(o["shipping"], Value(1371.0));
  EXPECT_EQ(o["discount"], Value(0.0));
  EXPECT_EQ(o["notes"],
            Value("JotForm: Spring Buy (submission 101, 000034)\n"
                  "Shipping charge: Shipping $1,350.00; Admin fee $8.00 \u00d7 2; Other charges on the form $5.00\n"
                  "Customer's note: Leave at door"));
  auto l = lines(oid);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0]["sku"], Value("TIG"));
  EXPECT_EQ(l[0]["quantity"], Value(10)) << "two kits of the product's own 5";
  // The kit price is spread over its vials: 50 / 5 = 10 each, so 10 vials still come to the 100 on
  // the form.
  EXPECT_EQ(l[0]["price_override"], Value(10.0));
  EXPECT_EQ(l[0]["kit_size"], Value(5));
  // An order already sent takes no lot, as the form doesn't say which one it came from.
  EXPECT_TRUE(l[0]["lot_id"].is_none());
  EXPECT_EQ(l[1]["notes"], Value("COA testing")) << "a COA line is one unit at its price";
  EXPECT_EQ(l[1]["quantity"], Value(1));
  EXPECT_EQ(l[1]["price_override"], Value(40.0));
  EXPECT_EQ(l[2]["sku"], Value("LAB")) << "picked as a kit, yet a testing charge is one unit";
  EXPECT_EQ(l[2]["quantity"], Value(1));
  EXPECT_TRUE(l[2]["kit_size"].is_none());
  // Lines of a sent order are marked as packed; the open order further down leaves this empty.
  for (const auto& line : l) EXPECT_EQ(line["packed_by"], Value(vocab::PACKED_BY));
  auto ledger = rows("SELECT form_id, form_title, kind, order_id, invoice FROM jotform_submissions").at(0);
  EXPECT_EQ(ledger["kind"], Value("order"));
  EXPECT_EQ(ledger["invoice"], Value("000034"));
  // The submission's transaction hash marks it as paid and becomes the payment's reference.
  EXPECT_EQ(one("SELECT reference FROM payments WHERE order_id = ?", {Value(oid)}), Value("tx1"));

  // Asked again with other picks: the first order, nothing written.
  EXPECT_EQ(one_in(jot, s, {{forms::name_key("NFT Tiger (kit of 5)"), {"LAB", 0}}}).order_id, oid);
  EXPECT_EQ(one("SELECT COUNT(*) FROM orders").as_int(), 1);
  conn->execute("DELETE FROM orders");
  // With the order deleted and the link cleared, the ledger row alone still stops the submission
  // from coming in again. The caller gets neither an order nor a reason to wait.
  conn->execute("UPDATE jotform_submissions SET order_id = NULL");
  const BroughtIn gone = one_in(jot, s, picks);
  EXPECT_FALSE(gone.order_id);
  EXPECT_FALSE(gone.reason);
}

TEST_F(BringIn, ADiscountOnTheFormAndAnUnpaidSubmission) {
  forms::Submission s = sub("102", {{"Tiger", 3, 20}});
  // The lines add up to 3 x 20 = 60, so a form total of 55 means a discount of 5. No transaction
  // hash is given, hence no payment and the closing note.
  s.total = 55;
  const auto got = one_in(jot, s, {{forms::name_key("Tiger"), {"TIG", 0}}});
  auto o = order(*got.order_id);
  EXPECT_EQ(o["discount"], Value(5.0));
  EXPECT_EQ(o["notes"], Value("JotForm: Spring Buy (submission 102)\nDiscount on the form: $5.00\n"
                              "Payment not recorded on the form."));
  EXPECT_EQ(one("SELECT COUNT(*) FROM payments").as_int(), 0);

  forms::Submission close = sub("103", {{"Tiger", 3, 20}});
  // A total 0.004 above the lines is treated as rounding, not as an extra charge.
  close.total = 60.004;
  auto c = order(*one_in(jot, close, {{forms::name_key("Tiger"), {"TIG", 0}}}).order_id);
  EXPECT_EQ(c["discount"], Value(0.0));
  EXPECT_EQ(c["shipping"], Value(0.0)) << "within 0.004 nothing changes";
}

TEST_F(BringIn, AnOpenEzformzOrderOnABatchFormTakesItsFormLotFirst) {
  clock::Pin pin(t::local_noon(2026, 2, 10));
  // OLD arrived first and has enough stock for the whole order by itself, so taking FORM first can
  // only be due to the link between form and lot below.
  add("lots", {{"lot_id", "OLD"},
               {"sku", "TIG"},
               {"vials_received", 20},
               {"status", "Available"},
               {"date_received", "2026-01-01"}});
  add("lots", {{"lot_id", "FORM"},
               {"sku", "TIG"},
               {"vials_received", 10},
               {"status", "Available"},
               {"date_received", "2026-01-05"}});
  // The link holds the bare form number, while the form itself carries the id ez:77.
  add("ezformz_form_lots", {{"form_id", "77"}, {"sku", "TIG"}, {"lot_id", "FORM"}});
  forms::ExportForm ez;
  ez.form_id = "ez:77";
  ez.title = "Flash";
  ez.kind = "orders";
  ez.source = std::string(forms::EZ_SOURCE);
  ez.stock_kind = "batch";
  // The option's "10 Pack" label sets the kit size and overrides the product's own 5.
  ez.catalog = std::vector<forms::CatalogRow>{{"ez-option:5", "Tiger", "10 Pack", "Tiger"}};
  forms::Submission s = sub("ez:900", {{"Tiger", 2, 100}, {"Shipping", 1, 10}});
  s.source = std::string(forms::EZ_SOURCE);
  // Keys run parallel to the items, one per item in the same order. The pick for Tiger is found by
  // its option key instead of its name.
  s.item_keys = std::vector<std::string>{"ez-option:5", ""};
  // An open, unpaid order has yet to be packed: it comes in as Pending, with lots reserved but no
  // ship date, packer or payment.
  s.progress = "open";
  s.paid = false;
  s.pay = "Zelle";
  const auto got = one_in(ez, s, {{"ez-option:5", {"TIG", 1}}});
  ASSERT_TRUE(got.order_id) << got.reason.value_or("");
  auto o = order(*got.order_id);
  EXPECT_EQ(o["status"], Value("Pending"));
  EXPECT_TRUE(o["ship_date"].is_none());
  EXPECT_EQ(o["notes"],
            Value("EZFormz: Flash (order 900)\nShipping charge: Shipping $10.00\nNot paid yet on EZFormz: the payment "
                  "is recorded when the connection sees it paid there (or enter it here)."));
  auto l = lines(*got.order_id);
  // One item becomes two lines because a line names a single lot: 2 x 10 = 20 vials, and FORM
  // holds 10.
  ASSERT_EQ(l.size(), 2u) << "20 vials: the form's 10, then 10 of the other lot";
  EXPECT_EQ(l[0]["lot_id"], Value("FORM"));
  EXPECT_EQ(l[0]["quantity"], Value(10));
  EXPECT_EQ(l[1]["lot_id"], Value("OLD"));
  EXPECT_EQ(l[1]["seq"], Value(2));
  for (const auto& line : l) {
    EXPECT_EQ(line["kit_size"], Value(10)) << "an option sold as a kit is a 10 pack, whatever the product's size";
    // 100 for a pack of 10 is 10 per vial, the same on both lines, so splitting the item does not
    // change its total.
    EXPECT_EQ(line["price_override"], Value(10.0));
    EXPECT_TRUE(line["packed_by"].is_none());
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM payments").as_int(), 0);
  EXPECT_EQ(one("SELECT notes FROM customers").text_or_empty(), "Added from EZFormz (Flash)");
}

TEST_F(BringIn, AnEzformzBuyerMatchedHereGetsTheLeftOutNoteAndNoAgreement) {
  // Stored in another case than the form's address, so the match has to ignore case. The phone
  // equals the form's and is therefore not listed in the note.
  add("customers", {{"customer_id", "C-001"}, {"name", "Ann Lee"}, {"email", "ANN@x.com"}, {"phone", "555"}});
  // The wording is approved, so the missing agreement is due to the buyer being matched to an
  // existing customer and not to an unknown wording.
  meta(_APPROVED_META, "[\"abc\"]");
  forms::ExportForm ez;
  ez.form_id = "ez:1";
  ez.title = "Shelf";
  ez.kind = "orders";
  ez.source = std::string(forms::EZ_SOURCE);
  forms::Submission s = sub("ez:5", {{"Tiger", 1, 20}});
  s.source = std::string(forms::EZ_SOURCE);
  s.paid = true;
  s.phone = "555";
  s.telegram = "@ann";
  s.ticked = std::vector<forms::Tick>{{"Research only", "ezformz:abc"}};
  const auto got = one_in(ez, s, {{forms::name_key("Tiger"), {"TIG", 0}}});
  const std::string notes = order(*got.order_id)["notes"].str();
  EXPECT_NE(notes.find("\nOn the form, not added to the customer (EZFormz doesn't confirm who placed an order): "
                       "Telegram @ann, the research-use terms ticked."),
            std::string::npos)
      << notes;
  EXPECT_EQ(one("SELECT COUNT(*) FROM ruo_agreements").as_int(), 0);
  EXPECT_TRUE(one("SELECT telegram FROM customers").is_none()) << "the customer row stays as it was";

  forms::Submission fresh = s;
  fresh.sid = "ez:6";
  // With a new e-mail address the buyer becomes a new customer. There is no existing record to
  // protect, so the ticked terms are recorded this time.
  fresh.email = "new@x.com";
  fresh.telegram = "";
  one_in(ez, fresh, {{forms::name_key("Tiger"), {"TIG", 0}}});
  EXPECT_EQ(one("SELECT reference FROM ruo_agreements").text_or_empty(), "EZFormz order 6");
}

TEST_F(BringIn, ReasonsToWaitWriteNothing) {
  forms::Submission cancelled = sub("ez:1", {{"Tiger", 1, 20}});
  cancelled.progress = "cancelled";
  // No product was picked either, so the cancellation is given as the reason ahead of the missing
  // choice.
  EXPECT_EQ(one_in(jot, cancelled).reason, "it was cancelled");
  EXPECT_EQ(one_in(jot, sub("104", {{"Tiger", 1, 20}})).reason, "choose a product for Tiger");
  EXPECT_EQ(one("SELECT COUNT(*) FROM orders").as_int(), 0);
}

TEST_F(BringIn, TheCallWaitsForAWriterAndThenSucceeds) {
  forms::Submission s = sub("105", {{"Tiger", 1, 20}});
  conn->commit();
  auto other = db::connect();
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write, so the
  // thread below finds it held.
  other->execute_plain("BEGIN IMMEDIATE");
  std::atomic<bool> done{false};
  BroughtIn got;
  std::thread entry([&] {
    // The thread uses a connection of its own, since a lock is held per connection and conn could
    // not show the wait.
    auto own = db::connect();
    db::_write_lock(*own);
    got = bring_in_one(*own, jot, s, std::nullopt, {{forms::name_key("Tiger"), {"TIG", 0}}});
    own->commit();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "the entry waits at the lock";
  // Commit has to come before join: the thread is waiting for this lock, and joining first would
  // leave both sides waiting.
  other->commit();
  entry.join();
  // The result is a plain variable written by the thread, so it is read after join.
  EXPECT_EQ(got.order_id, "ORD-0001");
}

}  // namespace
}  // namespace kr::jotform
