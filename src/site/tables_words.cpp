// Status words, the Exceptions page's checks, certificate field labels and
// the shared limits.
#include "site/tables.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::site {

// The vocabulary's order statuses with "Shipped" added after the first. Statuses A, B, C give A,
// Shipped, B, C; an empty vocabulary gives an empty list, without "Shipped".
const Words& STATUS_CHOICES() {
  static const Words t = [] {
    Words w;
    for (size_t i = 0; i < vocab::ORDER_STATUSES.size(); ++i) {
      w.push_back(vocab::ORDER_STATUSES[i]);
      // The place is chosen by index, not by name, so putting another status first in the
      // vocabulary also moves "Shipped".
      if (i == 0) w.push_back("Shipped");
    }
    return w;
  }();
  return t;
}

// The keys are the lower-case forms of the words in CANT_SELL, in the same order. A new problem
// that also stops a sale needs an entry in both tables.
const Labels& LOT_PROBLEM_WORDS() {
  static const Labels t{{"recalled", "Recalled"},
                        {"quarantine", "In quarantine"},
                        {"hold", "On hold"},
                        {"disposed", "Disposed"},
                        {"expired", "Expired"}};
  return t;
}

// These are capitalised, unlike the keys of LOT_PROBLEM_WORDS, so "Hold" from here won't find
// "hold" there without a change of case.
const Words& CANT_SELL() {
  static const Words t{"Recalled", "Quarantine", "Hold", "Disposed", "Expired"};
  return t;
}

// Keys must match the flag exactly, capitals included: "Query Raised" is the key and "Query
// raised" only its label.
const Labels& COA_FLAG_LABEL() {
  static const Labels t{{"Clean", "No query"}, {"Query Raised", "Query raised"}, {"Unresolved", "Query unresolved"}};
  return t;
}

// The key names the subject and the label says what is wrong with it, so "money" reads "Not paid".
// "address" and "store_address" are separate conditions: the first means there is none, the second
// asks for a check.
const Labels& ATTENTION_LABEL() {
  static const Labels t{
      {"items", "No products"},      {"blocked", "Blocked customer"},    {"money", "Not paid"},
      {"agreement", "No agreement"}, {"address", "No address"},          {"presale", "Pre-sale not in yet"},
      {"stock", "Stock problem"},    {"store_address", "Check address"},
  };
  return t;
}

// Each row is a check's key, title, severity and advice. The severity must be one of the keys in
// EXCEPTION_SEVERITIES, and rows stand together by severity in that table's order. The checks
// themselves are not done here. Limits quoted in the advice, such as purity under 90% or 4 weeks
// for a custom COA, are only words, so a change to a check's limit must be repeated in its text.
const std::vector<ExceptionCheck>& EXCEPTION_CHECKS() {
  using wording::later;
  // The texts that speak of vials go through later() and the rest are plain strings; a new text
  // that names vials should do the same. "undated_lots" has an empty Value for both title and
  // advice, so code that reads the rows can't assume that either holds text.
  static const std::vector<ExceptionCheck> t{
      {"negative_inventory", "Negative Inventory", "blocking",
       later("More vials left these lots than ever came in, so stock and cost figures are wrong until it's fixed.")},
      {"lot_sku_mismatch", "Lines Using Another Product's Lot", "blocking",
       "The lot on the line is stocked under a different SKU, so stock and cost come from the wrong product."},
      {"short_lines", "Open Lines Short of Stock", "blocking",
       "The order asks for more than the lot has. Pick another lot, split the line, or receive more."},
      {"lines_without_lot", "Lines with No SKU or Lot", "blocking",
       later("Not tied to any stock: no vials are taken and no cost is counted.")},
      {"coa_failed", "Failed COA Results on Lots for Sale", "blocking",
       "A failed test, or purity under 90% or content under 85% of the label, on a lot that can still be sold."},
      {"blocked_orders", "Open Orders for Blocked Customers", "blocking",
       "The customer was blocked after ordering. Cancel the order or unblock them before it ships."},
      {"blocked_lookalikes", "Customers Who Look Like a Blocked Customer", "action",
       "Same email, phone or address as a blocked customer (or same name and ZIP). Block them or mark them as "
       "someone else."},
      {"unpriced_skus", "Products with No Price", "action",
       "A line for one of these bills $0. Set the price on the product's page."},
      {"expired_not_disposed", "Past Expiration Date but Still in Stock", "action",
       "Expired, but still counted as stock."},
      {"sold_out_with_stock", later("Sold Out Lots Still Holding Vials"), "action",
       later("Marked Sold Out, so the vials they still hold can't be picked for orders.")},
      {"open_balances", "Orders with a Balance Due", "action", "Billed but not fully paid."},
      {"overpaid", "Overpaid Orders", "action",
       "Paid more than the order came to: refund the difference or keep it as store credit."},
      {"records_without_date", "Records with No Date", "action",
       "Left out of the P&L for every month and year, so the balance sheet doesn't balance. Add the date on each, "
       "or put right one that isn't a date."},
      {"coa_flagged", "COA Queries Open", "action", "Certificates under query with the lab."},
      {"orphan_coa_documents", "Documents Filed Against No Lot", "action",
       "The lot they name was renamed or removed. The files are safe; point them at the right lot."},
      {"undated_lots", Value(), "action", Value()},
      {"custom_coa_waiting", "Custom COAs Missing", "action",
       "The customer paid for a custom COA over 4 weeks ago and it isn't on file yet. Chase the lab, then add it "
       "in COAs -> Custom COAs."},
      {"ruo_missing", "Open Orders Without a Research-Use Agreement", "action",
       "No agreement on file, or an older version of your terms. A form's tick counts only once its wording is "
       "approved in Settings \u2192 EZFormz."},
      {"sales_tax_reached", "Sales-Tax Threshold Reached", "action",
       "You may need to register to collect sales tax in these states. Mark them registered on Sales by state."},
      {"lots_without_coa_document", "Lots with No COA Stored", "review",
       "No certificate file is stored for these lots (On Order, Disposed and Recalled are left out)."},
      {"zero_priced_lines", "Lines Sold at $0", "review",
       "Stock went out for nothing. Fine for comps; listed so it's not missed."},
      {"short_lines_historical", "Delivered Lines on Used-Up Lots (for reference)", "review",
       "For reference only: a lot sold down to zero shows its own delivered lines as short."},
  };
  return t;
}

// Listed from most to least urgent. The first string is what a row of EXCEPTION_CHECKS names as
// its severity, so a renamed key must be changed in those rows too.
const std::vector<Severity>& EXCEPTION_SEVERITIES() {
  static const std::vector<Severity> t{
      {"blocking", "Fix Now", "figures are wrong until these are fixed"},
      {"action", "Needs Action", ""},
      {"review", "Worth a Look", "nothing wrong yet, but check"},
  };
  return t;
}

// There is no key beside the word, unlike in the Labels tables, so rewording an entry changes the
// value itself and not just how it reads.
const Words& SUPPLIER_CLAIM_STATUSES() {
  static const Words t{"Open", "Credited", "Refunded", "Replaced", "Not charged", "Dropped"};
  return t;
}

// Six fixed fields come first, then two for each test in the vocabulary, so n tests give 6 + 2n
// entries. A test added to COA_TESTS gets its labels here without an edit.
const Labels& COA_LABELS() {
  static const Labels t = [] {
    Labels l{{"coa_file", "COA file"},       {"coa_date", "COA date"},       {"purity_pct", "Purity"},
             {"reviewed_by", "Reviewed by"}, {"review_date", "Review date"}, {"flag_status", "Query with lab"}};
    // A test with key "x" and label "X" gives "x_value" labelled "X" here and "x_result" labelled
    // "X result" below. Two loops keep the values together ahead of the results; a single loop
    // would interleave them.
    for (const auto& test : vocab::COA_TESTS) l.emplace_back(test.key + "_value", test.label);
    for (const auto& test : vocab::COA_TESTS) l.emplace_back(test.key + "_result", test.label + " result");
    return l;
  }();
  return t;
}

// A separate choice of fields with its own wording: "purity_pct" is "Purity (%)" here but "Purity"
// in COA_LABELS. Changing a label in one table leaves the other as it was. Units stand in the
// label, so the value can be shown as a bare number.
const Labels& COA_ADD_SHOWN() {
  static const Labels t{
      {"sample_name", "Product"},
      {"cdmo_lot_number", "Batch / lot"},
      {"purity_pct", "Purity (%)"},
      {"tested_mg", "Net content (mg)"},
      {"net_content_detail", "Net content (each peptide)"},
      {"mfg_date", "Manufactured"},
      {"expiration_date", "Expires"},
      {"coa_date", "COA date"},
      {"verify_url", "Lab verify link"},
      {"identity_result", "Identity"},
      {"endotoxin_result", "Endotoxin"},
      {"sterility_result", "Sterility"},
      {"heavy_metals_result", "Heavy metals"},
      {"lab_name", "Lab"},
  };
  return t;
}

// Spellings of the country in lower case. The set compares exactly, so a caller must trim and
// lower-case first: "USA" or "us " is not found as it stands.
const std::set<std::string>& US() {
  static const std::set<std::string> t{"us", "usa", "united states", "u.s.", "united states of america", "u.s.a."};
  return t;
}

}  // namespace kr::site
