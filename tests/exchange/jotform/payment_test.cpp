// Payments from submissions on a real database and a real payment-proof
// folder: the method named in the buyer's words, the amount believed, the
// reference and notes, and screenshots read out of a zip made with libzip.
#include <gtest/gtest.h>

#include "exchange/jotform/jotform.h"
#include "exchange/jotform/zips.h"
#include "files/files.h"
#include "support/fixture.h"

namespace kr::jotform {
namespace {

namespace t = kr::testing;
namespace fs = std::filesystem;

// The fixed sid and date let every case differ only in the payment answer, the hash and the
// source. With ez set, the submission counts as an EZFormz one, whose short typed answers can be
// kept as a method of their own.
forms::Submission paying(const std::string& pay, const std::string& hash = "", bool ez = false) {
  forms::Submission s;
  s.sid = "7";
  s.date = "2026-02-03";
  s.pay = pay;
  s.hash = hash;
  if (ez) s.source = std::string(forms::EZ_SOURCE);
  return s;
}

TEST(PaymentMethod, WholeWordsInTheListsOrderThenTheTypedAnswer) {
  // An answer naming nothing on the list splits three ways. EZFormz answers that look like a name
  // are kept with each word capitalised, so "  chime " gives "Chime" and "apple-pay" gives
  // "Apple-Pay". Sentences, a bare "yes!" and the 15 + 1 + 15 = 31 character text become "Other".
  // A blank answer or "N/A." gives no method at all, and a hash next to a blank answer doesn't
  // change that.
  const struct {
    forms::Submission s;
    std::optional<std::string> want;
  } cases[] = {
      {paying("USDT", "0xabc123def"), "Crypto"},
      {paying("paid with ethereum"), "Other"},  // eth only inside a longer word
      {paying("venmo or zelle"), "Zelle"},      // the list's order beats the text's
      {paying("Cash App"), "Cash App"},
      {paying("", "abc"), std::nullopt},
      {paying("N/A.", "", true), std::nullopt},
      {paying("yes!", "", true), "Other"},
      {paying("  chime ", "", true), "Chime"},
      {paying("apple-pay", "", true), "Apple-Pay"},
      {paying("bank2bank", "", true), "Bank2Bank"},  // "bank" is no whole word there
      {paying("my friend sent", "", true), "Other"},
      {paying(std::string(15, 'a') + " " + std::string(15, 'b'), "", true), "Other"},  // 31 characters
      {paying("", "", true), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(_payment_method(c.s), c.want) << "'" << c.s.pay << "'";
}

class Payments : public t::FreshDb {
 protected:
  // The customer and the order have to exist before a payment is recorded, since each test pays
  // ORD-0001 and one of them later removes its customer.
  void SetUp() override {
    FreshDb::SetUp();
    roots.emplace(files::Roots::in_data_folder(data.data()));
    add("customers", {{"customer_id", "C-001"}, {"name", "Ann"}});
    add("orders", {{"order_id", "ORD-0001"}, {"customer_id", "C-001"}});
  }
  // Reads the saved row back instead of trusting what record_payment was given. The at(0) throws
  // when the id has no row, so a payment that was never written fails the test there.
  db::Row payment(int64_t id) {
    return rows("SELECT date, amount, method, reference, notes, paid_from FROM payments WHERE id = ?", {Value(id)})
        .at(0);
  }
  // Optional because the roots can only be built once SetUp has the data folder. As a member of
  // the derived class it is destroyed before anything the base fixture holds.
  std::optional<files::UseRoots> roots;
};

TEST_F(Payments, TheAmountReceivedIsBelievedUpToTwiceTheTotal) {
  // One submission is changed step by step, so each part of the test also depends on what earlier
  // parts left set. Here 200 is exactly twice the total of 100 and is still believed.
  forms::Submission s = paying("Zelle");
  s.total = 100;
  s.received = 200;
  s.received_text = "$200";
  auto p = payment(record_payment(*conn, "ORD-0001", s));
  EXPECT_EQ(p["amount"], Value(200.0));
  EXPECT_EQ(p["notes"],
            Value("Paid on the JotForm order form (Zelle) \u2014 amount received, as recorded on the form"));
  EXPECT_EQ(p["reference"], Value("JotForm")) << "no hash, no invoice";
  EXPECT_EQ(p["date"], Value("2026-02-03"));

  // 250 is more than 2 x 100, so the total of 100 is recorded and the note quotes the buyer's text
  // with its outer spaces trimmed. The invoice keeps its leading zeros in the reference.
  s.received = 250;
  s.received_text = " $250 ";
  s.invoice = "000034";
  p = payment(record_payment(*conn, "ORD-0001", s));
  EXPECT_EQ(p["amount"], Value(100.0));
  EXPECT_EQ(p["reference"], Value("JotForm 000034"));
  EXPECT_EQ(p["notes"], Value("Paid on the JotForm order form (Zelle) \u2014 the form's payment note '$250' isn't an "
                              "amount, so the form total was used"));

  // With no amount read from the text, the total of 100 is used again. The invoice from the step
  // above is still set, so this also shows that a hash is preferred to an invoice for the
  // reference.
  s.received = std::nullopt;
  s.received_text = "sent on the 3rd";
  s.hash = "tx-9";
  s.paid_from = "wallet";
  p = payment(record_payment(*conn, "ORD-0001", s));
  EXPECT_EQ(p["amount"], Value(100.0));
  EXPECT_EQ(p["reference"], Value("tx-9"));
  EXPECT_EQ(p["paid_from"], Value("wallet"));

  s.total = std::nullopt;  // and the order's own total is 0: anything received is believed
  s.received = 5000;
  EXPECT_EQ(payment(record_payment(*conn, "ORD-0001", s))["amount"], Value(5000.0));

  // The submission still carries its hash, invoice and payer, yet once the customer is removed
  // none of them reaches the new row: the method becomes "Other", the reference a bare "JotForm",
  // and the notes and payer stay empty.
  conn->execute("UPDATE customers SET removed_at = '2026-01-01T00:00:00'");
  p = payment(record_payment(*conn, "ORD-0001", s));
  EXPECT_EQ(p["method"], Value("Other"));
  EXPECT_EQ(p["reference"], Value("JotForm"));
  EXPECT_TRUE(p["notes"].is_none());
  EXPECT_TRUE(p["paid_from"].is_none());
}

TEST_F(Payments, ScreenshotsAreStoredCleanRefusedOrLeftOutUnread) {
  // The eight-byte PNG signature followed by filler is enough to be stored, while fake.png has the
  // right extension and the wrong bytes and is refused.
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(40, 'p');
  const fs::path zip = data.path() / "export.zip";
  // Five screenshots with three outcomes: shot.png and the one with backslashes are stored, the
  // HEIC and the fake are refused, and huge.png, a single byte over MAX_BYTES, is counted apart as
  // too large.
  t::write_zip(zip, {
                        {"F/uploads_7/shot.png", png},
                        {"F/uploads_7/photo.heic", "heic"},
                        {"F/uploads_7/fake.png", "not a png at all"},
                        {"F/uploads_7/..\\..\\x.png", png},
                        {"F/uploads_7/huge.png", std::string(files::MAX_BYTES + 1, '\0')},
                    });
  forms::Submission s = paying("Zelle");
  // The source decides the name the proofs are saved under, checked below as "EZFormz import".
  s.source = std::string(forms::EZ_SOURCE);
  s.proofs = {"F/uploads_7/shot.png", "F/uploads_7/photo.heic", "F/uploads_7/fake.png", "F/uploads_7/..\\..\\x.png",
              "F/uploads_7/huge.png"};
  const ExportZip z(zip);
  forms::Counts got;
  const int64_t pid = record_payment(*conn, "ORD-0001", s, &z, std::nullopt, &got);
  EXPECT_EQ(got.proofs, 2);
  EXPECT_EQ(got.proofs_refused, 2) << "the HEIC photo and the bytes that aren't a PNG";
  EXPECT_EQ(got.proofs_too_large, 1);
  ASSERT_EQ(got.files.size(), 2u);
  // Ordered by id, the rows come back as they were added: shot.png first, then the file whose name
  // tried to climb out of its folder, reduced to "x.png".
  auto stored = rows("SELECT payment_id, order_id, filename, stored_name, uploaded_by FROM payment_proofs ORDER BY id");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["payment_id"], Value(pid));
  EXPECT_EQ(stored[0]["uploaded_by"], Value("EZFormz import"));
  EXPECT_EQ(stored[1]["filename"], Value("x.png"));
  for (const auto& r : stored) {
    // stored_name is relative to the proof folder. Both sides are made canonical before comparing,
    // so a ".." left in the stored name would show up as a different parent folder.
    const fs::path file = files::roots()->proof / r["stored_name"].str();
    EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fs::weakly_canonical(file).parent_path(), fs::weakly_canonical(files::roots()->proof / "ORD-0001"))
        << "inside its order's folder";
  }
}

}  // namespace
}  // namespace kr::jotform
