// The JotForm export reader over zips made here with libzip: which CSVs are
// forms, how answers are found by their headings, which uploads are a
// submission's screenshots, the order of the forms, and the refusals.
#include "exchange/archive/reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "exchange/jotform/jotform.h"
#include "exchange/jotform/zips.h"
#include "sheet/csv_read.h"
#include "support/testing.h"

namespace kr::jotform {
namespace {

namespace t = kr::testing;
namespace fs = std::filesystem;

class Reader : public ::testing::Test {
 protected:
  // The running number gives each zip a path of its own, so a test can make several without one
  // replacing another.
  fs::path zip(const std::vector<t::Member>& members) {
    fs::path p = dir / ("export" + std::to_string(++made) + ".zip");
    t::write_zip(p, members);
    return p;
  }
  // The refusal's text, or "" when the export was read.
  std::string refusal(const fs::path& p) {
    // Only ExportError, the reader's own refusal, becomes text. Any other error passes through and
    // fails the test, so it can't be mistaken for a refusal or for a good read.
    try {
      read_export(p);
      return "";
    } catch (const forms::ExportError& e) {
      return e.what();
    }
  }
  t::TempDir dir;
  int made = 0;
};

// A folder named as a title followed by the form's 15-digit id; the reader takes both from it.
const std::string SPRING = "Spring_Group_Buy_123456789012345";

TEST_F(Reader, FormsAndSubmissionsComeBackInDateOrderWithTheirAnswersAndScreenshots) {
  // Headings are set against each other here: two emails, two phones, the second address line left
  // of the first, and City twice. The byte-order mark must not stick to the first heading, or the
  // dates would be lost. Row 102 stops before the City columns, and those cells must read as
  // blank. The last row has a date but no id.
  const std::string spring_csv =
      "\xEF\xBB\xBF"
      "Submission Date,First Name,Last Name,email,E-mail Address,WhatsApp phone,Phone Number,"
      "Street Address Line 2,Street Address,Telegram or WhatsApp,Product List,Upload Proof of Payment,"
      "Special Instructions,Invoice ID,Payment Confirmation,Submission ID,City,City\r\n"
      "2026-01-05 10:00:00,Jos\xE9,Diaz,wrong@x.com,ann@x.com,+1 555 WA,555-1234,Apt 2,1 Main St,@ann,"
      "\"Tiger (Amount: 10, Quantity: 2) Total: 20\","
      "\"https://jf/uploads/pay%20shot.png | https://jf/x/Second.PNG | https://jf/x/missing.png\","
      "\"line one\r\nline two\",# 00123,$325, 101 ,Old town,New town\r\n"
      "\r\n"
      "2026-01-07,,,,solo@x.com,,,,,,,,,,,102\r\n"
      "2026-01-02,,,,,,,,,,,,,,,\r\n";
  // A heading of "Products" does as well as "Product List", and the member's extension is in
  // capitals.
  const std::string orders_csv = "Submission ID,Submission Date,Products\n201,2026-01-03,\n";
  // No product heading at all: the "To be replaced" column makes this a replacement form, and its
  // answer becomes the quantity text.
  const std::string replace_csv =
      "Submission ID,Submission Date,To be replaced,Order Number\n301,2026-01-05,2 vials,ORD-7\n";
  // Only a CSV exactly one folder deep is a form, so top.csv and a/b/deep.csv are passed over.
  // Uploads are tied to a submission by the number in uploads_101, whichever folder that is in.
  // The missing.png under uploads_102 must therefore not go to submission 101, which names it.
  const fs::path p = zip({
      {SPRING + "/", ""},
      {SPRING + "/Spring.csv", spring_csv},
      {"Orders/orders.CSV", orders_csv},
      {"Form7/empty.csv", "Submission ID,Product List\n,x\n"},
      {"123456789012/r.csv", replace_csv},
      {SPRING + "/uploads_101/pay shot.png", "png"},
      {"Elsewhere/uploads_101/second.png", "png"},
      {SPRING + "/uploads_102/missing.png", "png"},
      {"top.csv", orders_csv},
      {"a/b/deep.csv", orders_csv},
  });
  const std::vector<forms::ExportForm> got = read_export(p);

  ASSERT_EQ(got.size(), 4u);
  // Its one row has no id, so the form is kept with nothing in it. The forms then go by date:
  // Orders on 2026-01-03, then Spring and the replacements on 2026-01-05. Spring's row without an
  // id is dated 2026-01-02 and would have put it ahead of Orders had it counted.
  EXPECT_EQ(got[0].folder, "Form7") << "no submissions sorts first";
  EXPECT_TRUE(got[0].subs.empty());
  EXPECT_EQ(got[0].form_id, "7");
  EXPECT_EQ(got[1].folder, "Orders");
  // A folder name without digits serves as the id as well as the title, while "Form7" above gives
  // "7".
  EXPECT_EQ(got[1].form_id, "Orders");
  EXPECT_EQ(got[1].title, "Orders");
  EXPECT_EQ(got[2].folder, SPRING) << "the same day as the replacement form: the zip's order stands";
  EXPECT_EQ(got[3].form_id, "123456789012");
  EXPECT_EQ(got[3].title, "123456789012");
  EXPECT_EQ(got[3].kind, "replacements");
  EXPECT_EQ(got[3].subs.at(0).qty, "2 vials");
  EXPECT_EQ(got[3].subs.at(0).order_ref, "ORD-7");
  EXPECT_TRUE(got[3].subs.at(0).items.empty());

  const forms::ExportForm& spring = got[2];
  EXPECT_EQ(spring.form_id, "123456789012345");
  EXPECT_EQ(spring.title, "Spring Group Buy");
  EXPECT_EQ(spring.kind, "orders");
  ASSERT_EQ(spring.subs.size(), 2u) << "the blank line and the row without an id make none";
  const forms::Submission& s = spring.subs[0];
  // The cell holds " 101 ", so ids are trimmed; the date next to it loses its time of day.
  EXPECT_EQ(s.sid, "101");
  EXPECT_EQ(s.date, "2026-01-05");
  EXPECT_EQ(s.first, "Jos\uFFFD") << "a byte that isn't UTF-8 is replaced";
  EXPECT_EQ(s.name, "Jos\uFFFD Diaz");
  EXPECT_EQ(s.email, "ann@x.com") << "e-mail is preferred to an email heading to its left";
  EXPECT_EQ(s.phone, "555-1234") << "a WhatsApp phone heading is not the phone";
  // The heading "Telegram or WhatsApp" could feed either field. It goes to Telegram, and WhatsApp
  // is read from its own phone column.
  EXPECT_EQ(s.telegram, "@ann");
  EXPECT_EQ(s.whatsapp, "+1 555 WA");
  EXPECT_EQ(s.line1, "1 Main St");
  EXPECT_EQ(s.line2, "Apt 2");
  EXPECT_EQ(s.city, "New town") << "a repeated heading reads its last column";
  EXPECT_EQ(s.note, "line one\nline two");
  // The cell is "# 00123": the sign and the space go, the leading zeros stay.
  EXPECT_EQ(s.invoice, "00123");
  EXPECT_EQ(s.received, 325);
  EXPECT_EQ(s.received_text, "$325");
  // The line holds name, quantity and unit price, so "Amount: 10, Quantity: 2" gives 2 at 10,
  // which agrees with the total of 20.
  EXPECT_EQ(s.items, (std::vector<forms::Line>{{"Tiger", 2, 10}}));
  EXPECT_EQ(s.total, 20);
  EXPECT_EQ(s.proofs,
            (std::vector<std::string>{SPRING + "/uploads_101/pay shot.png", "Elsewhere/uploads_101/second.png"}))
      << "matched through percent-escapes and letter case, never another submission's file";
  EXPECT_FALSE(s.item_keys.has_value());
  EXPECT_FALSE(s.paid.has_value());
  // With no first or last name, the email stands in as the name.
  EXPECT_EQ(spring.subs[1].name, "solo@x.com");
  EXPECT_TRUE(spring.subs[1].proofs.empty());
}

TEST_F(Reader, StreetAddressHeadingsInEitherOrder) {
  for (const std::string headings : {"Street Address,Street Address Line 2", "Street Address Line 2,Street Address"}) {
    // The comma in the test matters, as "Street Address" also begins the longer heading. The cells
    // are swapped along with the headings, so A is under the plain heading both times, and a
    // reader that took the first heading containing the words would fail one of the two.
    const std::string first_is_line1 = headings.rfind("Street Address,", 0) == 0 ? "A,B" : "B,A";
    const auto got =
        read_export(zip({{"F/f.csv", "Submission ID,Product List," + headings + "\n1,," + first_is_line1 + "\n"}}));
    EXPECT_EQ(got.at(0).subs.at(0).line1, "A") << headings;
    EXPECT_EQ(got.at(0).subs.at(0).line2, "B") << headings;
  }
}

TEST_F(Reader, RefusalsWordForWordAtTheirLimits) {
  const std::string csv = "Submission ID,Product List\n1,\n";
  const std::string no_forms =
      "No JotForm submissions were found in that zip. Use the zip JotForm gives you from a form's Submissions page "
      "(or Download all).";
  const std::string not_zip = "That isn't a zip file. Use the zip JotForm gives you (Download all).";

  // The stream is a temporary, so it is closed and its text written out by the end of the
  // statement, before the next line reads the file.
  std::ofstream(dir / "plain.csv") << csv;
  EXPECT_EQ(refusal(dir / "plain.csv"), not_zip);
  // It starts with the right signature but has no directory of members, so looking at the first
  // bytes alone would not be enough to refuse it.
  std::ofstream(dir / "pk.zip") << "PK\x03\x04 but nothing of a zip after it, long enough to be looked at";
  EXPECT_EQ(refusal(dir / "pk.zip"), not_zip);
  EXPECT_EQ(refusal(dir / "missing.zip"), not_zip);

  // The CSVs are good ones at the wrong depth, one at the top and one two folders down.
  EXPECT_EQ(refusal(zip({{"top.csv", csv}, {"a/b/c.csv", csv}})), no_forms);
  // One missing heading is enough to rule a CSV out: the first has products without an id, the
  // second an id without products.
  EXPECT_EQ(refusal(zip({{"F/no-id.csv", "Product List\nx\n"}, {"G/no-list.csv", "Submission ID\n1\n"}})), no_forms);
}

TEST_F(Reader, TheMemberAndSizeLimits) {
  const std::string csv = "Submission ID,Product List\n1,\n";
  // The CSV plus MAX_ENTRIES - 1 empty uploads makes exactly MAX_ENTRIES members, which is still
  // read. The one added afterwards is the first count to be refused.
  std::vector<t::Member> many{{"F/f.csv", csv}};
  for (int i = 1; i < MAX_ENTRIES; ++i) many.push_back({"F/uploads_1/" + std::to_string(i), ""});
  t::write_many(dir / "many.zip", many);
  EXPECT_EQ(refusal(dir / "many.zip"), "");
  many.push_back({"F/one-more", ""});
  t::write_many(dir / "many.zip", many);
  EXPECT_EQ(refusal(dir / "many.zip"), "That zip has too many files to be a JotForm export.");
}

TEST_F(Reader, TheCsvSizeLimit) {
  // Long cells in a column no answer is read from, up to the exact size.
  std::string big = "Submission ID,Product List,Pad\n1,,\n";
  const std::string pad_row = ",," + std::string(100000, 'a') + "\n";
  while (big.size() + pad_row.size() <= MAX_CSV_BYTES) big += pad_row;
  // The last row fills the file to the exact limit; the 3 is its two commas and its line end. At
  // least 3 bytes must be left after the loop, or the unsigned subtraction would wrap round.
  big += ",," + std::string(MAX_CSV_BYTES - big.size() - 3, 'b') + "\n";
  ASSERT_EQ(big.size(), MAX_CSV_BYTES);
  EXPECT_EQ(refusal(zip({{"Big/exact.csv", big}})), "");
  // Turning the final line end into a letter and adding a new one makes the file one byte longer
  // without adding a row. The refusal names the CSV without its folder.
  big.back() = 'c';
  big += "\n";
  EXPECT_EQ(refusal(zip({{"Big/over.csv", big}})), "over.csv is too large to be a form's submissions.");
}

TEST_F(Reader, ANameHeldTwiceIsReadFromItsLastMember) {
  // libzip's writer refuses a name twice; zips made elsewhere may hold one.
  const std::string heads = "Submission ID,Submission Date,Product List,Upload Proof of Payment\n";
  // The two f.csv members hold different submissions and dates. Read from the later one, F is
  // dated 2026-01-03 and sorts after G; the earlier one would have put it first. The two uploads
  // differ only in letter case, and the answer "pay.png" fits both, so the later is taken.
  t::write_many(dir / "twice.zip", {
                                       {"F/f.csv", heads + "1,2026-01-01,,\n"},
                                       {"F/uploads_2/Pay.png", "old"},
                                       {"G/g.csv", heads + "3,2026-01-02,,\n"},
                                       {"F/f.csv", heads + "2,2026-01-03,,pay.png\n"},
                                       {"F/uploads_2/pay.PNG", "new"},
                                   });
  const auto got = read_export(dir / "twice.zip");
  ASSERT_EQ(got.size(), 2u) << "one form for the name, not one per member";
  EXPECT_EQ(got[0].folder, "G");
  ASSERT_EQ(got[1].subs.size(), 1u);
  EXPECT_EQ(got[1].subs[0].sid, "2") << "the later member's rows";
  EXPECT_EQ(got[1].subs[0].proofs, (std::vector<std::string>{"F/uploads_2/pay.PNG"}));

  const archive::Reader zip(dir / "twice.zip");
  const auto last = zip.last_of_names();
  // Members are numbered from 0 in the order written, which makes the second F/f.csv number 3.
  EXPECT_EQ(last.at("F/f.csv"), 3);
  EXPECT_EQ(zip.find("F/f.csv"), 0) << "the first, for readers that expect a name once";
  EXPECT_EQ(archive::read_member(zip, last.at("F/f.csv")), heads + "2,2026-01-03,,pay.png\n");
}

TEST_F(Reader, AMemberThatCantBeReadIsAPlainError) {
  const fs::path locked = zip({{"F/f.csv", "Submission ID,Product List\n1,\n", true}});
  // ExportError is caught ahead of kr::Error, so that a refusal meant for the user can't pass as
  // the plain error expected here. FAIL returns from the test and throws nothing, so neither
  // handler can swallow it.
  try {
    read_export(locked);
    FAIL() << "an encrypted CSV was read";
  } catch (const forms::ExportError& e) {
    FAIL() << "the reader's own refusal: " << e.what();
  } catch (const kr::Error&) {
  }

  // The cell is one character past the limit, and the error has to name the CSV so the user can
  // tell which one it was.
  const std::string long_cell = "Submission ID,Product List\n1,\"" + std::string(sheet::FIELD_LIMIT + 1, 'x') + "\"\n";
  try {
    read_export(zip({{"F/f.csv", long_cell}}));
    FAIL() << "a field past the limit was read";
  } catch (const forms::ExportError& e) {
    FAIL() << "the reader's own refusal: " << e.what();
  } catch (const kr::Error& e) {
    EXPECT_NE(std::string(e.what()).find("f.csv"), std::string::npos) << e.what();
  }
}

TEST(ReaderParts, TitlesIdsColumnsAndProofNames) {
  // The trailing id is cut off, underscores become spaces, and runs of them and stray dashes at
  // the ends go. A name that is nothing but an id is kept, as the title would otherwise be empty,
  // and the short number in "Form 12" isn't taken for an id.
  EXPECT_EQ(_form_title("Spring_Group_Buy_123456789012345"), "Spring Group Buy");
  EXPECT_EQ(_form_title("Orders"), "Orders");
  EXPECT_EQ(_form_title("123456789012"), "123456789012");
  EXPECT_EQ(_form_title("- Fall__Sale -_123456789012"), "Fall Sale");
  EXPECT_EQ(_form_title("Form 12"), "Form 12");

  const std::vector<std::string> heads{"Your email", "Contact E-mail", "WhatsApp phone", "TG handle", "Telegram"};
  // The wanted words are tried in turn over all headings, so "e-mail" finds the second heading
  // before "email" gets to try the first. The last list holds words that rule a heading out: the
  // sole phone heading mentions WhatsApp, so nothing is found.
  EXPECT_EQ(_col(heads, {"e-mail", "email"}), "Contact E-mail");
  EXPECT_EQ(_col(heads, {"phone"}, {"whatsapp"}), std::nullopt);
  EXPECT_EQ(_col(heads, {"tg handle", "telegram"}), "TG handle");
  EXPECT_EQ(_col({" Phone "}, {"phone"}), " Phone ") << "headings are never trimmed";

  // The text is split at the bars, blank pieces are dropped, and each link is cut to its last part
  // before its escapes are decoded. "%zz" is no hex pair and stays as typed, while "%C3%A9"
  // decodes to one accented letter.
  EXPECT_EQ(_proof_names(" https://a/b/pay%20shot.png |  | c.PNG|https://a/%zz.png|https://a/caf%C3%A9.jpg "),
            (std::vector<std::string>{"pay shot.png", "c.PNG", "%zz.png", "caf\u00e9.jpg"}));
  // A plus sign is part of the name here, not a space as it would be in form data.
  EXPECT_EQ(_proof_names("a+b.png"), (std::vector<std::string>{"a+b.png"}));
}

}  // namespace
}  // namespace kr::jotform
