// The COA field parser: the text preparation, the record rule, the passes
// over realistic certificate texts, and the parse's behaviour under load
// and limits.
#include "coa/parse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "coa/parse_check.h"
#include "coa/parse_corpus.h"
#include "core/json.h"
#include "core/log.h"
#include "core/re.h"
#include "core/text.h"
#include "support/testing.h"

namespace coa = kr::coa;
using nlohmann::ordered_json;

using kr::coatest::dump;

TEST(ParseCorpus, EveryLayoutGivesItsRecord) {
  // The counter keeps its total from tests that ran earlier in the same process, one of which
  // reaches the limits on purpose. Only the difference over this loop is meaningful, so it is read
  // first and compared again at the end.
  const size_t limits = kr::re::limits_reached();
  for (const auto& c : coa::corpus::all()) {
    const std::string got = dump(coa::parse(c.text));
    // The expected JSON is parsed and written again by the same writer, so its spacing does not
    // matter. The ordered type keeps the keys as they stand, which means that the order of the
    // record's fields is part of the comparison.
    const std::string want = kr::json::dumps(ordered_json::parse(c.expected), {.ensure_ascii = false});
    EXPECT_EQ(got, want) << c.name << "\n" << c.text;
  }
  EXPECT_EQ(kr::re::limits_reached(), limits) << "no pattern may give up on a realistic certificate";
}

namespace {

const std::string DEV = std::string(KR_BINARY_DIR) + "/kestrum-dev";
namespace t = kr::testing;

using kr::coatest::bare;
using kr::coatest::check;
using kr::coatest::record;

}  // namespace

TEST(ParseFrame, PrecleanMendsNumbersAndBrackets) {
  // A comma may mark thousands or decimals, and the table fixes the outcome for each form. Before
  // mg, 1,500 and amounts ending in 000 lose the comma, while 2,500 and 12,345 get a decimal
  // point; without a unit 12,345 is a whole number. Brackets come off "[USP]" but stay on the very
  // short ones and on a pair that spans a line feed. Later patterns read the mended text, so a
  // change here shifts values in every section.
  const std::pair<const char*, const char*> cases[] = {
      {"[USP] grade", "USP grade"},
      {"[ab] and [a]", "[ab] and [a]"},
      {"[ab\ncd]", "[ab\ncd]"},
      {"1,500 mg", "1500 mg"},
      {"2,000 mg", "2000 mg"},
      {"2,500 mg", "2.500 mg"},
      {"5,000 mg", "5000 mg"},
      {"12,5mg", "12.5 mg"},
      {"0,125", "0.125"},
      {"12,345", "12345"},
      {"12,345 mg", "12.345 mg"},
      {"1,234,567", "1,234567"},  // the first comma is followed by a comma and digit
      {"99. 5 %", "99.5%"},
      {"\u0662,\u0665\u0660\u0660 mg", "\u0662\u0665\u0660\u0660 mg"},  // [1-9] is ASCII: a thousands comma
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(coa::preclean(in), out) << in;
}

// The default limit is 2000 characters, and a line of exactly that length stays whole. Where the
// window holds a space, the cut goes to the space and the line feed takes its place: 1500 letters,
// a space and 1000 letters give pieces of 1500 and 1000. With no space the cut is hard, so "ab
// cdefgh" at 4 becomes "ab", "cdef" and "gh". Texts with no long line keep their bytes, including
// "\r\n" and empty lines.
TEST(ParseFrame, ShortLinesCutByCharacters) {
  const std::string exact(2000, 'x');
  EXPECT_EQ(coa::short_lines(exact), exact);
  EXPECT_EQ(coa::short_lines(std::string(2500, 'x')), std::string(2000, 'x') + "\n" + std::string(500, 'x'));
  const std::string spaced = std::string(1500, 'a') + " " + std::string(1000, 'b');
  EXPECT_EQ(coa::short_lines(spaced), std::string(1500, 'a') + "\n" + std::string(1000, 'b'));
  EXPECT_EQ(coa::short_lines("a\r\n\nb\n"), "a\r\n\nb\n");
  EXPECT_EQ(coa::short_lines("abcdefgh", 4), "abcd\nefgh");
  EXPECT_EQ(coa::short_lines("ab cdefgh", 4), "ab\ncdef\ngh");
  EXPECT_EQ(coa::short_lines("ab\tcd", 2), "ab\n\tc\nd");  // only spaces are dropped
  // Multi-byte letters are cut where the same line of ASCII letters is.
  std::string wide, narrow;
  // Spaces fall at 699, 1399, 2099 and so on. The last one within the first 2000 characters is at
  // 1399, so the pieces are 1399, 1399 and 1300 characters long. Each accented letter takes two
  // bytes, and a limit counted in bytes would cut the wide line much earlier than the narrow one.
  for (int i = 0; i < 4100; ++i) {
    const bool gap = i % 700 == 699;
    wide += gap ? " " : "\u00e9";
    narrow += gap ? " " : "e";
  }
  const auto pieces_w = kr::text::split(coa::short_lines(wide), "\n");
  const auto pieces_n = kr::text::split(coa::short_lines(narrow), "\n");
  ASSERT_EQ(pieces_w.size(), pieces_n.size());
  for (size_t i = 0; i < pieces_w.size(); ++i) {
    // The wide piece is measured in characters and the narrow one in bytes, which for ASCII is the
    // same number. The check for valid UTF-8 then shows that no cut fell inside a letter.
    EXPECT_EQ(kr::text::length(pieces_w[i]), pieces_n[i].size());
    EXPECT_TRUE(kr::text::valid_utf8(pieces_w[i]));
  }
}

TEST(ParseFrame, NothingFoundIsAnEmptyRecord) {
  EXPECT_EQ(bare("Invoice 1234\nThank you for your order\n"), "{}");
  EXPECT_EQ(bare("\n"), "{}");
}

TEST(ParsePurityAndLabels, FirstFindingsOfTheText) {
  // These cases compare the whole record, so an extra key fails them as much as a wrong value.
  // "More than" lowers the confidence to 0.7, and the remark in the evidence is added by the
  // parser. The gap rule explains the empty case: "Purity: 45%" has a single space where the
  // pattern wants a wider gap. An assay line with several amounts gives its last one, 9.8.
  check({
      {"more than",
       "Purity   > 99.5%\nPurity   45%\n",
       {{"purity_pct", 99.5, 0.7, "Purity   > 99.5% (reported as more than this)"}}},
      {"very low",
       "HPLC Purity:   45.2%\n",
       {{"purity_pct", 45.2, 0.8, "HPLC Purity:   45.2% (very low -- check the report)"}}},
      {"one space is not a gap", "Purity: 45%\n", {}},
      {"labelled quantity wins wherever it stands",
       "Label Claim: 10 mg\nLabeled Quantity: 5 mg\n",
       {{"labeled_content_mg", 5.0, 0.8, "Labeled Quantity: 5 mg"}}},
      {"over two lines",
       "Labelled peptide\ncontent / potency: 10mg\n",
       {{"labeled_content_mg", 10.0, 0.8, "Labelled peptide content / potency: 10mg"}}},
      {"aside removed",
       "Net Peptide Content: 9.87 mg (\u2248 98.7%)\n",
       {{"tested_mg", 9.87, 0.9, "Net Peptide Content: 9.87 mg"}}},
      {"capitals stop the correction",
       "Net Peptide Content   10 MG   9.87 MG\n",
       {{"tested_mg", 10.0, 0.9, "Net Peptide Content   10 MG"}}},
      {"target with tolerance is no result", "Quantity: 10mg +10%\n", {}},
      {"last assay line", "Assay: 9.6 mg, 9.8 mg\n", {{"tested_mg", 9.8, 0.9, "Assay: 9.6 mg, 9.8 mg"}}},
  });
}

TEST(ParsePurityAndLabels, ExtractorWinsOverPurityLines) {
  coa::ParseServices with = coa::ParseServices::none();
  // The same text without an extractor gives 99.5 at 0.7, so the single entry of 98.7 at 0.9 shows
  // that the line's reading left no trace.
  with.purity = [](std::string_view) { return coa::Purity{98.7, 0.9, "HPLC 98.7%"}; };
  EXPECT_EQ(dump(coa::parse("Purity   > 99.5%\n", with)), record({{"purity_pct", 98.7, 0.9, "HPLC 98.7%"}}));
}

TEST(ParseTestedContent, BlendsRowsAndPotency) {
  // Several rows of one component are averaged, (5.01 + 4.99) / 2 = 5.0, but names are compared
  // with their case, so "bpc-157" is not averaged with "BPC-157" and the first row's 5.01 stands.
  // With two amounts before a verdict the second is the measurement and the first the label. One
  // component gives tested_mg, two give net_content_detail. In the first case 4.9MG in capitals is
  // not counted, which leaves one component, 9.8.
  check({
      {"single blend component",
       "Average Net Peptide: BPC-157 - 4.9MG, TB-500 \u2013 9.8mg\nNet Peptide Content   9 mg\n",
       {{"tested_mg", 9.8, 0.85,
         "Average Net Peptide: BPC-157 - 4.9MG, TB-500 \u2013 9.8mg Net Peptide Content 9 mg"}}},
      {"one component row",
       "Results\nBPC-157   5.01 mg  4.99 mg\n",
       {{"tested_mg", 5.0, 0.75, "BPC-157   5.01 mg  4.99 mg (average of 2)"}}},
      {"names differing in case",
       "Results\nBPC-157   5.01 mg\nbpc-157   4.99 mg\n",
       {{"tested_mg", 5.01, 0.75, "BPC-157   5.01 mg"}}},
      {"label then result then verdict",
       "Results\nBPC-157   10 mg   9.84 mg   Pass\n",
       {{"tested_mg", 9.84, 0.75, "BPC-157   10 mg   9.84 mg   Pass"}, {"overall_result", "PASS", 0.6, "Pass"}}},
      {"endotoxin and purity rows are skipped",
       "Results\nEndotoxin   0.5 EU/mg\nPurity   5 mg\nTB-500   9.9 mg\n",
       {{"tested_mg", 9.9, 0.75, "TB-500   9.9 mg"}}},
      {"avg net line", "Avg. Net 9.91 mg \u2713\n", {{"tested_mg", 9.91, 0.9, "Avg. Net 9.91 mg \u2713"}}},
      {"component table",
       "Component   Labeled   Measured\nBPC-157   5 mg   5.02 mg\nTB-500   10 mg   9.97 mg\n",
       {{"net_content_detail", "BPC-157 5.02 mg; TB-500 9.97 mg", 0.8,
         "Component Labeled Measured BPC-157 5 mg 5.02 mg TB-500 10 mg 9.97 mg"},
        // The first words end in "Lab": the laboratory fallback takes them.
        {"lab_name", "Component   Lab", 0.55, "Component   Lab"}}},
      {"figures near a potency heading",
       "Potency\nBPC-157 5.1 mg (102%)   TB-500 9.9 mg (99%)\n",
       {{"net_content_detail", "BPC-157 5.1 mg; TB-500 9.9 mg", 0.8,
         "Potency BPC-157 5.1 mg (102%) TB-500 9.9 mg (99%)"}}},
      {"single vial leaves the potency figure",
       "Potency Assay\n5.1 mg (102%)\n",
       {{"tested_mg", 5.1, 0.9, "Potency Assay 5.1 mg (1"}}},
      {"excipient ends the window",
       "Potency: 5.1 mg (102%)\nExcipient   5.0 mg (100%)   5.2 mg (104%)\n",
       {{"tested_mg", 5.1, 0.9, "Potency: 5.1 mg (1"}}},
  });
}

TEST(ParseTestedFromVials, IuTablesAndRows) {
  // The IU conversion stands with 0.33 mg although a labelled 5 mg is in the same text. Assay
  // figures without a unit are taken as mg only when they cannot be percentages: 9.91 and 9.87
  // give 9.89, while 99.1 and 98.7 give nothing. The tie case uses 0.0625 because binary floating
  // point holds it exactly; rounding to three decimals must then give the even 0.062, where
  // rounding half up would give 0.063.
  check({
      {"IU",
       "10 IU (per vial) = 0.33 mg\nNet Peptide Content: 5 mg\n",
       {{"tested_mg", 0.33, 0.85, "10 IU (per vial) = 0.33 mg"},
        {"net_content_detail", "10 IU = 0.33 mg", 0.8, "10 IU (per vial) = 0.33 mg"}}},
      {"fallback: amount before comments",
       "Sample X\n9.9 mg\nComments: ok\n",
       {{"tested_mg", 9.9, 0.75, "9.9 mg\nComments"}}},
      {"percentages are no mg", "Peptide Assay   99.1   98.7\n", {}},
      {"single assay row",
       "Content Assay   9.91   9.87\n",
       {{"tested_mg", 9.89, 0.6, "Content Assay   9.91   9.87 (mg assumed; average of 2)"}}},
      {"low purity row", "HPLC Purity   45.1\n", {}},
      {"an exact tie rounds to even",
       "Content Assay   0.0625\n",
       {{"tested_mg", 0.062, 0.6, "Content Assay   0.0625 (mg assumed; average of 1)"}}},
      {"endotoxin with a unit is left for later", "Bacterial Endotoxins   < 0.5 EU/mg\n", {}},
      {"client SID published",
       "Sample Name  BPC-157 5mg,  Client SID  Published 2026\n",
       {{"sample_name", "BPC-157 5mg", 0.8, "Sample Name  BPC-157 5mg,  Client SID  Published"},
        {"labeled_content_mg", 5.0, 0.5, "from the product name: BPC-157 5mg"}}},
  });
}

TEST(ParseBreakdowns, PerPeptideLayouts) {
  // Amounts are paired with names only when there are enough names: three amounts and two names
  // give a bare list, not a partly named one. A tested amount equal to one of the pairs, 5 mg in
  // the first case, is dropped because it is one component and not the total. In the assay rows
  // the first amount is the specification and the second the result, and the row without a peptide
  // name is not counted, hence "2 assay rows".
  check({
      {"net content pairs remove an equal tested amount",
       "Net Content: BPC-157 - 5mg\nTB-500 \u2013 10mg\nNet Peptide Content   5 mg\n",
       {{"net_content_detail", "BPC-157 5 mg; TB-500 10 mg", 0.8, "Net Content: BPC-157 - 5mg TB-500 \u2013 10mg"}}},
      {"lowercase mg only", "Net Content: BPC-157 - 5MG\nTB-500 \u2013 10mg\n", {}},
      {"content list with names",
       "Content   5.01, 4.98, 10.2 mg\nIdentity   BPC-157, TB-500, GHK-Cu   Pass\n",
       {{"net_content_detail", "BPC-157 5.01 mg; TB-500 4.98 mg; GHK-Cu 10.2 mg", 0.8, "Content   5.01, 4.98, 10.2 mg"},
        {"overall_result", "PASS", 0.6, "Pass"}}},
      {"content list without enough names",
       "Content   5.01, 4.98, 10.2 mg\nIdentity   BPC-157, TB-500   Pass\n",
       {{"net_content_detail", "5.01 mg; 4.98 mg; 10.2 mg", 0.8, "Content   5.01, 4.98, 10.2 mg"},
        {"overall_result", "PASS", 0.6, "Pass"}}},
      {"assay rows with specifications",
       "Assay (HPLC)   10 mg   9.87 mg   Pass\nPeptide content (HPLC)   10 mg of BPC-157   9.87 mg   Pass\n"
       "TB-500 (HPLC)   5 mg   4.9 mg   Conforms\n",
       {{"net_content_detail", "BPC-157 9.87 mg; TB-500 4.9 mg", 0.8, "2 assay rows"}}},
      {"lines near a heading",
       "Net peptide content\nBPC-157- 5 mg\nTB-500 - 10 mg\n",
       {{"net_content_detail", "BPC-157 5 mg; TB-500  10 mg", 0.8, "net peptide content per peptide"}}},
      {"one analyte row",
       "Analyte   Result   LOQ   Units\nBPC-157   5.01   0.1   mg\n",
       {{"tested_mg", 5.01, 0.95, "BPC-157   5.01   0.1   mg"}}},
      {"failing wording",
       "Identity   Not confirmed\nSample does not contain BPC-157\n",
       {{"identity_result", "Fail", 0.85, "Identity   Not confirmed"},
        {"sample_name", "does not contain BPC-157", 0.7, "Sample does not contain BPC-157"},
        {"identity", "Not Confirmed", 0.75, "Identity   Not confirmed"}}},
      {"only metals not detected",
       "Results\nArsenic   Not detected\nBacterial endotoxin   Not detected\nComments\n",
       {}},
      {"too many lines before comments", "Results\na\nb\nc\nd\ne\nf\nBPC-157   Not detected\nComments\n", {}},
  });
}

// A breakdown removes an earlier tested amount; one proposed after that
// comes last. ND is the value 0.0, kept as a value.
TEST(ParseBreakdowns, RecordRulesShowInTheJson) {
  // The order of the keys is the proof here. Had the later ND value merely overwritten the
  // labelled 5 mg, tested_mg would still stand first; it stands after the detail because the key
  // was removed and then added anew. In the vial case below, the row without a name counts for the
  // component above it, (5.02 + 4.98) / 2, and the mean has to print as "5.0", not "5".
  EXPECT_EQ(bare("Net Peptide Content: 5 mg\nQuantification (BPC-157)   5.02 mg   Pass\n"
                 "Quantification (TB-500)   9.98 mg   Pass\nBPC-157   ND   mg\n"),
            record({{"net_content_detail", "BPC-157 5.02 mg; TB-500 9.98 mg", 0.8, "2 quantification rows"},
                    {"tested_mg", 0.0, 0.85, "BPC-157   ND   mg (ND = none detected)"}}));
  // Equal confidence keeps the first value and evidence.
  EXPECT_EQ(bare("Identity   Incorrect\nIdentity   No match\n"),
            record({{"identity_result", "Fail", 0.85, "Identity   Incorrect"}}));
  // The pass that averages vials prints the mean as Python's %s does.
  EXPECT_EQ(bare("BPC-157 Quantitative Assay 5.02 mg Pass\nQuantitative Assay 4.98 mg Pass\n"
                 "TB-500 Quantitative Assay 10.1 mg Pass\n"),
            record({{"net_content_detail", "BPC-157 5.0 mg; TB-500 10.1 mg", 0.75,
                     "average of 2 vials: BPC-157 5.02/4.98; TB-500 10.1"},
                    {"overall_result", "PASS", 0.6, "Pass"}}));
}

// Digits of other scripts are read by value; a German desktop locale
// changes no byte of the record.
TEST(ParseNumbers, ScriptsAndLocale) {
  EXPECT_EQ(bare("Net Peptide Content: \u0669.\u0668\u0667 mg\n"),
            record({{"tested_mg", 9.87, 0.9, "Net Peptide Content: \u0669.\u0668\u0667 mg"}}));
  // The reference records must be made before the locale object exists, since they stand for the
  // output with a decimal point. Under a decimal comma, number reading or printing that follows
  // the C locale would stop at the point or write "9,87".
  std::vector<std::string> plain;
  for (const auto& c : coa::corpus::all()) plain.push_back(dump(coa::parse(c.text)));
  t::DecimalCommaLocale de;
  // Without such a locale the loop below would compare equal outputs and prove nothing, so the
  // test reports itself as skipped instead of passed.
  if (!de.ok()) GTEST_SKIP() << "no German locale could be made";
  size_t i = 0;
  for (const auto& c : coa::corpus::all()) EXPECT_EQ(dump(coa::parse(c.text)), plain[i++]) << c.name;
}

TEST(ParseLimits, ALimitReachedIsNoMatchAndTheRestComesBack) {
  t::TempDir dir;
  kr::log::setup(dir / "kestrum.log", false);
  // The run of 1500 spaces makes patterns with open-ended gaps try far more steps than the lowered
  // limit of 300 allows. The label claim stands after it, so finding that key shows that the parse
  // went on past the pattern that gave up.
  const std::string text = "Purity   > 99.5%\n" + std::string(1500, ' ') + "x\nLabel Claim: 10 mg\n";
  kr::re::testing::set_limits(300, 300);
  const auto got = coa::parse(text, coa::ParseServices::none());
  // The limits are put back before anything is checked, as other tests in the process need the
  // normal ones. The log is shut down before its file is read, so that the warning is looked for
  // in a finished file.
  kr::re::testing::reset_limits();
  kr::log::shutdown();
  EXPECT_TRUE(got.has("labeled_content_mg"));
  EXPECT_NE(t::read_file(dir / "kestrum.log").find("WARNING a pattern gave up"), std::string::npos);
}

TEST(ParseThreads, ManyAtOnceEachGetTheSingleRecord) {
  const auto certs = coa::corpus::all();
  std::vector<std::string> once;
  for (const auto& c : certs) once.push_back(dump(coa::parse(c.text)));
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 6; ++k)
    threads.emplace_back([&, k] {
      for (int round = 0; round < 5; ++round)
        for (size_t i = 0; i < certs.size(); ++i) {
          const size_t j = (i + static_cast<size_t>(k)) % certs.size();
          if (dump(coa::parse(certs[j].text)) != once[j]) ++bad;
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, 0);
}

TEST(ParseDevTool, ParsePrecleanAndShortLines) {
  t::TempDir dir;
  t::write_file(dir / "coa.txt", "Purity   > 99.5%\nLabel Claim: 10 mg\n");
  t::write_file(dir / "none.txt", "Thank you\n");
  // The byte \xff is not valid UTF-8 anywhere. The tool must still end with status 0 and show the
  // label claim instead of rejecting the file.
  t::write_file(dir / "bad.txt", "Label Claim: 10 mg \xff\n");
  t::write_file(dir / "numbers.txt", "[USP] 1,500 mg 12,5mg 99. 5 %\n");
  t::write_file(dir / "long.txt", std::string(5, 'a') + " " + std::string(5, 'b'));
  t::write_file(dir / "wide.txt", "\u00e9\u00e9\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
  auto r = t::run(DEV + " coa parse " + (dir / "coa.txt").string() + " --no-extractors");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, record({{"purity_pct", 99.5, 0.7, "Purity   > 99.5% (reported as more than this)"},
                           {"labeled_content_mg", 10.0, 0.8, "Label Claim: 10 mg"}}) +
                       "\n");
  EXPECT_EQ(t::run(DEV + " coa parse " + (dir / "none.txt").string()).out, "{}\n");
  r = t::run(DEV + " coa parse " + (dir / "bad.txt").string() + " --no-extractors");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Label Claim: 10 mg"), std::string::npos);
  EXPECT_EQ(t::run(DEV + " coa preclean " + (dir / "numbers.txt").string()).out, "USP 1500 mg 12.5 mg 99.5%\n");
  // Neither the file nor the expected output ends with a line feed, so the tool must add none,
  // unlike the parse and preclean commands. In the wide file the limit of 5 counts characters:
  // five letters, the space dropped, then five and one.
  EXPECT_EQ(t::run(DEV + " coa short-lines " + (dir / "long.txt").string() + " 8").out, "aaaaa\nbbbbb");
  EXPECT_EQ(t::run(DEV + " coa short-lines " + (dir / "wide.txt").string() + " 5").out,
            "\u00e9\u00e9\u00e9\u00e9\u00e9\n\u00e9\u00e9\u00e9\u00e9\u00e9\n\u00e9");
}

// The average-net-peptide passage is found where a search from every
// position would find it: with the line above, the line below, or neither.
TEST(ParsePurityAndLabels, AverageNetPassageAsASearchFindsIt) {
  const std::string lines[] = {
      "Average Net Peptide: BPC-157 - 4.9mg, TB-500 - 9.8mg",
      "intro\nAverage Net Peptide: BPC-157 - 4.9mg\nTB-500: 9.8mg\n",
      "\nAverage net peptide: BPC-157 - 4.9mg, TB-500 - 9.8mg\n",
      "a\nb\nc\nTB-500: 9.8mg\nAVERAGE NET PEPTIDE  BPC-157 - 4.9mg\nAverage Net Peptide: GHK - 50mg\n",
      "Average Net Peptide: BPC-157 - 4.9mg\nAverage Net Peptide: TB-500 - 9.8mg\nx\n",
      "Average\nnet peptide: BPC-157 - 4.9mg, TB-500 - 9.8mg\n",
  };
  // This pattern is the plain definition that the parser's result is measured against: the line
  // with the phrase plus one neighbour on each side where there is one. The leftmost match wins,
  // so when two lines hold the phrase the first becomes the "line above" and the second the
  // middle, and "x" is the line below. The phrase itself may run over a line end.
  const kr::re::Pattern whole(R"(([^\n]*\n)?([^\n]*average\s+net\s+peptide[^\n]*)(\n[^\n]*)?)", kr::re::IGNORECASE);
  for (const auto& text : lines) {
    auto m = whole.search(text);
    ASSERT_TRUE(m) << text;
    // The passage's pairs show in the record: what the full search gives.
    const auto got = coa::parse(text, coa::ParseServices::none());
    const auto* detail = got.find("net_content_detail");
    const auto* tested = got.find("tested_mg");
    ASSERT_TRUE(detail || tested) << text;
    const std::string evidence = detail ? detail->evidence : tested->evidence;
    const std::string collapsed = kr::re::Pattern(R"(\s+)").sub(" ", m->group(0));
    // Evidence is the passage with its white space collapsed, cut at 120 characters for a
    // breakdown and at 80 for a single tested amount. The length therefore has to follow the key
    // that was found.
    EXPECT_EQ(evidence, kr::text::cut(kr::text::strip(collapsed), detail ? 120 : 80)) << text;
  }
}
