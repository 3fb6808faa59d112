// The parser's later sections, each over small texts and the keys it
// proposes: the identifiers, the product name and dates, identity and the
// overall result, test results, reviewer and laboratory, and the last
// adjustments with the failing-wording verdicts.
#include <gtest/gtest.h>

#include "coa/parse.h"
#include "coa/parse_check.h"
#include "coa/parse_corpus.h"
#include "core/re.h"
#include "core/text.h"
#include "support/testing.h"

namespace coa = kr::coa;
using kr::coatest::bare_keys;
using kr::coatest::check_keys;
using kr::coatest::record;

namespace {

const std::vector<std::string> IDS = {"cdmo_lot_number", "coa_number", "verify_key"};

}  // namespace

// Each case gives a name, a text and the record expected for the listed keys, every entry being
// key, value, confidence and evidence; an empty list means that no lot may be proposed. The
// chain's order decides, not the confidence: with a code before "Batch/Lot", a cell and a labelled
// line all in one text, AB12345 is kept at 0.8 although the other two forms score 0.85 when they
// stand alone.
TEST(ParseLotNumber, TheChainInItsOrder) {
  // A refused value can end the search as well as fail it: the cell "Lot   N/A" yields nothing,
  // although "Lot No: 12345" follows on the next line. Values are also tidied after the match
  // while the evidence stays as printed. "2404 - 117B" is closed up to 2404-117B, and AB12 grows
  // to AB12/7 because the longer token stands in the same text, yet the evidence still ends at
  // "Batch # AB12".
  check_keys(
      {"cdmo_lot_number"},
      {
          {"labelled line",
           "Lot Number: 2404-117B\n",
           {{"cdmo_lot_number", "2404-117B", 0.85, "Lot Number: 2404-117B"}}},
          {"code before its label wins over a cell",
           "AB12345 Batch/Lot\nLot   99-887\nLot Number: 2404-117B\n",
           {{"cdmo_lot_number", "AB12345", 0.8, "AB12345 Batch/Lot"}}},
          {"table cell",
           "Product   BPC-157   Lot   99-887\n",
           {{"cdmo_lot_number", "99-887", 0.85, "Product   BPC-157   Lot   99-887"}}},
          {"stop word", "Batch No.: N/A\n", {}},
          {"stop word in the cell ends the chain", "Lot   N/A\nLot No: 12345\n", {}},
          {"stop words are whole words", "Lot No: Order\n", {}},
          {"a word holding a stop word is no stop word",
           "Lot No: Orders7\n",
           {{"cdmo_lot_number", "Orders7", 0.85, "Lot No: Orders7"}}},
          {"number inside", "Lot: Number 5\n", {}},
          {"date inside", "Lot: Date 2024\n", {}},
          {"spaces around a hyphen",
           "Lot: 2404 - 117B\n",
           {{"cdmo_lot_number", "2404-117B", 0.85, "Lot: 2404 - 117B"}}},
          {"widened to the longer token",
           "Batch # AB12 (AB12/7)\n",
           {{"cdmo_lot_number", "AB12/7", 0.85, "Batch # AB12"}}},
          {"month and year", "Lot No: March 2025\n", {{"cdmo_lot_number", "March 2025", 0.85, "Lot No: March 2025"}}},
          {"value in the cell under a batch label",
           "Batch:\n  XK-2291\n",
           {{"cdmo_lot_number", "XK-2291", 0.85, "Batch: / XK-2291"}}},
          {"capitals cell without a digit",
           "Lot   RED/BLUE\n",
           {{"cdmo_lot_number", "RED/BLUE", 0.85, "Lot   RED/BLUE"}}},
          {"capitals cell when no line holds a label",
           "Product   Lot\nBPC   ABC-XYZ\n",
           {{"cdmo_lot_number", "ABC-XYZ", 0.85, "Product   Lot / BPC   ABC-XYZ"}}},
          {"a long cell goes on to the fallback chain", "Sample   Lot   " + std::string(38, 'A') + "123\n", {}},
          {"capitalised words after Lot",
           "Product   BPC   Lot   Blue Sky\n",
           {{"cdmo_lot_number", "Blue Sky", 0.7, "Product   BPC   Lot   Blue Sky"}}},
          {"capitalised words after Batch", "Product   BPC   Batch   Blue Sky\n", {}},
      });
}

// The client SID lot is put together from two rows: the cell "12345678 - GREEN" and the cell "CAP"
// below it become one value, and the evidence joins the two lines with " / ".
TEST(ParseLotNumber, CapitalisedWordsOnlyWhenNoLotWasFound) {
  // An earlier section's lot (the client SID at 0.6) is replaced by a
  // labelled lot, never by capitalised words.
  EXPECT_EQ(bare_keys("Client   12345678 - GREEN\nSID   CAP\nLot Number: 2404-117B\n", {"cdmo_lot_number"}),
            record({{"cdmo_lot_number", "2404-117B", 0.85, "Lot Number: 2404-117B"}}));
  // By confidence alone "Blue Sky" would win here, since capitalised words after Lot score 0.7 and
  // the client SID only 0.6. The lower value must stay, so the fallback has to look at whether a
  // lot is already present; comparing confidences is not enough.
  EXPECT_EQ(bare_keys("Client   12345678 - GREEN\nSID   CAP\nProduct   BPC   Lot   Blue Sky\n", {"cdmo_lot_number"}),
            record({{"cdmo_lot_number", "12345678 - GREEN CAP", 0.6, "Client   12345678 - GREEN / SID   CAP"}}));
}

// The accreditation body's certificate number must not pass for the report's own number, so it
// yields nothing when alone and does not block XY-77 below it. Between real candidates the place
// in the pattern list counts, not the place in the text: "Report ID" beats "COA #: 2024", which
// stands a line earlier.
TEST(ParseCoaNumber, AccreditationAndListOrder) {
  // When the number sits on the line after its label, the evidence is the matched text with its
  // line feed kept, unlike the table cells of other sections, whose lines are joined with " / ".
  check_keys({"coa_number"},
             {
                 {"accreditation number removed",
                  "A2LA Certificate # 4512.01\nCertificate No: XY-77\n",
                  {{"coa_number", "XY-77", 0.9, "Certificate No: XY-77"}}},
                 {"accreditation number alone", "A2LA Certificate # 4512.01\n", {}},
                 {"number on the next line",
                  "Report No.:\nAB-123456\n",
                  {{"coa_number", "AB-123456", 0.9, "Report No.:\nAB-123456"}}},
                 {"the earlier pattern wins wherever it stands",
                  "COA #: 2024\nReport ID: ABC-12345\n",
                  {{"coa_number", "ABC-12345", 0.9, "Report ID: ABC-12345"}}},
                 {"coa prefix", "COA # COA-2291-X7\n", {{"coa_number", "COA-2291-X7", 0.9, "COA # COA-2291-X7"}}},
                 {"task number", "Task Number #48811\n", {{"coa_number", "48811", 0.9, "Task Number #48811"}}},
             });
}

// Whether letter case matters depends on the label. "Security Key" and the number sign line accept
// a key in capitals only, while "Access code" takes lower case as it is.
TEST(ParseVerifyKey, CaseAsPrinted) {
  // In the last case two lines work together. "Unique key: ABCD1234EF" finds the key and supplies
  // the evidence, then the same key after "#48811" settles its case, so the value becomes
  // abcd1234ef. The number sign line in lower case proposes nothing by itself; it only corrects a
  // key already found.
  check_keys({"verify_key"}, {
                                 {"security key in lower case", "Security Key: ab12cd34ef\n", {}},
                                 {"security key in capitals",
                                  "Security Key: AB12CD34EF\n",
                                  {{"verify_key", "AB12CD34EF", 0.8, "Security Key: AB12CD34EF"}}},
                                 {"access code in its case",
                                  "Access code: ab12cd34ef\n",
                                  {{"verify_key", "ab12cd34ef", 0.8, "Access code: ab12cd34ef"}}},
                                 {"key on the next line",
                                  "Unique Key:\nQWERTY1234\n",
                                  {{"verify_key", "QWERTY1234", 0.8, "Unique Key:\nQWERTY1234"}}},
                                 {"number sign line in capitals",
                                  "#48811 ABCDEF123456\n",
                                  {{"verify_key", "ABCDEF123456", 0.8, "#48811 ABCDEF123456"}}},
                                 {"number sign line in lower case", "#48811 abcdef123456\n", {}},
                                 {"the case printed after the number sign",
                                  "Unique key: ABCD1234EF\n#48811 abcd1234ef\n",
                                  {{"verify_key", "abcd1234ef", 0.8, "Unique key: ABCD1234EF"}}},
                             });
}

// The three confidences rank the ways a name is found: 0.8 for a firm label or a two-line cell,
// 0.75 for a table cell, 0.7 for a loose line such as "Sample:" or "Peptide:". That ranking is
// what keeps TB-500 from a cell when "Peptide: Other" follows.
TEST(ParseProductName, CellsLinesAndRefusals) {
  // The same text is trimmed differently by layout. After "Product Name:" the bracket "(Lot 2404)"
  // belongs to the value, but in a table cell the lot note is cut off, and so is a client part
  // that ran into the cell. Evidence is not trimmed with the value in the cell cases. A firm line
  // stops at a wide gap, so "Ipamorelin   Lot 7" gives only Ipamorelin and its evidence ends there
  // too.
  check_keys(
      {"sample_name"},
      {
          {"named line keeps its bracket",
           "Product Name: BPC-157 (Lot 2404)\n",
           {{"sample_name", "BPC-157 (Lot 2404)", 0.8, "Product Name: BPC-157 (Lot 2404)"}}},
          {"cell loses the lot note and the client",
           "Product   BPC-157 (Lot 2404)   Client   ACME\n",
           {{"sample_name", "BPC-157", 0.75, "Product   BPC-157 (Lot 2404)   Client   ACME"}}},
          {"cell holding a client part",
           "Product Name   BPC-157 Client SID 4471\n",
           {{"sample_name", "BPC-157", 0.75, "Product Name   BPC-157 Client SID 4471"}}},
          {"cell refused for its words", "Sample   Incubation 14 days\n", {}},
          {"two-line cell",
           "Sample   BPC-157\nName   Blend\n",
           {{"sample_name", "BPC-157 Blend", 0.8, "Sample   BPC-157 / Name   Blend"}}},
          {"loose line refused for its first word", "Sample: Description of the vial\n", {}},
          {"loose line", "Sample: Red cap vial\n", {{"sample_name", "Red cap vial", 0.7, "Sample: Red cap vial"}}},
          {"firm line ends at a gap",
           "Compound   Ipamorelin   Lot 7\n",
           {{"sample_name", "Ipamorelin", 0.8, "Compound   Ipamorelin"}}},
          {"loose line never replaces a name",
           "Product   TB-500   Client   X\nPeptide: Other\n",
           {{"sample_name", "TB-500", 0.75, "Product   TB-500   Client   X"}}},
      });
}

// Dates come out as year-month-day whatever the print. Numeric dates are read month first, so
// 03/04/2025 is 4 March; 13/01/2025 has no month 13 and is read day first, giving 2025-01-13. A
// two-digit year 26 becomes 2026. A day that does not exist, such as 30 February, proposes nothing
// and is not moved to a nearby date.
TEST(ParseDates, LabelsScansAndImpossibleDays) {
  // As with the certificate number, the label list has its own order: "Reported" wins over "Tested
  // Date" although it is printed below it. The accepted date forms differ by key, too: the
  // certificate date is read with a month in words, "3 Mar 2025", while the same form after
  // "Expiry" is left alone.
  check_keys(
      {"coa_date", "expiration_date", "mfg_date"},
      {
          {"reported", "Date Reported: 03/04/2025\n", {{"coa_date", "2025-03-04", 0.85, "Date Reported: 03/04/2025"}}},
          {"a scan's misread letters",
           "Dale Reporled: 3 Mar 2025\n",
           {{"coa_date", "2025-03-03", 0.85, "Dale Reporled: 3 Mar 2025"}}},
          {"released", "Date Released: 2025-01-31\n", {{"coa_date", "2025-01-31", 0.85, "Date Released: 2025-01-31"}}},
          {"analysis date",
           "Analysis Date > 12 June 2025\n",
           {{"coa_date", "2025-06-12", 0.85, "Analysis Date > 12 June 2025"}}},
          {"the first label in list order wins",
           "Tested Date: 01/02/2025\nReported: 2025-02-03\n",
           {{"coa_date", "2025-02-03", 0.85, "Reported: 2025-02-03"}}},
          {"published", "Published: Aug 5, 2025\n", {{"coa_date", "2025-08-05", 0.85, "Published: Aug 5, 2025"}}},
          {"expiry", "Expiry: 04/13/26\n", {{"expiration_date", "2026-04-13", 0.8, "Expiry: 04/13/26"}}},
          {"best before",
           "Best Before 2027-01-01\n",
           {{"expiration_date", "2027-01-01", 0.8, "Best Before 2027-01-01"}}},
          {"expiration date",
           "Expiration Date: 2026-12-31\n",
           {{"expiration_date", "2026-12-31", 0.8, "Expiration Date: 2026-12-31"}}},
          {"production date",
           "Production Date: 12/01/2024\n",
           {{"mfg_date", "2024-12-01", 0.8, "Production Date: 12/01/2024"}}},
          {"impossible day", "Mfg Date: 2025-02-30\n", {}},
          {"manufacture", "Manufactured: 13/01/2025\n", {{"mfg_date", "2025-01-13", 0.8, "Manufactured: 13/01/2025"}}},
          {"expiry in words is not read", "Expiry: 5 May 2026\n", {}},
      });
}

// The overall result is picky about where the word stands. "Pass" counts as the last word of the
// text or after a dash, and "PASSED" counts by its ending, but a plain "Overall result: Pass" with
// another line below gives nothing. The "Thank you" lines are therefore part of the test: without
// them the end-of-text rule could answer for the other rules.
TEST(ParseStrengthIdentityOverall, RulesInOrder) {
  // An identity line proves a pass only if the name it gives is found in the product name, so
  // BPC-157 against TB-500 yields nothing. Names must be compared as plain text: the brackets in
  // "GHK-Cu (copper)" would otherwise act as pattern characters. The unit of a strength cell is
  // case-sensitive, so "10 MG" is not read, and a labelled content at 0.8 replaces the cell's
  // 0.75.
  check_keys({"labeled_content_mg", "identity_result", "identity", "overall_result"},
             {
                 {"strength cell", "Strength   10 mg\nx\n", {{"labeled_content_mg", 10.0, 0.75, "Strength   10 mg"}}},
                 {"strength in capitals", "Strength   10 MG\nx\n", {}},
                 {"labelled content replaces the cell",
                  "Strength   10 mg\nLabeled content: 10.5 mg\n",
                  {{"labeled_content_mg", 10.5, 0.8, "Labeled content: 10.5 mg"}}},
                 {"identity named in the product name",
                  "Product Name: BPC-157\nIdentity: BPC-157\n",
                  {{"identity_result", "Pass", 0.6, "Identity: BPC-157 (sample: BPC-157)"}}},
                 {"identity naming another product", "Product Name: TB-500\nIdentity: BPC-157\n", {}},
                 {"identity name with pattern characters",
                  "Product Name: GHK-Cu (copper)\nIdentity: GHK-Cu\n",
                  {{"identity_result", "Pass", 0.6, "Identity: GHK-Cu (sample: GHK-Cu (copper))"}}},
                 {"repeated last cells",
                  "Identity (MS)   Expected   BPC-157   BPC-157\n",
                  {{"identity_result", "Pass", 0.6, "Identity (MS) Expected BPC-157 BPC-157"}}},
                 {"confirming wording",
                  "The spectrum confirms the presence of BPC-157\n",
                  {{"identity_result", "Pass", 0.6, "spectrum confirms"}}},
                 {"ticked line",
                  "Identification by MS \u2713\n",
                  {{"identity_result", "Pass", 0.6, "Identification by MS \u2713"}}},
                 {"wording keeps its spacing",
                  "Identity (MS): Not  confirmed\nok\n",
                  // No pass; the failing wording itself is read by the verdicts.
                  {{"identity", "Not  Confirmed", 0.75, "Identity (MS): Not  confirmed"},
                   {"identity_result", "Fail", 0.85, "Identity (MS): Not  confirmed"}}},
                 {"last word of the text", "Overall result: Pass\n\n", {{"overall_result", "PASS", 0.6, "Pass"}}},
                 {"after a dash", "Result - Pass\nThank you\n", {{"overall_result", "PASS", 0.6, "- Pass"}}},
                 {"an -ed word", "Overall: PASSED\nThank you\n", {{"overall_result", "PASS", 0.6, "PASSED"}}},
                 {"nothing else", "Overall result: Pass\nThank you\n", {}},
             });
}

// A pass is proposed at 0.6 and never replaces an earlier failure.
TEST(ParseStrengthIdentityOverall, NoPassOverAFailure) {
  // The ticked identification line is one that gives a Pass when it stands alone, so a Fail here
  // shows that the pass gave way and was not simply missed. The failing line's evidence must
  // survive with the value.
  EXPECT_EQ(bare_keys("Identity   Not confirmed\nIdentification \u2713\n", {"identity_result"}),
            record({{"identity_result", "Fail", 0.85, "Identity   Not confirmed"}}));
}

// The fallback takes value and verdict from one and the same line, the first that names endotoxin,
// has an amount and is no control. The control line would give 0.05 EU/mL and the last line a
// failing verdict; reading either would mix results that do not belong to the sample. An EU/mL
// amount without the word endotoxin, as in the water line, is ignored.
TEST(ParseTestResults, EndotoxinLineFallback) {
  const std::vector<std::string> keys = {"endotoxin_value", "endotoxin_result"};
  check_keys(keys, {
                       {"control line skipped, later lines unread",
                        "LAL negative control 0.05 EU/mL pass\nBacterial endotoxins   <0.5 EU/mL   Pass\n"
                        "Endotoxin 0.9 EU/mL fail\n",
                        {{"endotoxin_value", "<0.5 EU/mL", 0.7, "Bacterial endotoxins   <0.5 EU/mL   Pass"},
                         {"endotoxin_result", "Pass", 0.7, "Bacterial endotoxins   <0.5 EU/mL   Pass"}}},
                       {"no endotoxin word", "Water 0.5 EU/mL pass\n", {}},
                   });
  // With the reader's extractor: both keys proposed, the fallback stays out;
  // one proposed at 0.65, the fallback's 0.7 replaces it.
  coa::ParseServices both = coa::ParseServices::none();
  // Both confidences are set below the fallback's 0.7 on purpose for the check: had the fallback
  // run, its 0.5 EU/mL would have replaced the 0.65 value. Finding "1 EU/mg" afterwards shows that
  // two present keys keep it out altogether, and not just that it lost a comparison.
  both.tests = [](std::string_view, const coa::Put& put, const coa::FieldRecord*) {
    put("endotoxin_value", coa::FieldValue{std::string("1 EU/mg")}, 0.65, "x");
    put("endotoxin_result", coa::FieldValue{std::string("Fail")}, 0.6, "x");
  };
  const std::string text = "Endotoxin   0.5 EU/mL pass\n";
  auto got = coa::parse(text, both);
  EXPECT_EQ(std::get<std::string>(got.find("endotoxin_value")->value), "1 EU/mg");
  coa::ParseServices one = coa::ParseServices::none();
  // Here the result key is missing, so the fallback runs for both keys. Its 0.7 beats the proposed
  // 0.65, which replaces "1 EU/mg" with "0.5 EU/mL", and the absent verdict is filled from the
  // same line.
  one.tests = [](std::string_view, const coa::Put& put, const coa::FieldRecord*) {
    put("endotoxin_value", coa::FieldValue{std::string("1 EU/mg")}, 0.65, "x");
  };
  got = coa::parse(text, one);
  EXPECT_EQ(std::get<std::string>(got.find("endotoxin_value")->value), "0.5 EU/mL");
  EXPECT_EQ(got.find("endotoxin_value")->confidence, 0.7);
  EXPECT_EQ(std::get<std::string>(got.find("endotoxin_result")->value), "Pass");
}

// In a table the name is taken from the column under the label: the reviewer stands second in the
// heading, so Jane Smith is read and not John Doe. Degrees leave the value but stay in the
// evidence. A cell that holds a title instead of a name is refused, and the search goes on one
// line down in the same column. With two reviewer labels in one heading the first decides, hence
// Ann Lee and not Bob Kay.
TEST(ParseReviewer, CellsLabelsAndSignatures) {
  // The labels are not interchangeable: "Approved by:" and "Lab Director:" accept a name on their
  // own line, while "Reviewed by: Jane Smith" gives nothing and needs the name below it. The last
  // three cases look exactly like a signature, two capitalised words over a job title, and must be
  // refused for their words. Loosening the signature rule would turn "Sample Report" into a
  // reviewer.
  check_keys(
      {"reviewed_by"},
      {
          {"table cell with degrees",
           "Tested By   Reviewed By\nJohn Doe   Jane Smith, Ph.D.\n",
           {{"reviewed_by", "Jane Smith", 0.6, "Tested By   Reviewed By / John Doe   Jane Smith, Ph.D."}}},
          {"a refused cell lets the next line be tried",
           "Tested By   Reviewed By\nJohn Doe   Lab Director\nJohn Doe   Jane Smith\n",
           {{"reviewed_by", "Jane Smith", 0.6, "Tested By   Reviewed By / John Doe   Jane Smith"}}},
          {"first reviewer label only",
           "Released by   Approved by\nAnn Lee   Bob Kay\n",
           {{"reviewed_by", "Ann Lee", 0.6, "Released by   Approved by / Ann Lee   Bob Kay"}}},
          {"label alone over the name",
           "Reviewed by:\nJane Smith\n",
           {{"reviewed_by", "Jane Smith", 0.6, "Reviewed by: / Jane Smith"}}},
          {"label, blank line, name",
           "Reviewed by the laboratory\n\nJane Smith\n",
           {{"reviewed_by", "Jane Smith", 0.6, "Reviewed by the laboratory\n\nJane Smith"}}},
          {"name on the label's own line", "Reviewed by: Jane Smith\n", {}},
          {"approved by", "Approved by: Jane Smith\n", {{"reviewed_by", "Jane Smith", 0.6, "Approved by: Jane Smith"}}},
          {"lab director",
           "Lab Director: Jane Smith\n",
           {{"reviewed_by", "Jane Smith", 0.6, "Lab Director: Jane Smith"}}},
          {"lab director's name ends with its line",
           "Lab Director: Jane Smith\nDate: 2025-01-02\n",
           {{"reviewed_by", "Jane Smith", 0.6, "Lab Director: Jane Smith"}}},
          {"qc director in any case",
           "QC Director: jane smith\n",
           {{"reviewed_by", "jane smith", 0.6, "QC Director: jane smith"}}},
          {"signature over a reviewer title",
           "Jane Roe, PhD\nQC Reviewer\n",
           {{"reviewed_by", "Jane Roe", 0.6, "Jane Roe, PhD / QC Reviewer"}}},
          {"signature over a director title",
           "John Smith\nLaboratory Director\n",
           {{"reviewed_by", "John Smith", 0.6, "John Smith / Laboratory Director"}}},
          {"signature over a chemist",
           "Jane Smith\nSenior Chemist\n",
           {{"reviewed_by", "Jane Smith", 0.6, "Jane Smith / Senior Chemist"}}},
          {"reader version", "Reader Version\nAnalyst\n", {}},
          {"digitally signed", "Digitally Signed\nChemist\n", {}},
          {"refusal words", "Sample Report\nQC Reviewer\n", {}},
      });
}

// No proposed reviewer ever holds a line feed, whatever the lines around
// the name hold.
TEST(ParseReviewer, NamesEndWithTheirLine) {
  // An empty second string means that no reviewer may be proposed. The pairs split names at
  // awkward places: "Approved by: Jane" over "Smith" gives just Jane, and "Dr." over "Jane Smith"
  // gives "Dr", because the name is not carried on to the next line. A label with nothing after it
  // may still find its name one line down, as "Lab Director:" does, but the name then ends with
  // that line.
  const std::pair<const char*, const char*> cases[] = {
      {"Reviewed by:\nJane\nSmith\n", "Jane"},  {"Approved by: Jane\nSmith\n", "Jane"},
      {"Approved by: Dr.\nJane Smith\n", "Dr"}, {"QC Director: Jane\nSmith Roe\n", ""},
      {"Lab Director: Jane\nSmith\n", "Jane"},  {"Lab Director:\nJane Smith\nDate: 1\n", "Jane Smith"},
      {"Reported by: J.\nSmith\n", ""},
  };
  for (const auto& [text, name] : cases) {
    auto got = coa::parse(text, coa::ParseServices::none());
    const auto* who = got.find("reviewed_by");
    // An absent key is compared as an empty string, which lets one table hold both the found and
    // the refused cases. The text is streamed in because the name alone would not tell which case
    // failed.
    EXPECT_EQ(who ? std::get<std::string>(who->value) : "", name) << text;
  }
  // The corpus is parsed with the default services instead of none, so the rule is also checked on
  // whatever the full parse proposes. Certificates without a reviewer are passed over.
  for (const auto& c : coa::corpus::all()) {
    auto got = coa::parse(c.text);
    if (const auto* who = got.find("reviewed_by")) {
      EXPECT_EQ(std::get<std::string>(who->value).find('\n'), std::string::npos) << c.name;
    }
  }
}

// Three tiers are covered. Known laboratories come from a table at 0.7, where the row order
// decides: of two names in one text the one with the earlier row wins, even when it is printed
// later. The value is the table's own spelling and the evidence is the text as printed. A report
// number's prefix can be enough to name the laboratory.
TEST(ParseLaboratory, TableThenFallbacks) {
  // The two fallbacks score 0.55, so a table match outranks them. First words count only at the
  // very start of the text; one line above them is enough to lose the match. The two-line logo is
  // recased, ZETA over LABORATORIES becoming "Zeta Laboratories", while its evidence keeps the
  // capitals and the line feed. An ordinary heading word such as PRODUCT over LABS is refused.
  check_keys({"lab_name"},
             {
                 {"code prefix", "Report KVR-2024-0117\n", {{"lab_name", "Kovera Labs", 0.7, "KVR-2024-"}}},
                 {"earlier table row", "Anresco\nTested by Janoshik\n", {{"lab_name", "Janoshik", 0.7, "Janoshik"}}},
                 {"matched text as printed", "bt  labs\nBT Labs report\n", {{"lab_name", "BTLabs", 0.7, "BT Labs"}}},
                 {"first words",
                  "Acme Testing Labs\nReport\n",
                  {{"lab_name", "Acme Testing Labs", 0.55, "Acme Testing Labs"}}},
                 {"first words only at the start", "Report\nAcme Testing Labs\n", {}},
                 {"two-line logo",
                  "ZETA\nLABORATORIES\nReport\n",
                  {{"lab_name", "Zeta Laboratories", 0.55, "ZETA\nLABORATORIES"}}},
                 {"logo word refused", "PRODUCT\nLABS\n", {}},
                 {"nothing", "Report\nThank you\n", {}},
             });
}

// An amount in the product name is a weak hint, hence 0.5, below the other ways of reading the
// labelled content seen here. It is used only when it is the one clear amount: a plus sign, a
// second amount or a figure over 5000 each rule it out.
TEST(ParseAdjustments, ContentFromTheProductName) {
  // In "ABC-157 mg" the digits belong to the hyphenated name, so 157 must not be read as an
  // amount. "Label Claim: 5 mg" shows that an earlier reading stays: 5.0 at 0.8 is kept and the
  // name's 10 is not used.
  check_keys({"labeled_content_mg"}, {
                                         {"one amount",
                                          "Product Name: Peptide X 10mg\n",
                                          {{"labeled_content_mg", 10.0, 0.5, "from the product name: Peptide X 10mg"}}},
                                         {"a plus sign", "Product Name: A + B 10mg\n", {}},
                                         {"over 5000", "Product Name: X 6000mg\n", {}},
                                         {"two amounts", "Product Name: Kit 10mg x 10 vials 100 mg\n", {}},
                                         {"glued to a hyphen", "Product Name: ABC-157 mg\n", {}},
                                         {"a labelled content already read",
                                          "Product Name: Peptide X 10mg\nLabel Claim: 5 mg\n",
                                          {{"labeled_content_mg", 5.0, 0.8, "Label Claim: 5 mg"}}},
                                     });
}

TEST(ParseAdjustments, OneAmountPerBatch) {
  // The text is only "x", so the record holds nothing but what this service proposes and what the
  // last adjustments make of it. The evidence string is the real input: the amounts per batch are
  // read from it, while the tested value 10.1 is their mean, (10.2 + 10.0) / 2.
  const auto with_tested = [](std::string lot, std::string evidence, bool detail) {
    coa::ParseServices s = coa::ParseServices::none();
    s.tests = [lot, evidence, detail](std::string_view, const coa::Put& put, const coa::FieldRecord*) {
      put("cdmo_lot_number", coa::FieldValue{lot}, 0.9, "lot");
      put("tested_mg", coa::FieldValue{10.1}, 0.9, evidence);
      if (detail) put("net_content_detail", coa::FieldValue{std::string("earlier")}, 0.85, "earlier");
    };
    return kr::coatest::dump(coa::parse("x\n", s));
  };
  // Two lots, two amounts and "average of 2 vials" agree, so they are paired in order: AB12 with
  // 10.2 mg, CD34 with 10.0 mg. The single tested amount then leaves the record, because a mean
  // over different batches describes neither of them. The new detail enters at 0.8 and its
  // evidence gets a note on how it came about.
  EXPECT_EQ(with_tested("AB12 / CD34", "10.2 mg, 10.0 mg (average of 2 vials)", false),
            record({{"cdmo_lot_number", "AB12 / CD34", 0.9, "lot"},
                    {"net_content_detail", "AB12: 10.2 mg; CD34: 10.0 mg", 0.8,
                     "10.2 mg, 10.0 mg (average of 2 vials) -- one amount per batch"}}));
  // A detail already there at 0.8 or more stays; the single amount goes.
  EXPECT_EQ(
      with_tested("AB12, CD34", "10.2 mg, 10.0 mg (average of 2 vials)", true),
      record({{"cdmo_lot_number", "AB12, CD34", 0.9, "lot"}, {"net_content_detail", "earlier", 0.85, "earlier"}}));
  // Each row misses one condition for the split: too few amounts for the lots, pieces not taken as
  // lot codes, a single lot, or wording other than "average of". In all of them the tested amount
  // has to stay.
  const std::string unchanged[][2] = {
      {"AB12 / CD34 / EF56", "average of 30 vials: 10 mg"},  // the count matches, one amount is not three
      {"Lot A / Lot B", "10.2 mg, 10.0 mg (average of 2 vials)"},
      {"AB12", "10.2 mg (average of 1 vials)"},
      {"AB12 / CD34", "10.2 mg, 10.0 mg (mean of 2 vials)"},
  };
  // Only the presence of the key is checked. The quotes in the searched string tie the match to
  // the JSON key, so the same words inside a value would not satisfy it.
  for (const auto& [lot, evidence] : unchanged)
    EXPECT_NE(with_tested(lot, evidence, false).find("\"tested_mg\""), std::string::npos) << lot;
}

// Failing wording scores 0.85, high enough to replace the passes other sections propose at 0.6 and
// 0.7. It has to be a real statement: "Result: FAIL" gives no verdict here, and "no growth
// detected" must not match through the words "growth detected" inside it.
TEST(ParseVerdicts, FailingWordingOnly) {
  // Endotoxin is judged by arithmetic. 12.4 against a limit of 5 fails, 0.3 does not, and exactly
  // 5 does not either, since only a value above the limit fails. A limit printed without a unit is
  // taken in the value's unit, but EU/mg against EU/mL is not compared at all. A "Pass" on the
  // same line also stops the comparison. Of two failing identity lines the first keeps its
  // evidence, as equal confidence does not replace.
  check_keys(
      {"overall_result", "identity_result", "sterility_result", "endotoxin_result"},
      {
          {"does not conform",
           "Conclusion: Does not conform\nx\n",
           {{"overall_result", "FAIL", 0.85, "Conclusion: Does not conform"}}},
          {"a fail word alone", "Result: FAIL\nx\n", {}},
          {"identity",
           "Identity: not consistent with reference\n",
           {{"identity_result", "Fail", 0.85, "Identity: not consistent with reference"}}},
          {"growth",
           "Sterility: growth detected\n",
           {{"sterility_result", "Fail", 0.85, "Sterility: growth detected"}}},
          {"positive", "Sterility test: positive\n", {{"sterility_result", "Fail", 0.85, "Sterility test: positive"}}},
          {"no growth", "Sterility: no growth detected\n", {}},
          {"endotoxin over its limit",
           "Endotoxin 12.4 EU/mg (limit < 5)\n",
           {{"endotoxin_result", "Fail", 0.85, "Endotoxin 12.4 EU/mg (limit < 5)"}}},
          {"same unit printed",
           "Endotoxin: 6 EU/vial, limit: NMT 5 EU/vial\n",
           {{"endotoxin_result", "Fail", 0.85, "Endotoxin: 6 EU/vial, limit: NMT 5 EU/vial"}}},
          {"under its limit", "Endotoxin 0.3 EU/mg (limit < 5)\n", {}},
          {"equal to its limit", "Endotoxin 5 EU/mg (limit < 5)\n", {}},
          {"another unit", "Endotoxin 12.4 EU/mg (limit 5 EU/mL)\n", {}},
          {"the line also says pass", "Endotoxin 12.4 EU/mg Pass (limit 5)\n", {}},
          {"the first failing line's evidence stays",
           "Identity: not identified\nIdentity: inconsistent\n",
           {{"identity_result", "Fail", 0.85, "Identity: not identified"}}},
      });
}

// A failure at 0.85 replaces a pass proposed at less, and not one at 0.85.
TEST(ParseVerdicts, ReplaceALowerPass) {
  EXPECT_EQ(bare_keys("Product Name: BPC-157\nIdentity: BPC-157\nIdentity: not identified\n", {"identity_result"}),
            record({{"identity_result", "Fail", 0.85, "Identity: not identified"}}));
  // The same sterility line gives a Fail at 0.85 when nothing else is proposed. Against an
  // extractor's Pass at 0.9 it is the lower of the two and must leave the value alone.
  coa::ParseServices sure = coa::ParseServices::none();
  sure.tests = [](std::string_view, const coa::Put& put, const coa::FieldRecord*) {
    put("sterility_result", coa::FieldValue{std::string("Pass")}, 0.9, "lab");
  };
  auto got = coa::parse("Sterility: growth detected\n", sure);
  EXPECT_EQ(std::get<std::string>(got.find("sterility_result")->value), "Pass");
}

// The developer tool shows the later sections' keys with the library's values.
TEST(ParseDevTool, ShowsTheIdentifiersAndPeople) {
  kr::testing::TempDir dir;
  // Every line is there for one of the keys checked below, apart from "Thank you", which keeps
  // PASSED from being the last word of the text. The two-line logo has to open the text to be
  // found.
  const std::string text =
      "ZETA\nLABORATORIES\nReport ID: QA-240117\nAB12345 Batch/Lot\nAccess code: ab12cd34ef\n"
      "Date Reported: 03/04/2025\nApproved by: Jane Smith\nOverall: PASSED\nThank you\n";
  kr::testing::write_file(dir / "coa.txt", text);
  // The tool is run as a separate process from the build directory, so it must be built before
  // this test runs. Extractors are switched off to make its output comparable with the library's
  // bare record.
  auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev coa parse " + (dir / "coa.txt").string() +
                            " --no-extractors");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kr::coatest::bare(text) + "\n");
  // Comparing the two outputs cannot show a key that both of them lack, so each expected key is
  // also looked for by name.
  for (const char* key :
       {"cdmo_lot_number", "coa_number", "verify_key", "coa_date", "reviewed_by", "lab_name", "overall_result"})
    EXPECT_NE(r.out.find(std::string("\"") + key + "\""), std::string::npos) << key;
}
