// Certificate texts the parser tests (and its benchmark) make: several lab
// layouts, each as a PDF's own text would give it and as a scan's
// recognised text would (uneven gaps between cells, decimal and thousands
// commas, a percentage broken after its point, bracketed marks, a no-break
// space before a unit, units in capitals, "ug" and "mcg", a misread letter),
// each with the whole field record expected from it: every key the parser
// proposes, in the order first proposed, each with value, confidence and
// evidence.
//
// Add a layout as a function returning its texts.
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace kr::coa::corpus {

// Pairs parser input with the exact record it should give. Each layout function joins cells with
// row or scan_row, ends them as lines with lines(), often puts a shared head in front, and sets
// the literal expected JSON beside the text. all() calls the layouts in a fixed order and gathers
// their certificates into one vector. The evidence strings quote the made text down to its gaps,
// so changing a joining helper or a cell's length also means changing the expected records. The
// functions share only the constant NBSP, and each call builds its texts anew.
struct Certificate {
  // Tells the cases apart in a failure message. The scan form of a layout carries the same name
  // with ", scan" after it, so a pair is easy to find. All three members are strings filled by
  // position, so the compiler won't notice if two are swapped.
  std::string name;
  // The full input, with every line ended by a newline, the last one included.
  std::string text;
  std::string expected;  // the record as JSON, keys in order
};

// Table cells joined by a gap of `gap` spaces.
inline std::string row(const std::vector<std::string>& cells, size_t gap = 3) {
  // With the default gap, {"Test", "Result"} gives "Test" and "Result" three spaces apart. An
  // empty list gives an empty string.
  std::string out;
  // The gap goes before each cell but the first, so a row has no leading or trailing spaces of its
  // own. A cell may hold spaces itself: "5.01 mg  4.99 mg" is one cell with two figures, set
  // closer together than the columns are.
  for (size_t i = 0; i < cells.size(); ++i) out += (i ? std::string(gap, ' ') : "") + cells[i];
  return out;
}

// A scan's row: the gaps as recognition leaves them, uneven.
inline std::string scan_row(const std::vector<std::string>& cells) {
  std::string out;
  // The gap is 3 to 6 spaces, worked out from the cell's position and its length in bytes, so it
  // looks irregular yet is the same on every run. For {"HPLC Purity", "99.31"} the second cell
  // gives 3 + (1 * 5 + 5) % 4 = 5 spaces, which is what the header block's evidence shows. Making
  // a cell one character longer can therefore change the gap before it, and with it the expected
  // evidence.
  for (size_t i = 0; i < cells.size(); ++i)
    out += (i ? std::string(3 + (i * 5 + cells[i].size()) % 4, ' ') : "") + cells[i];
  return out;
}

// Ends every line with a newline, not just those between two lines, so that head + lines(...) can
// be joined directly without the last line of the head running into the first of the body.
inline std::string lines(const std::vector<std::string>& ls) {
  std::string out;
  // An empty string in the list becomes a blank line, which signatures() uses to set its names
  // apart from the heading. An empty list adds nothing.
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// Stands in place of the ordinary space between number and unit, not next to it: "10" + NBSP +
// "mg". In UTF-8 it is two bytes, neither of them an ASCII space, so code that looks only for ' '
// does not see a gap there.
const std::string NBSP = "\u00a0";

// A scan's recognised prose: a capital I read as a lower-case l at the start
// of a word, and a decimal point read as a comma.
inline std::string text_noise(std::string s) {
  // One pass in place is enough. Both replacements keep the length, and neither makes or removes a
  // space, newline or digit, which are what the tests on neighbouring characters look for, so an
  // earlier change can't affect a later one.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == 'I' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\n')) s[i] = 'l';
    // A point is changed only between two digits: "12.4" becomes "12,4", but "Dr." and the full
    // stop ending a sentence stay. The bounds are tested first so that neither neighbour is read
    // outside the string, and i + 1 < size also holds up for short strings where size - 1 could
    // wrap. The cast is needed because isdigit is undefined for negative char values, which the
    // bytes of non-ASCII text can be.
    if (s[i] == '.' && i > 0 && i + 1 < s.size() && isdigit(static_cast<unsigned char>(s[i - 1])) &&
        isdigit(static_cast<unsigned char>(s[i + 1])))
      s[i] = ',';
  }
  // The argument was taken by value, so the caller's text is unchanged and can still be used for
  // the clean form.
  return s;
}

// A single peptide: HPLC purity rows and a net content line.
inline std::vector<Certificate> single_peptide() {
  // Neither expected record has a lab_name, although the second line names a laboratory; compare
  // logo_lab(), where one is expected.
  const std::string head = lines({"Certificate of Analysis", "Nordwell Analytical Laboratory", "Sample: BPC-157 10mg"});
  // The two purity cells are averaged: (99.52 + 99.48) / 2 = 99.5. The content row holds the
  // label's 10 mg first and the measured 9.87 mg second, and the second is the tested amount. The
  // labelled amount comes from its own "Label Claim" line at confidence 0.8, so the 10mg in the
  // sample name is not used for it. Other layouts, with no such line, expect the name's amount at
  // only 0.5.
  return {
      {"single peptide",
       head + lines({row({"Test", "Result"}), row({"HPLC Purity", "99.52", "99.48"}),
                     row({"Net Peptide Content", "10 mg", "9.87 mg"}), "Label Claim: 10 mg"}),
       R"json({"purity_pct":{"value":99.5,"confidence":0.9,"evidence":"HPLC Purity   99.52   99.48 (average of 2)"},"labeled_content_mg":{"value":10.0,"confidence":0.8,"evidence":"Label Claim: 10 mg"},"tested_mg":{"value":9.87,"confidence":0.9,"evidence":"Net Peptide Content   10 mg   9.87 mg"},"sample_name":{"value":"BPC-157 10mg","confidence":0.7,"evidence":"Sample: BPC-157 10mg"}})json"},
      // Decimal commas before MG are not mended (the clean-up needs mg) and the second-amount correction needs mg, so
      // the label's 10 is taken; "Purlty" and "99,52" give no purity row.
      {"single peptide, scan",
       head + lines({scan_row({"Test", "Result"}), scan_row({"HPLC Purlty", "99,52", "99,48"}),
                     scan_row({"Net Peptide Content", "10 MG", "9,87 MG"}), "Label Claim: 10" + NBSP + "mg"}),
       R"json({"labeled_content_mg":{"value":10.0,"confidence":0.8,"evidence":"Label Claim: 10 mg"},"tested_mg":{"value":10.0,"confidence":0.9,"evidence":"Net Peptide Content     10 MG"},"sample_name":{"value":"BPC-157 10mg","confidence":0.7,"evidence":"Sample: BPC-157 10mg"}})json"},
  };
}

// A blend with an average-net-peptide passage.
inline std::vector<Certificate> blend_passage() {
  // The name carries two amounts, 10mg/10mg, and neither record expects a labeled_content_mg from
  // it.
  const std::string head = lines({"CERTIFICATE OF ANALYSIS", "Product: BPC-157 / TB-500 Blend 10mg/10mg"});
  return {
      {"blend passage",
       head + lines({"Purity   > 99.1%", "Vial 1 - 20mg", "Average Net Peptide: BPC-157 - 9.9mg, TB-500 \u2013 10.1mg",
                     "BPC-157: 9.9mg", "Net Peptide Content: 20.0 mg"}),
       R"json({"purity_pct":{"value":99.1,"confidence":0.7,"evidence":"Purity   > 99.1% (reported as more than this)"},"net_content_detail":{"value":"BPC-157 9.9 mg; TB-500 10.1 mg","confidence":0.8,"evidence":"Vial 1 - 20mg Average Net Peptide: BPC-157 - 9.9mg, TB-500 \u2013 10.1mg BPC-157: 9.9mg"},"sample_name":{"value":"BPC-157 / TB-500 Blend 10mg/10mg","confidence":0.7,"evidence":"Product: BPC-157 / TB-500 Blend 10mg/10mg"}})json"},
      // The broken percentage and the bracketed name are mended; the same record.
      {"blend passage, scan",
       head + lines({"Purity    > 99. 1 %", "Vial 1 - 20mg",
                     "Average Net Peptide: [BPC-157] - 9,9mg, TB-500 \u2013 10,1 mg", "BPC-157: 9,9MG",
                     "Net Peptide Content: 20,0 mg"}),
       R"json({"purity_pct":{"value":99.1,"confidence":0.7,"evidence":"Purity    > 99.1% (reported as more than this)"},"net_content_detail":{"value":"BPC-157 9.9 mg; TB-500 10.1 mg","confidence":0.8,"evidence":"Vial 1 - 20mg Average Net Peptide: BPC-157 - 9.9 mg, TB-500 \u2013 10.1 mg BPC-157: 9,9MG"},"sample_name":{"value":"BPC-157 / TB-500 Blend 10mg/10mg","confidence":0.7,"evidence":"Product: BPC-157 / TB-500 Blend 10mg/10mg"}})json"},
  };
}

// A results block with one row per component and several vials.
inline std::vector<Certificate> results_block() {
  // The sample name has no amount in it, so neither record has a labeled_content_mg.
  const std::string head = lines({"Lab Report", "Sample: GLOW blend"});
  // Each row's two figures are averaged on their own and shown with two decimals: (5.01 + 4.99) /
  // 2 = 5.00, (10.2 + 10.0) / 2 = 10.10 and (50.3 + 49.9) / 2 = 50.10. In the scan only the first
  // row counts and it is taken as one product, so its average of 5.0 moves from net_content_detail
  // to tested_mg, at 0.75 instead of 0.8.
  return {
      {"results block",
       head + lines({"Results", row({"BPC-157", "5.01 mg  4.99 mg"}), row({"TB-500", "10.2 mg  10.0 mg"}),
                     row({"GHK-Cu", "50.3 mg  49.9 mg"}), "Comments: none"}),
       R"json({"net_content_detail":{"value":"BPC-157 5.00 mg; TB-500 10.10 mg; GHK-Cu 50.10 mg","confidence":0.8,"evidence":"BPC-157   5.01 mg  4.99 mg / TB-500   10.2 mg  10.0 mg / GHK-Cu   50.3 mg  49.9 mg (average of 2 vials)"},"sample_name":{"value":"GLOW blend","confidence":0.7,"evidence":"Sample: GLOW blend"}})json"},
      // "10,2 MG" ends the component rows after one, so the first row is read as a single product.
      {"results block, scan",
       head + lines({"Results", scan_row({"BPC-157", "5,01 mg  4,99 mg"}), scan_row({"TB-500", "10,2 MG  10,0 MG"}),
                     scan_row({"GHK-Cu", "50,3 mg  49,9 mg"}), "Comments: none"}),
       R"json({"tested_mg":{"value":5.0,"confidence":0.75,"evidence":"BPC-157    5.01 mg  4.99 mg (average of 2)"},"sample_name":{"value":"GLOW blend","confidence":0.7,"evidence":"Sample: GLOW blend"}})json"},
  };
}

// Result rows given in micrograms.
inline std::vector<Certificate> micrograms() {
  // The average is taken and then shown in mg: (2500 + 2510) / 2 = 2505 micrograms, or 2.505 mg.
  // The clean form has the unit once, in the row's name, with the figures split by a semicolon;
  // the scan has it after each figure. Between them they cover both places a unit can stand. The
  // labelled 5.0 comes from the product name, so it is the last entry and has a low confidence.
  return {
      {"micrograms",
       lines({"Analysis Report", "Sample: Semaglutide 5mg", "Results", row({"Amount (mcg)", "2500; 2510"}),
              row({"Purity", "99.1%"})}),
       R"json({"purity_pct":{"value":99.1,"confidence":0.85,"evidence":"Purity 99.1%"},"tested_mg":{"value":2.505,"confidence":0.75,"evidence":"Amount (mcg)   2500; 2510 (micrograms, shown in mg) (average of 2)"},"sample_name":{"value":"Semaglutide 5mg","confidence":0.7,"evidence":"Sample: Semaglutide 5mg"},"labeled_content_mg":{"value":5.0,"confidence":0.5,"evidence":"from the product name: Semaglutide 5mg"}})json"},
      // Thousands commas before ug are dropped; the same amount.
      {"micrograms, scan",
       lines({"Analysis Report", "Sample: Semaglutide 5mg", "Results", scan_row({"Amount", "2,500 ug   2,510 ug"}),
              scan_row({"Purity", "99. 1 %"})}),
       R"json({"purity_pct":{"value":99.1,"confidence":0.85,"evidence":"Purity 99.1%"},"tested_mg":{"value":2.505,"confidence":0.75,"evidence":"Amount   2500 ug   2510 ug (micrograms, shown in mg) (average of 2)"},"sample_name":{"value":"Semaglutide 5mg","confidence":0.7,"evidence":"Sample: Semaglutide 5mg"},"labeled_content_mg":{"value":5.0,"confidence":0.5,"evidence":"from the product name: Semaglutide 5mg"}})json"},
  };
}

// A potency assay with per-vial cells and their percentage of the label.
inline std::vector<Certificate> potency_vials() {
  // The 5 mg here is the label the vials' percentages refer to: 5.12 / 5 = 102.4%. Changing it
  // would mean changing the cells and both records as well.
  const std::string head = lines({"Certificate of Analysis", "Product: Tirzepatide 5 mg"});
  // Three vials average (5.12 + 5.08 + 5.10) / 3 = 5.1 mg. In the scan the middle one drops out,
  // leaving (5.12 + 5.10) / 2 = 5.11. One reading gives two entries, the vial list and the
  // average, with the same evidence. That evidence is put together from the figures rather than
  // copied from the line, so it shows commas between vials and not the row's gaps.
  return {
      {"potency vials",
       head + lines({"Potency Assay (HPLC)", row({"5.12 mg (102.4%)", "5.08 mg (101.6%)", "5.10 mg (102.0%)"}),
                     "Excipient: mannitol"}),
       R"json({"net_content_detail":{"value":"3 vials: 5.12 mg (102.4% of label); 5.08 mg (101.6% of label); 5.10 mg (102.0% of label)","confidence":0.8,"evidence":"3 vials: 5.12 mg (102.4%), 5.08 mg (101.6%), 5.10 mg (102.0%) (average)"},"tested_mg":{"value":5.1,"confidence":0.9,"evidence":"3 vials: 5.12 mg (102.4%), 5.08 mg (101.6%), 5.10 mg (102.0%) (average)"},"sample_name":{"value":"Tirzepatide 5 mg","confidence":0.7,"evidence":"Product: Tirzepatide 5 mg"},"labeled_content_mg":{"value":5.0,"confidence":0.5,"evidence":"from the product name: Tirzepatide 5 mg"}})json"},
      // "5,08 MG" is no vial figure: two vials are averaged.
      {"potency vials, scan",
       head + lines({"Potency Assay (HPLC)", scan_row({"5,12 mg (102.4%)", "5,08 MG (101.6%)", "5,10 mg (102. 0 %)"}),
                     "Excipient: mannitol"}),
       R"json({"net_content_detail":{"value":"2 vials: 5.12 mg (102.4% of label); 5.10 mg (102.0% of label)","confidence":0.8,"evidence":"2 vials: 5.12 mg (102.4%), 5.10 mg (102.0%) (average)"},"tested_mg":{"value":5.11,"confidence":0.9,"evidence":"2 vials: 5.12 mg (102.4%), 5.10 mg (102.0%) (average)"},"sample_name":{"value":"Tirzepatide 5 mg","confidence":0.7,"evidence":"Product: Tirzepatide 5 mg"},"labeled_content_mg":{"value":5.0,"confidence":0.5,"evidence":"from the product name: Tirzepatide 5 mg"}})json"},
  };
}

// An amount given in IU with its mg.
inline std::vector<Certificate> international_units() {
  // One passage gives both tested_mg, the bare 3.33, and net_content_detail, which keeps the IU
  // beside it. The evidence begins at "10 IU", without the "Content:" before it. The name's 10IU
  // is not an amount in mg, so no labeled_content_mg is expected.
  return {
      {"IU",
       lines({"Certificate of Analysis", "Product: HGH 10IU", "Content: 10 IU (per vial) = 3.33 mg",
              row({"HPLC Purity", "98.9"})}),
       R"json({"purity_pct":{"value":98.9,"confidence":0.9,"evidence":"HPLC Purity   98.9"},"tested_mg":{"value":3.33,"confidence":0.85,"evidence":"10 IU (per vial) = 3.33 mg"},"net_content_detail":{"value":"10 IU = 3.33 mg","confidence":0.8,"evidence":"10 IU (per vial) = 3.33 mg"},"sample_name":{"value":"HGH 10IU","confidence":0.7,"evidence":"Product: HGH 10IU"}})json"},
      // The no-break space before mg still counts as a gap; "98,9" is no number cell, so no purity.
      {"IU, scan",
       lines({"Certificate of Analysis", "Product: HGH 10IU", "Content: 10 IU (per vial) = 3,33" + NBSP + "mg",
              scan_row({"HPLC Purity", "98,9"})}),
       R"json({"tested_mg":{"value":3.33,"confidence":0.85,"evidence":"10 IU (per vial) = 3.33 mg"},"net_content_detail":{"value":"10 IU = 3.33 mg","confidence":0.8,"evidence":"10 IU (per vial) = 3.33 mg"},"sample_name":{"value":"HGH 10IU","confidence":0.7,"evidence":"Product: HGH 10IU"}})json"},
  };
}

// A two-row table: labelled over measured.
inline std::vector<Certificate> two_row_table() {
  // The amounts stand under their headings, so the first column gives the label and the second the
  // measured content, and the evidence quotes both lines joined by " / ". The endotoxin figure has
  // no unit in the text; the value says so, and its confidence is only 0.55. In the scan, losing
  // the measured cell doesn't cost the labelled one: 10.0 is still expected from the same two
  // lines.
  return {
      {"two-row table",
       lines({"Test Report", "Sample: Ipamorelin", row({"Labeled Content:", "Measured Content"}),
              row({"10 mg", "9.87 mg"}), "Bacterial Endotoxins   < 0.5"}),
       R"json({"labeled_content_mg":{"value":10.0,"confidence":0.8,"evidence":"Labeled Content:   Measured Content / 10 mg   9.87 mg"},"tested_mg":{"value":9.87,"confidence":0.85,"evidence":"Labeled Content:   Measured Content / 10 mg   9.87 mg"},"endotoxin_value":{"value":"< 0.5 (unit not stated)","confidence":0.55,"evidence":"Bacterial Endotoxins   < 0.5"},"sample_name":{"value":"Ipamorelin","confidence":0.7,"evidence":"Sample: Ipamorelin"}})json"},
      // "9,87 MG" is no measured cell and "< 0,5" no bare figure: only the labelled amount.
      {"two-row table, scan",
       lines({"Test Report", "Sample: Ipamorelin", scan_row({"Labeled Content:", "Measured Content"}),
              scan_row({"10 mg", "9,87 MG"}), scan_row({"Bacterial Endotoxins", "< 0,5"})}),
       R"json({"labeled_content_mg":{"value":10.0,"confidence":0.8,"evidence":"Labeled Content:    Measured Content / 10 mg   9,87 MG"},"sample_name":{"value":"Ipamorelin","confidence":0.7,"evidence":"Sample: Ipamorelin"}})json"},
  };
}

// A blend given as assay rows, one per component.
inline std::vector<Certificate> assay_rows() {
  // The two samples of each row are averaged: (5.02 + 4.98) / 2 = 5.0 and (10.1 + 9.9) / 2 = 10.0.
  // The "TM-7" in front of the first component is not part of its name in the record. The sample
  // line gives two entries: the name, ending before the comma, and the Client SID as
  // cdmo_lot_number, both quoting the whole line. As that line has no misread letters, the scan
  // keeps these two.
  return {
      {"assay rows",
       lines({"Certificate of Analysis", "Sample Name  CJC-1295 / Ipamorelin,  Client SID  A-7781",
              row({"TM-7 CJC-1295 Assay", "5.02", "4.98"}), row({"Ipamorelin Assay", "10.1", "9.9"})}),
       R"json({"net_content_detail":{"value":"CJC-1295 5.0 mg; Ipamorelin 10.0 mg","confidence":0.85,"evidence":"2 assay rows (average of 2 samples each)"},"sample_name":{"value":"CJC-1295 / Ipamorelin","confidence":0.8,"evidence":"Sample Name  CJC-1295 / Ipamorelin,  Client SID  A-7781"},"cdmo_lot_number":{"value":"A-7781","confidence":0.75,"evidence":"Sample Name  CJC-1295 / Ipamorelin,  Client SID  A-7781"}})json"},
      // "Asay" is no assay row and the decimal commas make no number cells: only the sample line.
      {"assay rows, scan",
       lines({"Certificate of Analysis", "Sample Name  CJC-1295 / Ipamorelin,  Client SID  A-7781",
              scan_row({"TM-7 CJC-1295 Assay", "5,02", "4,98"}), scan_row({"Ipamorelin Asay", "10,1", "9,9"})}),
       R"json({"sample_name":{"value":"CJC-1295 / Ipamorelin","confidence":0.8,"evidence":"Sample Name  CJC-1295 / Ipamorelin,  Client SID  A-7781"},"cdmo_lot_number":{"value":"A-7781","confidence":0.75,"evidence":"Sample Name  CJC-1295 / Ipamorelin,  Client SID  A-7781"}})json"},
  };
}

// An analyte table and quantification rows.
inline std::vector<Certificate> analyte_table() {
  // Holds two layouts, each clean and scanned. In the first, the BPC-157 row has two cells beyond
  // the headings, 5 and 100.2, which give "100.2% of label" (5.01 / 5); the TB-500 row has none,
  // so its amount stands alone. The Total row is no component: the evidence counts 2 analytes, not
  // 3. In the second, the two "Pass" cells give one overall_result.
  return {
      {"analyte table",
       lines({"Quantitative Report", row({"Analyte", "Result", "LOQ", "Units"}),
              row({"BPC-157", "5.01", "0.1", "mg", "5", "100.2"}), row({"TB-500", "4.87", "0.1", "mg"}),
              row({"Total", "9.88", "0.1", "mg"})}),
       R"json({"net_content_detail":{"value":"BPC-157 5.01 mg (100.2% of label); TB-500 4.87 mg","confidence":0.85,"evidence":"2 analytes"}})json"},
      // "5,01" is no result; the "Result" heading's rows then give the LOQ's 0.1 mg as a single result.
      {"analyte table, scan",
       lines({"Quantitative Report", scan_row({"Analyte", "Result", "LOQ", "Units"}),
              scan_row({"BPC-157", "5,01", "0,1", "mg", "5", "100,2"}), scan_row({"TB-500", "4,87", "0,1", "MG"}),
              scan_row({"Total", "9,88", "0,1", "mg"})}),
       R"json({"tested_mg":{"value":0.1,"confidence":0.75,"evidence":"BPC-157    5,01    0.1 mg    5     100,2"}})json"},
      {"quantification rows",
       lines({"Report", "Quantification (BPC-157)   HPLC   5.02 mg   Pass",
              "Quantification (TB-500)   HPLC   9.98 mg   Pass"}),
       R"json({"net_content_detail":{"value":"BPC-157 5.02 mg; TB-500 9.98 mg","confidence":0.8,"evidence":"2 quantification rows"},"overall_result":{"value":"PASS","confidence":0.6,"evidence":"Pass"}})json"},
      // The clean-up drops the brackets around the name, so one row is left: nothing.
      {"quantification rows, scan",
       lines({"Report", "Quantification [BPC-157]    HPLC     5,02 mg   Pass",
              "Quantification (TB-500)  HPLC      9,98 mg   Pass"}),
       R"json({"overall_result":{"value":"PASS","confidence":0.6,"evidence":"Pass"}})json"},
  };
}

// Not-detected results and a failed identity.
inline std::vector<Certificate> not_detected() {
  // None detected is recorded as 0.0, which differs from having no entry: the clean form expects a
  // purity of 0.0, the scan expects no purity at all. The arsenic row gives nothing in either. The
  // identity row gives two entries when clean, the verdict "Fail" and the wording "Not Confirmed";
  // with the misread name only the verdict is left.
  return {
      {"not detected",
       lines({"Certificate of Analysis", row({"Purity", "ND"}), row({"Identity", "Not confirmed"}), "Results",
              row({"Arsenic", "Not detected"}), row({"BPC-157", "Not detected"}),
              "Comments: sample does not contain BPC-157", row({"BPC-157", "ND", "mg"})}),
       R"json({"purity_pct":{"value":0.0,"confidence":0.85,"evidence":"Purity   ND (ND = none detected)"},"tested_mg":{"value":0.0,"confidence":0.85,"evidence":"BPC-157   ND   mg (ND = none detected)"},"identity_result":{"value":"Fail","confidence":0.85,"evidence":"Identity   Not confirmed"},"identity":{"value":"Not Confirmed","confidence":0.75,"evidence":"Identity   Not confirmed"}})json"},
      // "Purlty" gives no ND purity; the misread "ldentity" still passes as a short row name.
      {"not detected, scan",
       lines({"Certificate of Analysis", scan_row({"Purlty", "ND"}), scan_row({"ldentity", "Not  confirmed"}),
              "Results >", scan_row({"Arsenic", "Not detected"}), scan_row({"BPC-157", "Not detected"}),
              "Comments: sample does not contain BPC-157", scan_row({"BPC-157", "ND", "MG"})}),
       R"json({"tested_mg":{"value":0.0,"confidence":0.85,"evidence":"BPC-157      ND   MG (ND = none detected)"},"identity_result":{"value":"Fail","confidence":0.85,"evidence":"ldentity      Not  confirmed"}})json"},
  };
}

// A header block: lot number, report number, dates and a verify key.
inline std::vector<Certificate> header_block() {
  // The records follow the order in which the parser proposes keys, not the order of the text: the
  // lot comes before the report number, and the expiry before the manufacture date. Slashed dates
  // are read month first, so 03/04/2025 is 2025-03-04, and a two-digit year falls in the 2000s,
  // 01/15/27 being 2027-01-15. The verify key stands on the line below its label, so its evidence
  // spans both lines. The scan's report date is a different day, 3 March, so the two coa_date
  // values differ on purpose.
  return {
      {"header block",
       lines({"Certificate of Analysis", "Report ID: QA-240117", "Lot Number: 2404-117B", "Date Reported: 03/04/2025",
              "Manufacture Date: 2025-01-15", "Expiry: 01/15/27", "Unique Key:", "K7QX92LM4T", "Sample: BPC-157 5mg",
              row({"HPLC Purity", "99.31"})}),
       R"json({"purity_pct":{"value":99.31,"confidence":0.9,"evidence":"HPLC Purity   99.31"},"cdmo_lot_number":{"value":"2404-117B","confidence":0.85,"evidence":"Lot Number: 2404-117B"},"coa_number":{"value":"QA-240117","confidence":0.9,"evidence":"Report ID: QA-240117"},"verify_key":{"value":"K7QX92LM4T","confidence":0.8,"evidence":"Unique Key:\nK7QX92LM4T"},"sample_name":{"value":"BPC-157 5mg","confidence":0.7,"evidence":"Sample: BPC-157 5mg"},"coa_date":{"value":"2025-03-04","confidence":0.85,"evidence":"Date Reported: 03/04/2025"},"expiration_date":{"value":"2027-01-15","confidence":0.8,"evidence":"Expiry: 01/15/27"},"mfg_date":{"value":"2025-01-15","confidence":0.8,"evidence":"Manufacture Date: 2025-01-15"},"labeled_content_mg":{"value":5.0,"confidence":0.5,"evidence":"from the product name: BPC-157 5mg"}})json"},
      // Spaces around the lot's hyphen, misread letters in the date label.
      {"header block, scan",
       lines({"Certificate of Analysis", "Report ID: QA-240117", "Lot Number: 2404 - 117B", "Dale Reporled: 3 Mar 2025",
              "Manufacture Date: 2025-01-15", "Expiry: 01/15/27", "Unique Key:", "K7QX92LM4T", "Sample: BPC-157 5mg",
              scan_row({"HPLC Purity", "99.31"})}),
       R"json({"purity_pct":{"value":99.31,"confidence":0.9,"evidence":"HPLC Purity     99.31"},"cdmo_lot_number":{"value":"2404","confidence":0.85,"evidence":"Lot Number: 2404"},"coa_number":{"value":"QA-240117","confidence":0.9,"evidence":"Report ID: QA-240117"},"verify_key":{"value":"K7QX92LM4T","confidence":0.8,"evidence":"Unique Key:\nK7QX92LM4T"},"sample_name":{"value":"BPC-157 5mg","confidence":0.7,"evidence":"Sample: BPC-157 5mg"},"coa_date":{"value":"2025-03-03","confidence":0.85,"evidence":"Dale Reporled: 3 Mar 2025"},"expiration_date":{"value":"2027-01-15","confidence":0.8,"evidence":"Expiry: 01/15/27"},"mfg_date":{"value":"2025-01-15","confidence":0.8,"evidence":"Manufacture Date: 2025-01-15"},"labeled_content_mg":{"value":5.0,"confidence":0.5,"evidence":"from the product name: BPC-157 5mg"}})json"},
  };
}

// A product-name row with a client cell.
inline std::vector<Certificate> product_row() {
  // The lot in brackets is left out of sample_name, and the Client cell gives no entry. The
  // Strength row sets the label at 0.75. In the scan its "10 MG" isn't taken, so the same 10.0
  // comes from the product name instead, at 0.5 and with other evidence. The scan's lot has its
  // spaces closed up in the value, while the evidence keeps "IP - 2291" as it was.
  return {
      {"product row",
       lines({"ANALYTICAL REPORT", row({"Product", "Ipamorelin 10mg (Lot IP-2291)", "Client", "Northside Research"}),
              row({"Lot", "IP-2291"}), row({"Strength", "10 mg"})}),
       R"json({"cdmo_lot_number":{"value":"IP-2291","confidence":0.85,"evidence":"Lot   IP-2291"},"sample_name":{"value":"Ipamorelin 10mg","confidence":0.75,"evidence":"Product   Ipamorelin 10mg (Lot IP-2291)   Client   Northside Research"},"labeled_content_mg":{"value":10.0,"confidence":0.75,"evidence":"Strength   10 mg"}})json"},
      {"product row, scan",
       lines({"ANALYTICAL REPORT",
              scan_row({"Product", "Ipamorelin 10mg (Lot IP-2291)", "Client", "Northside Research"}),
              scan_row({"Lot", "IP - 2291"}), scan_row({"Strength", "10 MG"})}),
       R"json({"cdmo_lot_number":{"value":"IP-2291","confidence":0.85,"evidence":"Lot     IP - 2291"},"sample_name":{"value":"Ipamorelin 10mg","confidence":0.75,"evidence":"Product     Ipamorelin 10mg (Lot IP-2291)   Client    Northside Research"},"labeled_content_mg":{"value":10.0,"confidence":0.5,"evidence":"from the product name: Ipamorelin 10mg"}})json"},
  };
}

// A test-results table: endotoxin, sterility, heavy metals and identity.
inline std::vector<Certificate> test_table() {
  // No amount in the name and none in the table, so no content entries are expected.
  const std::string head = lines({"Certificate of Analysis", "Product Name: Tesamorelin"});
  // Rows hold a limit before the result, and the result must win: "0.42 EU/mg" over "< 5 EU/mg",
  // "< 1 ppm" over "< 10 ppm". Endotoxin and heavy metals give a value and a verdict under
  // separate keys, sterility only a verdict. The identity row has no Pass cell; its Pass, at 0.6,
  // goes with the same name standing in both cells. In the scan that row begins with "ldentity"
  // and gives no entry.
  return {
      {"test table",
       head + lines({row({"Test", "Method", "Specification", "Result"}),
                     row({"Bacterial Endotoxins", "USP 85", "< 5 EU/mg", "0.42 EU/mg", "Pass"}),
                     row({"Sterility", "USP 71", "No growth", "Pass"}),
                     row({"Heavy Metals", "ICP-MS", "< 10 ppm", "< 1 ppm", "Pass"}),
                     row({"Identity (LC-MS)", "Tesamorelin", "Tesamorelin"})}),
       R"json({"sample_name":{"value":"Tesamorelin","confidence":0.8,"evidence":"Product Name: Tesamorelin"},"identity_result":{"value":"Pass","confidence":0.6,"evidence":"Identity (LC-MS) Tesamorelin Tesamorelin"},"endotoxin_value":{"value":"0.42 EU/mg","confidence":0.65,"evidence":"Bacterial Endotoxins   USP 85   < 5 EU/mg   0.42 EU/mg   Pass"},"endotoxin_result":{"value":"Pass","confidence":0.7,"evidence":"Bacterial Endotoxins   USP 85   < 5 EU/mg   0.42 EU/mg   Pass"},"sterility_result":{"value":"Pass","confidence":0.75,"evidence":"Sterility   USP 71   No growth   Pass"},"heavy_metals_value":{"value":"< 1 ppm","confidence":0.65,"evidence":"Heavy Metals   ICP-MS   < 10 ppm   < 1 ppm   Pass"},"heavy_metals_result":{"value":"Pass","confidence":0.7,"evidence":"Heavy Metals   ICP-MS   < 10 ppm   < 1 ppm   Pass"}})json"},
      {"test table, scan",
       head + lines({scan_row({"Test", "Method", "Specification", "Result"}),
                     scan_row({"Bacterial Endotoxins", "USP 85", "< 5 EU/mg", "0,42EU/mg", "Pass"}),
                     scan_row({"Sterility", "USP 71", "No growth", "Pass"}),
                     scan_row({"Heavy Metals", "ICP-MS", "< 10 ppm", "< 1ppm", "Pass"}),
                     scan_row({"ldentity (LC-MS)", "Tesamorelin", "Tesamorelin"})}),
       R"json({"sample_name":{"value":"Tesamorelin","confidence":0.8,"evidence":"Product Name: Tesamorelin"},"endotoxin_value":{"value":"42 EU/mg","confidence":0.65,"evidence":"Bacterial Endotoxins      USP 85      < 5 EU/mg   0,42EU/mg   Pass"},"endotoxin_result":{"value":"Pass","confidence":0.7,"evidence":"Bacterial Endotoxins      USP 85      < 5 EU/mg   0,42EU/mg   Pass"},"sterility_result":{"value":"Pass","confidence":0.75,"evidence":"Sterility      USP 71      No growth      Pass"},"heavy_metals_value":{"value":"< 1 ppm","confidence":0.65,"evidence":"Heavy Metals      ICP-MS     < 10 ppm    < 1ppm   Pass"},"heavy_metals_result":{"value":"Pass","confidence":0.7,"evidence":"Heavy Metals      ICP-MS     < 10 ppm    < 1ppm   Pass"}})json"},
  };
}

// A signature block: names with degrees over job titles.
inline std::vector<Certificate> signatures() {
  // The empty last string puts a blank line between the heading and the names.
  const std::string head = lines({"Certificate of Analysis", "Compound: Thymosin Alpha-1", ""});
  // "QC Reviewer" stands under the first name, so Jane Roe is the reviewer, without her degree;
  // the chemist gives no entry. Names and titles are paired although their columns don't line up
  // exactly. In the scan the second name starts 20 characters in, and the title below it 17. The
  // wide gap of 12 in the clean form imitates signatures set far apart.
  return {
      {"signatures",
       head + lines({row({"Jane Roe, PhD", "John Smith, M.S."}, 12), row({"QC Reviewer", "Senior Chemist"}, 12)}),
       R"json({"sample_name":{"value":"Thymosin Alpha-1","confidence":0.8,"evidence":"Compound: Thymosin Alpha-1"},"reviewed_by":{"value":"Jane Roe","confidence":0.6,"evidence":"Jane Roe, PhD            John Smith, M.S. / QC Reviewer            Senior Chemist"}})json"},
      {"signatures, scan",
       head + lines({scan_row({"Jane Roe, Ph. D.", "John Smith, M.S."}), scan_row({"QC Reviewer", "Senior Chemist"})}),
       R"json({"sample_name":{"value":"Thymosin Alpha-1","confidence":0.8,"evidence":"Compound: Thymosin Alpha-1"},"reviewed_by":{"value":"Jane Roe","confidence":0.6,"evidence":"Jane Roe, Ph. D.    John Smith, M.S. / QC Reviewer      Senior Chemist"}})json"},
  };
}

// A laboratory named only by its two-line logo.
inline std::vector<Certificate> logo_lab() {
  // The two lines become one name in title case, with a confidence of only 0.55. The scan adds a
  // space after the first line and before the second: the name comes out the same, but the
  // evidence keeps both spaces. "PASSED" is recorded as "PASS".
  return {
      {"logo lab",
       lines({"VERITAS", "LABORATORIES", "Certificate of Analysis", "Sample: Selank", "Overall: PASSED",
              "Thank you for your business"}),
       R"json({"sample_name":{"value":"Selank","confidence":0.7,"evidence":"Sample: Selank"},"overall_result":{"value":"PASS","confidence":0.6,"evidence":"PASSED"},"lab_name":{"value":"Veritas Laboratories","confidence":0.55,"evidence":"VERITAS\nLABORATORIES"}})json"},
      {"logo lab, scan",
       lines({"VERITAS ", " LABORATORIES", "Certificate of Analysis", "Sample: Selank", "Overall: PASSED",
              "Thank you for your business"}),
       R"json({"sample_name":{"value":"Selank","confidence":0.7,"evidence":"Sample: Selank"},"overall_result":{"value":"PASS","confidence":0.6,"evidence":"PASSED"},"lab_name":{"value":"Veritas Laboratories","confidence":0.55,"evidence":"VERITAS \n LABORATORIES"}})json"},
  };
}

// One certificate for two batches, its tested content their average.
inline std::vector<Certificate> several_batches() {
  // The lot number keeps both batches in one value, slash included. Its two parts are what the two
  // amounts are matched to.
  const std::string head = lines({"Certificate of Analysis", "Sample: Semaglutide 10mg", "Batch No: SG2401/SG2402"});
  // Two batches and two amounts are paired in order: SG2401 gets 10.2 mg and SG2402 gets 10.0 mg.
  // Their average, 10.1, appears nowhere as tested_mg. net_content_detail comes last here, while
  // in results_block() it comes first, so the place of a key can't be copied from one layout to
  // another.
  return {
      {"several batches", head + lines({"Results", row({"Semaglutide", "10.2 mg  10.0 mg"}), "Comments: none"}),
       R"json({"cdmo_lot_number":{"value":"SG2401/SG2402","confidence":0.85,"evidence":"Batch No: SG2401/SG2402"},"sample_name":{"value":"Semaglutide 10mg","confidence":0.7,"evidence":"Sample: Semaglutide 10mg"},"labeled_content_mg":{"value":10.0,"confidence":0.5,"evidence":"from the product name: Semaglutide 10mg"},"net_content_detail":{"value":"SG2401: 10.2 mg; SG2402: 10.0 mg","confidence":0.8,"evidence":"Semaglutide   10.2 mg  10.0 mg (average of 2) -- one amount per batch"}})json"},
      {"several batches, scan",
       head + lines({"Results", scan_row({"Semaglutide", "10,2 mg  10,0 mg"}), "Comments: none"}),
       R"json({"cdmo_lot_number":{"value":"SG2401/SG2402","confidence":0.85,"evidence":"Batch No: SG2401/SG2402"},"sample_name":{"value":"Semaglutide 10mg","confidence":0.7,"evidence":"Sample: Semaglutide 10mg"},"labeled_content_mg":{"value":10.0,"confidence":0.5,"evidence":"from the product name: Semaglutide 10mg"},"net_content_detail":{"value":"SG2401: 10.2 mg; SG2402: 10.0 mg","confidence":0.8,"evidence":"Semaglutide    10.2 mg  10.0 mg (average of 2) -- one amount per batch"}})json"},
  };
}

// A failed certificate worded in prose.
inline std::vector<Certificate> failed_in_prose() {
  // Kept apart from the title line so that the same sentences serve both forms, once as they are
  // and once through text_noise.
  const std::string body =
      lines({"Product Name: Retatrutide 10mg", "Identity: not consistent with the reference standard",
             "Sterility: growth observed after 14 days", "Endotoxin 12.4 EU/mg (limit < 5)",
             "Conclusion: the sample does not conform to specification.", "Approved by: Dr. Alan Grey"});
  // The clean form expects four failures, each at 0.85 and placed after the other entries. Three
  // come from wording, the endotoxin one from a figure, 12.4 against a limit of 5. text_noise
  // changes just two places in the body, "Identity" to "ldentity" and "12.4" to "12,4", and the
  // scan's record has no identity_result and no endotoxin_result. The failures for sterility and
  // the whole sample don't depend on either place and stay.
  return {
      {"failed in prose", lines({"Certificate of Analysis"}) + body,
       R"json({"sample_name":{"value":"Retatrutide 10mg","confidence":0.8,"evidence":"Product Name: Retatrutide 10mg"},"endotoxin_value":{"value":"12.4 EU/mg","confidence":0.65,"evidence":"Endotoxin 12.4 EU/mg (limit < 5)"},"reviewed_by":{"value":"Dr. Alan Grey","confidence":0.6,"evidence":"Approved by: Dr. Alan Grey"},"labeled_content_mg":{"value":10.0,"confidence":0.5,"evidence":"from the product name: Retatrutide 10mg"},"identity_result":{"value":"Fail","confidence":0.85,"evidence":"Identity: not consistent with the reference standard"},"sterility_result":{"value":"Fail","confidence":0.85,"evidence":"Sterility: growth observed after 14 days"},"endotoxin_result":{"value":"Fail","confidence":0.85,"evidence":"Endotoxin 12.4 EU/mg (limit < 5)"},"overall_result":{"value":"FAIL","confidence":0.85,"evidence":"Conclusion: the sample does not conform to specification."}})json"},
      {"failed in prose, scan", lines({"Certificate of Analysis"}) + text_noise(body),
       R"json({"sample_name":{"value":"Retatrutide 10mg","confidence":0.8,"evidence":"Product Name: Retatrutide 10mg"},"endotoxin_value":{"value":"4 EU/mg","confidence":0.65,"evidence":"Endotoxin 12,4 EU/mg (limit < 5)"},"reviewed_by":{"value":"Dr. Alan Grey","confidence":0.6,"evidence":"Approved by: Dr. Alan Grey"},"labeled_content_mg":{"value":10.0,"confidence":0.5,"evidence":"from the product name: Retatrutide 10mg"},"sterility_result":{"value":"Fail","confidence":0.85,"evidence":"Sterility: growth observed after 14 days"},"overall_result":{"value":"FAIL","confidence":0.85,"evidence":"Conclusion: the sample does not conform to specification."}})json"},
  };
}

// A new layout is returned only once its name is added to the list below. It must take no
// arguments and return a vector of Certificate.
inline std::vector<Certificate> all() {
  std::vector<Certificate> out;
  // The function names turn into pointers of one type, which lets auto deduce the list; a layout
  // with another signature would not compile here. Certificates come out in this order, with a
  // layout's own order kept inside it. Each layout() result is a temporary that lives until its
  // inner loop ends, so its strings can be moved out instead of copied.
  for (auto layout : {single_peptide, blend_passage, results_block, micrograms, potency_vials, international_units,
                      two_row_table, assay_rows, analyte_table, not_detected, header_block, product_row, test_table,
                      signatures, logo_lab, several_batches, failed_in_prose})
    for (auto& c : layout()) out.push_back(std::move(c));
  // Sixteen layouts give two certificates and analyte_table gives four, 36 in all.
  return out;
}

}  // namespace kr::coa::corpus
