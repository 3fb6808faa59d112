// The form import through kestrum-dev on a data folder: an export read as
// JSON in the records' order or refused with its text, and matches saved
// and committed.
#include <gtest/gtest.h>

#include "core/json.h"
#include "exchange/forms/picks.h"
#include "exchange/jotform/zips.h"
#include "support/fixture.h"

namespace kr::jotform {
namespace {

namespace t = kr::testing;

// Each test runs the tool as its own process on the test's data folder, then checks the printed
// text, the exit status, or what the test's own connection reads back.
class Dev : public t::FreshDb {
 protected:
  // The tool can't see rows this connection hasn't committed, so the commit comes before the run.
  // The arguments are added to the command as they stand, so a caller quotes a value that holds
  // blanks, as in 'NFT of Rho'.
  t::RunResult dev(const std::string& args) {
    conn->commit();
    return t::run(std::string(KR_BINARY_DIR) + "/kestrum-dev forms " + args);
  }
  std::string folder() { return data.data().string(); }
};

TEST_F(Dev, ReadSaveAndThePickMap) {
  const std::filesystem::path zip = data.path() / "export.zip";
  // "Later" comes first both in the zip and in the alphabet, so finding "Sooner" at the front
  // below shows that neither decides the order; its submission has the earlier date.
  t::write_zip(zip, {{"Later_123456789012/a.csv",
                      "Submission ID,Submission Date,Product List\n2,2026-02-01,"
                      "\"NFT Tiger (Amount: 5, Quantity: 2)\"\n"},
                     {"Sooner/b.csv",
                      "Submission ID,Submission Date,Product List\n1,2026-01-01,\"Rho (Amount: 1, "
                      "Quantity: 1)\"\n"}});
  const t::RunResult read = dev("read " + folder() + " " + zip.string());
  ASSERT_EQ(read.status, 0) << read.out;
  auto forms = json::parse(read.out);
  ASSERT_TRUE(forms && forms->size() == 2) << read.out;
  EXPECT_EQ((*forms)[0]["folder"], "Sooner");
  EXPECT_EQ((*forms)[1]["form_id"], "123456789012");
  // An item is name, quantity, price. The export's text gives the amount before the quantity, so
  // the two change places here.
  EXPECT_EQ((*forms)[1]["subs"][0]["items"], nlohmann::ordered_json::parse(R"([["NFT Tiger", 2, 5.0]])"));
  std::vector<std::string> keys;
  // The parsed JSON keeps the order in which keys were printed, so this loop checks the tool's own
  // field order.
  for (const auto& [k, v] : (*forms)[0]["subs"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "sid");
  EXPECT_EQ(keys.at(4), "name") << "the records' field order";

  // A file that doesn't exist gets the same sentence as one that isn't a zip, with exit status 1
  // and no JSON.
  const t::RunResult refused = dev("read " + folder() + " " + (data.path() / "missing.zip").string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "That isn't a zip file. Use the zip JotForm gives you (Download all).\n");

  add("products", {{"sku", "Tig-5"}, {"product_name", "Tiger"}});
  // The number ties the fields together: key_0 names the row and map_0 its choice. No kit_0 is
  // given, so tiger gets the proposed flag, 1, while rho's is set to 0.
  const t::RunResult saved =
      dev("save " + folder() + " " + zip.string() + " key_0=tiger map_0=TIG-5 key_1=rho map_1=__new__ kit_1=0");
  ASSERT_EQ(saved.status, 0) << saved.out;
  // The map prints in key order, not the order saved, with the SKU spelled as in the Catalog:
  // TIG-5 was sent and Tig-5 is stored.
  EXPECT_EQ(dev("picks " + folder()).out, "{\"rho\": [\"JF-RHO\", 0], \"tiger\": [\"Tig-5\", 1]}\n");
  // The leading "NFT of" is dropped, which gives JF-RHO again. The save above already took that
  // SKU, so the new one gets -1.
  EXPECT_EQ(dev("new-product " + folder() + " 'NFT of Rho' --source EZForms").out, "\"JF-RHO-1\"\n");
}

TEST_F(Dev, BringInPlanAndTheOtherVerbs) {
  add("products", {{"sku", "TIG"}, {"product_name", "Tiger"}});
  const std::filesystem::path sub = data.path() / "sub.json";
  // The lines add up to the total: 2 at 10.00 plus 5.00 shipping is 25.00.
  t::write_file(sub, R"({"sid": "101", "date": "2026-02-01", "name": "Ann", "email": "ann@x.com",
                        "items": [["Tiger", 2, 10.0], ["Shipping", 1, 5.0]], "total": 25.0, "invoice": "7"})");
  const std::filesystem::path form = data.path() / "form.json";
  t::write_file(form, R"({"form_id": "123456789012", "title": "Spring", "kind": "orders"})");

  // An order that waits for a choice is an answer, not a failure, so the status is 0. The Catalog
  // has a product named Tiger, but an equal name doesn't count as a pick.
  const t::RunResult waits = dev("bring-in " + folder() + " " + sub.string() + " --form " + form.string());
  ASSERT_EQ(waits.status, 0) << waits.out;
  EXPECT_EQ(waits.out, "{\"order_id\": null, \"reason\": \"choose a product for Tiger\"}\n");
  // The pick reads key=SKU:kit, so tiger becomes TIG as a vial. Shipping needs no pick, and its
  // charge goes to the order's notes.
  const t::RunResult in =
      dev("bring-in " + folder() + " " + sub.string() + " --form " + form.string() + " --pick tiger=TIG:0 --who sam");
  EXPECT_EQ(in.out, "{\"order_id\": \"ORD-0001\", \"reason\": null}\n");
  EXPECT_EQ(one("SELECT notes FROM orders").str(),
            "JotForm: Spring (submission 101, 7)\nShipping charge: Shipping $5.00\nPayment not recorded on the form.");
  EXPECT_EQ(dev("bring-in " + folder() + " " + sub.string() + " --form " + form.string()).out, in.out)
      << "asked again: the first order";

  // The number after INV- is read without its leading zeros; the bare 12345678 is not taken.
  EXPECT_EQ(dev("numbers " + folder() + " 'INV-000034 and 12345678'").out, "[34]\n");
  EXPECT_EQ(dev("adopt " + folder()).status, 0);
  EXPECT_EQ(dev("wordings " + folder()).out, "[]\n");
  // The amount is the submission's total and the reference carries its invoice number.
  const t::RunResult paid = dev("payment " + folder() + " ORD-0001 " + sub.string());
  ASSERT_EQ(paid.status, 0) << paid.out;
  EXPECT_EQ(one("SELECT amount || '/' || reference FROM payments").str(), "25.0/JotForm 7");
  // Bringing the order in already made this customer, so the same e-mail now finds C-001.
  EXPECT_EQ(dev("customer " + folder() + " " + sub.string()).out, "{\"customer_id\": \"C-001\", \"made\": false}\n");
}

TEST_F(Dev, ImportCommitsTheCountsOrSaysWhyNot) {
  add("products", {{"sku", "TIG"}, {"product_name", "Tiger"}});
  // With the pick remembered beforehand, the import has no product left to ask about.
  forms::remember(*conn, "tiger", "TIG", false);
  // The data starts with the PNG signature, so the content agrees with the .png name; the rest is
  // filler.
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(40, 'p');
  const std::filesystem::path zip = data.path() / "export.zip";
  const std::string csv =
      "Submission ID,Submission Date,Product List,E-mail,Upload proof of payment,Payment Type\n"
      "1,2026-01-05,\"Tiger (Amount: 10, Quantity: 1)\",ann@x.com,https://jf/u/pay.png,Zelle\n";
  // The proof lies in uploads_1, after Submission ID 1, under the name that ends the link in the
  // export.
  t::write_zip(zip, {{"Spring_123456789012/s.csv", csv}, {"Spring_123456789012/uploads_1/pay.png", png}});
  // The ship date is given per form ID as 20260110 and stored as 2026-01-10.
  const t::RunResult in =
      dev("import " + folder() + " " + zip.string() + " --ship 123456789012=20260110 --who sam --no-catalog");
  ASSERT_EQ(in.status, 0) << in.out;
  auto got = json::parse(in.out);
  ASSERT_TRUE(got) << in.out;
  EXPECT_EQ((*got)["orders"], 1);
  EXPECT_EQ((*got)["proofs"], 1);
  ASSERT_EQ((*got)["files"].size(), 1u);
  EXPECT_FALSE(got->contains("catalog"));
  EXPECT_TRUE(
      std::filesystem::exists(data.data() / "Receipts" / "Payment proofs" / (*got)["files"][0].get<std::string>()))
      << in.out;
  // One order and one proof exist at this point, so both reads give a single row.
  EXPECT_EQ(one("SELECT ship_date || ' ' || (SELECT uploaded_by FROM payment_proofs) FROM orders").str(),
            "2026-01-10 sam");

  // A later submission the typed write refuses: nothing of the run stays.
  t::write_zip(zip, {{"Spring_123456789012/s.csv",
                      csv + "2,2026-01-06,\"Tiger (Amount: 10, Quantity: 1)\",bo@x.com,https://jf/u/b.png,Zelle\n"
                            "3,2026-02-30,\"Tiger (Amount: 10, Quantity: 1)\",cy@x.com,,Zelle\n"},
                     {"Spring_123456789012/uploads_2/b.png", png + "b"}});
  // Submission 1 is in the zip again and is already imported. Submission 2 is good and has a
  // proof, but 3 is dated February 30, so the order for 2 has to go as well.
  const t::RunResult failed = dev("import " + folder() + " " + zip.string());
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("2026-02-30"), std::string::npos) << failed.out;
  EXPECT_EQ(one("SELECT COUNT(*) FROM orders").as_int(), 1);
  // Undoing database changes doesn't remove files, so the proof folder needs its own check.
  EXPECT_FALSE(std::filesystem::exists(data.data() / "Receipts" / "Payment proofs" / "ORD-0002"));
  // Status 2 means a bad argument. The zip still holds the bad date, which gave 1 above, so the
  // ship date must be refused before that point.
  EXPECT_EQ(dev("import " + folder() + " " + zip.string() + " --ship 123456789012=soon").status, 2);
}

}  // namespace
}  // namespace kr::jotform
