// kr::lots, proposals from a certificate: the product it is most likely
// for, and the new-lot form's values read from it. The certificate's
// fields are a COA field record as the staged COA info keeps it: a map of
// field key to {value, confidence, evidence}. Everything here only reads.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coa/field_record.h"
#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// A field record kept as a Value (JSON) as the reader's own record: a
// number value stays a number, anything else becomes its text; entries
// that aren't maps are passed over.
coa::FieldRecord field_record(const Value& fields);

// The product name with its strength and everything after it cut off (the
// first "<number> mg|mcg|ml|iu" as a word, in any letter case).
std::string name_before_strength(const std::string& name);

// The SKU (as stored) of the one vial product that clearly stands out for
// the certificate, or none. Points: 3 for an earlier lot of the product
// whose lab lot number has the same head (at least 3 characters), 2 for
// the product's name without its strength, or else its peptide compound,
// found in the sample name, 1.5 for a strength equal to the labelled mg
// (within 0.01), or else 0.75 with no labelled mg for a tested mg of 0.8 to
// 1.25 times the strength. Only products with 2 points or more count, and
// the best must have strictly more than the next: a tie suggests none.
// Reads lots and products once each.
std::optional<std::string> _suggest_sku(db::Connection& conn, const Value& fields);

// The new-lot form's values proposed from a certificate.
struct Proposal {
  Map pre;                             // form field -> value; always lot_id and lot_tail
  std::vector<std::string> filled;     // labels filled, in order; "Product" last
  std::optional<std::string> warning;  // the kit-total note, when one was given
};

// The five lot fields read at COA_AUTOFILL_CONFIDENCE or more (as their
// columns store them), the suggested product, and a free lot ID made of
// the SKU and the filled lab lot number. A tested mg more than three times
// the strength (the product's, else the labelled mg read) is left out with
// a warning.
Proposal propose_from_coa(db::Connection& conn, const Value& fields);

}  // namespace kr::lots
