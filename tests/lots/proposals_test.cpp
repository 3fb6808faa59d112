// Proposals from a certificate against a real database: the product, the
// lot ID and the new-lot form's values.
#include "lots/proposals.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/fixture.h"

namespace kr::lots {
namespace {

namespace t = kr::testing;

// Checks, against a fresh database, how the fields read from a certificate turn into a suggested
// product, a lot ID and prefilled form values. The small helpers build the JSON record that a
// reading would give, and the fixture stores products and earlier lots beforehand, since both the
// scoring and the lot ID depend on what is already there. The first tests call the scoring alone,
// the later ones take the whole proposal, and the last runs the developer tool as a separate
// program on the same data folder, so its rows must be committed first.
const std::string DEV = std::string(KR_BINARY_DIR) + "/kestrum-dev";

// The expectation records a failure but lets the function go on, so text that doesn't parse is
// replaced by an empty object and the missing result is not read.
Value fields(const std::string& json_text) {
  auto j = json::parse(json_text);
  EXPECT_TRUE(j) << json_text;
  return Value::from_json(j ? *j : nlohmann::ordered_json::object());
}

// One field at a confidence.
std::string f(const std::string& key, const std::string& value_json, double conf = 0.9) {
  // The value goes in as raw JSON, so a text has to bring its own quotes while a number comes
  // bare.
  return "\"" + key + "\": {\"value\": " + value_json + ", \"confidence\": " + std::to_string(conf) +
         ", \"evidence\": \"\"}";
}

std::string rec(std::initializer_list<std::string> parts) {
  std::string out = "{";
  // The text starts as a single brace, so a length over 1 means a field is already in and a comma
  // is due; an empty list gives {}.
  for (const auto& p : parts) out += (out.size() > 1 ? ", " : "") + p;
  return out + "}";
}

class Proposals : public t::FreshDb {
 protected:
  void product(const std::string& sku, const std::string& name, Value strength = Value(),
               const std::string& compound = "", const std::string& type = "Vial") {
    add("products", {{"sku", Value(sku)},
                     {"product_name", Value(name)},
                     {"strength_mg_per_vial", strength},
                     {"peptide_compound", compound.empty() ? Value() : Value(compound)},
                     {"product_type", Value(type)}});
  }
  void lot(const std::string& id, const std::string& sku, const std::string& batch = "") {
    add("lots",
        {{"lot_id", Value(id)}, {"sku", Value(sku)}, {"cdmo_lot_number", batch.empty() ? Value() : Value(batch)}});
  }
  // No suggestion comes back as an empty text, which is how the expected values below write
  // "none".
  std::string suggested(const std::string& json_text) { return _suggest_sku(*conn, fields(json_text)).value_or(""); }
};

// A product needs enough points and a lead over the others. The name gives 2, an equal label
// strength 1.5 and a near tested mg 0.75. With 7.9 mg tested, the ratio is 0.79 to B10 and 1.58 to
// B5, both outside 0.8 to 1.25, so the two stay level at 2 and none is suggested.
TEST_F(Proposals, TheProductThatClearlyStandsOut) {
  product("A", "Alpha 5mg", Value(5.0));
  product("B10", "BPC-157 10mg", Value(10.0));
  product("B5", "BPC-157 5mg", Value(5.0));
  product("T", "Zeta Service", Value(), "", "Testing service");
  lot("A-1", "a", "BP40-1203");  // recorded under the SKU in other case
  // The head AB is one character short of counting, so this lot must not bring in B5 for the
  // number AB-123.
  lot("X-1", "B5", "AB-999");
  conn->commit();
  const std::string bpc = f("sample_name", "\"BPC-157 (10 mg)\"");
  struct Case {
    std::string record, want, why;
  } cases[] = {
      {rec({f("cdmo_lot_number", "\"BP40-0127\"")}), "A", "an earlier lot's head: 3 points"},
      {rec({f("cdmo_lot_number", "\"BP40-0127\"", 0.3)}), "A", "any confidence counts for the product"},
      {rec({f("cdmo_lot_number", "\"AB-123\"")}), "", "a head under 3 characters gives nothing"},
      {rec({bpc, f("labeled_content_mg", "10")}), "B10", "name and label strength: 3.5 against 2"},
      {rec({bpc, f("tested_mg", "9.8")}), "B10", "name and tested mg near 10: 2.75 against 2"},
      {rec({bpc}), "", "both products at 2 points: a tie suggests none"},
      {rec({bpc, f("labeled_content_mg", "10.005")}), "B10", "within 0.01 of the strength"},
      {rec({bpc, f("labeled_content_mg", "10.02"), f("tested_mg", "10")}), "",
       "a label that differs gives no tested-mg points either"},
      {rec({bpc, f("tested_mg", "8")}), "B10", "exactly 0.8 times counts"},
      {rec({bpc, f("tested_mg", "12.5")}), "B10", "exactly 1.25 times counts"},
      {rec({bpc, f("tested_mg", "7.9")}), "", "below 0.8 times"},
      {rec({f("labeled_content_mg", "10")}), "", "a matching strength alone (1.5) suggests nothing"},
      {rec({f("sample_name", "\"Zeta Service\"")}), "", "testing services are never suggested"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggested(c.record), c.want) << c.why;
}

TEST_F(Proposals, ANameThatBeginsWithItsStrengthMatchesOnlyByCompound) {
  EXPECT_EQ(name_before_strength("10mg BPC-157"), "");
  // The unit is found in any letter case and the number may have decimals; the space before the
  // strength stays in the result.
  EXPECT_EQ(name_before_strength("BPC-157 10.5 MG vial"), "BPC-157 ");
  EXPECT_EQ(name_before_strength("TB500 2mgx"), "TB500 2mgx") << "a unit must end a word";
  // Nothing stands before the strength in this name, so there is no name left to compare. The
  // first lookup therefore finds nothing, and the same sample matches once the compound is set.
  product("P", "10mg BPC-157", Value(10.0));
  conn->commit();
  EXPECT_EQ(suggested(rec({f("sample_name", "\"BPC-157\"")})), "");
  conn->execute("UPDATE products SET peptide_compound = 'BPC-157' WHERE sku = 'P'");
  conn->commit();
  EXPECT_EQ(suggested(rec({f("sample_name", "\"BPC-157\"")})), "P");
}

TEST_F(Proposals, FormValuesAtTheThresholdAndTheLotId) {
  product("KR-BPC-10", "BPC-157 10mg", Value(10.0));
  // The head of zz-1 is too short to count, so the product has to come from the sample name and
  // not from this lot.
  lot("KR-BPC-10-0412", "KR-BPC-10", "zz-1");
  lot("kr-bpc-10-0412-2", "KR-BPC-10");
  conn->commit();
  // Purity sits exactly at the threshold of 0.6 and must still be filled; the tested mass comes as
  // text with its unit and must be read as 9.9.
  const std::string all =
      rec({f("sample_name", "\"BPC-157\""), f("purity_pct", "99.5", 0.6), f("tested_mg", "\"9.9 mg\""),
           f("cdmo_lot_number", "\"BP10-0412\""), f("mfg_date", "\"2026-01-05\""),
           f("expiration_date", "\"2028-01-05\""), f("coa_date", "\"2026-01-09\"")});
  Proposal p = propose_from_coa(*conn, fields(all));
  EXPECT_EQ(p.filled, (std::vector<std::string>{"Peptide purity (%)", "Net peptide content", "Lab lot number",
                                                "Manufacture date", "Expiration date", "Product"}));
  EXPECT_EQ(p.pre.get("sku").str(), "KR-BPC-10");
  EXPECT_DOUBLE_EQ(p.pre.get("purity_pct").as_real(), 99.5);
  EXPECT_DOUBLE_EQ(p.pre.get("tested_mg").as_real(), 9.9);
  // The base is the SKU with the tail 0412. It is taken, and so is -2 in lower case, so -3 is the
  // first free one.
  EXPECT_EQ(p.pre.get("lot_id").str(), "KR-BPC-10-0412-3") << "taken in any case, always built from the base";
  EXPECT_EQ(p.pre.get("lot_tail").str(), "0412");
  EXPECT_FALSE(p.pre.contains("coa_date")) << "no lot column";
  EXPECT_FALSE(p.warning);

  // Below the threshold: the lot number still suggests nothing here, is not
  // filled, and the lot ID is the SKU alone.
  p = propose_from_coa(
      *conn,
      fields(rec({f("sample_name", "\"BPC-157\""), f("cdmo_lot_number", "\"BP10-0412\"", 0.5), f("purity_pct", "0")})));
  EXPECT_EQ(p.filled, (std::vector<std::string>{"Product"}));
  // At 0.5 the lot number is under the threshold, so there is no tail to add, and the bare SKU is
  // not yet used as a lot ID.
  EXPECT_EQ(p.pre.get("lot_id").str(), "KR-BPC-10");
  EXPECT_FALSE(p.pre.contains("purity_pct")) << "a purity of 0 doesn't fit";

  // No product and no batch: both empty.
  p = propose_from_coa(*conn, fields("{}"));
  EXPECT_EQ(p.pre.get("lot_id").str(), "");
  EXPECT_EQ(p.pre.get("lot_tail").str(), "");
  EXPECT_TRUE(p.filled.empty());
}

// The limit is three times the label strength, here 30 mg: 35 is left out with a warning, while
// exactly 30 is still filled.
TEST_F(Proposals, AKitTotalIsLeftOutWithAWarning) {
  product("P", "Alpha 10mg", Value(10.0));
  conn->commit();
  Proposal p = propose_from_coa(
      *conn, fields(rec({f("sample_name", "\"Alpha\""), f("tested_mg", "35"), f("purity_pct", "100")})));
  EXPECT_FALSE(p.pre.contains("tested_mg"));
  // Leaving out the mass doesn't take the other values with it, and 100 is still accepted as a
  // purity.
  EXPECT_DOUBLE_EQ(p.pre.get("purity_pct").as_real(), 100);
  ASSERT_TRUE(p.warning);
  EXPECT_EQ(*p.warning,
            "The COA reads 35 mg, more than three times the 10 mg on the label: likely a kit's total, so the tested "
            "mg wasn't filled in.");
  p = propose_from_coa(*conn, fields(rec({f("sample_name", "\"Alpha\""), f("tested_mg", "30")})));
  EXPECT_DOUBLE_EQ(p.pre.get("tested_mg").as_real(), 30);
  // No product and no labelled mg: no strength, the mass is filled as read.
  p = propose_from_coa(*conn, fields(rec({f("tested_mg", "35")})));
  EXPECT_DOUBLE_EQ(p.pre.get("tested_mg").as_real(), 35);
  EXPECT_FALSE(p.warning);
}

TEST_F(Proposals, TheDeveloperToolPrintsWhatIsProposed) {
  product("KR-BPC-10", "BPC-157 10mg", Value(10.0));
  // The tool is another process with its own connection, which can't see rows that aren't
  // committed.
  conn->commit();
  t::write_file(data.path() / "fields.json",
                rec({f("sample_name", "\"BPC-157\""), f("cdmo_lot_number", "\"BP10-0412\""),
                     f("labeled_content_mg", "10"), f("tested_mg", "35"), f("purity_pct", "99.5", 0.59)}));
  auto r =
      t::run(DEV + " lots propose '" + data.data().string() + "' '" + (data.path() / "fields.json").string() + "'");
  EXPECT_EQ(r.status, 0);
  // The whole output is compared, so the order of the lines and the tabs count. Purity is missing
  // because 0.59 is under 0.6, and the tested mass because 35 is over 30.
  EXPECT_EQ(r.out,
            "sku\tKR-BPC-10\n"
            "cdmo_lot_number\tBP10-0412\n"
            "lot_id\tKR-BPC-10-0412\n"
            "lot_tail\t0412\n"
            "filled\tLab lot number, Product\n"
            "warning\tThe COA reads 35 mg, more than three times the 10 mg on the label: likely a kit's total, so "
            "the tested mg wasn't filled in.\n");
}

}  // namespace
}  // namespace kr::lots
