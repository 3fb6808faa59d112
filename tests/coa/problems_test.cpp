// The problem flags: their order, levels and exact texts, the kit rule and
// the per-vial names; also through `kestrum-dev coa problems`.
#include "coa/problems.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/testing.h"

namespace coa = kr::coa;
namespace t = kr::testing;

namespace {

using Fields = std::vector<std::pair<std::string, coa::FieldValue>>;

// Builds a record from the given fields, in the given order, and turns each problem into one line
// of level, field and text. Comparing the whole string therefore checks order, level, field and
// wording at once, and an empty string means no flags. The fixed confidence and evidence are
// fillers that the expected texts don't show. An absent labeled amount means that the caller knows
// no label.
std::string flags(const Fields& fields, std::optional<double> labeled = std::nullopt) {
  coa::FieldRecord r;
  for (const auto& [k, v] : fields) r.put(k, v, 0.5, "e");
  std::string out;
  for (const auto& p : coa::problems(r, labeled)) out += p.level + " " + p.field + " " + p.text + "\n";
  return out;
}

// The held type matters, not just the content: a purity of 96.5 given as text raises no flag,
// though as a number it would fall in the warning range.
coa::FieldValue S(const char* s) { return coa::FieldValue{std::string(s)}; }
coa::FieldValue N(double x) { return coa::FieldValue{x}; }

}  // namespace

TEST(Problems, ResultsOverallAndPurityInOrder) {
  EXPECT_EQ(flags({}), "");
  EXPECT_EQ(flags({}, 10), "");
  // The fields go in back to front, so the expected order has to come from problems() and not from
  // the record. An overall "failed" is reported with the same word, FAIL, as the others.
  EXPECT_EQ(flags({{"purity_pct", N(97.25)},
                   {"overall_result", S("failed")},
                   {"heavy_metals_result", S("Fail")},
                   {"sterility_result", S("Fail")},
                   {"endotoxin_result", S("Fail")},
                   {"identity_result", S("Fail")}}),
            "bad identity_result Identity: the lab reports a FAIL.\n"
            "bad endotoxin_result Endotoxin: the lab reports a FAIL.\n"
            "bad sterility_result Sterility: the lab reports a FAIL.\n"
            "bad heavy_metals_result Heavy metals: the lab reports a FAIL.\n"
            "bad overall_result The certificate's overall result is FAIL.\n"
            "warn purity_pct Purity 97.25% -- below the usual 98% specification.\n");
  // With an overall PASS, an identity result of "FAIL" in capitals expects no flag, unlike the
  // "Fail" above.
  EXPECT_EQ(flags({{"identity_result", S("FAIL")}, {"overall_result", S("PASS")}}), "");
  // Values on both sides of the limits: 89.99 is bad, 90 only a warning and 98 already fine. Zero
  // is bad as well and gets its own remark.
  const std::vector<std::pair<coa::FieldValue, std::string>> purities = {
      {N(0), "bad purity_pct Purity 0% -- far below the usual 98% specification (none of the peptide was detected).\n"},
      {N(89.99), "bad purity_pct Purity 89.99% -- far below the usual 98% specification.\n"},
      {N(90), "warn purity_pct Purity 90% -- below the usual 98% specification.\n"},
      {N(98), ""},
      {S("96.5"), ""},
  };
  for (const auto& [v, text] : purities) EXPECT_EQ(flags({{"purity_pct", v}}), text);
}

// The flag depends on the tested amount as a share of the label: 84.5% is bad, 85% a warning, 90%
// and 130% are fine and 131% warns again.
TEST(Problems, NetContentAgainstTheLabel) {
  struct Case {
    Fields fields;
    std::optional<double> labeled;
    std::string text;
  };
  // Shared ending of the warning for too much content.
  const std::string high = " -- far more than the label; check the vial is the product and strength you think.\n";
  // The label is the record's own, or the caller's when the record has none: 8 against 10 gives
  // 80%. A record label of 50 with a caller's 10 is five vials' worth, so 9.2 counts as 92% of one
  // vial and passes; 30 is not taken as a kit, and 9.2 is 31% of it. A record label of "0.0" or
  // "ten" silences the check and the caller's 10 doesn't step in. Percentages are rounded for
  // display: 30.67 shows as 31, while 12.5 shows as 12.
  const std::vector<Case> cases = {
      {{{"tested_mg", N(8.45)}, {"labeled_content_mg", N(10)}},
       {},
       "bad tested_mg Net content 8.45 mg against 10 mg labeled (84%).\n"},
      {{{"tested_mg", N(8.5)}, {"labeled_content_mg", N(10)}},
       {},
       "warn tested_mg Net content 8.5 mg against 10 mg labeled (85%) -- a little under.\n"},
      {{{"tested_mg", N(9)}, {"labeled_content_mg", N(10)}}, {}, ""},
      {{{"tested_mg", N(13)}, {"labeled_content_mg", N(10)}}, {}, ""},
      {{{"tested_mg", N(13.1)}, {"labeled_content_mg", N(10)}},
       {},
       "warn tested_mg Net content 13.1 mg against 10 mg labeled (131%)" + high},
      {{{"tested_mg", N(1.25)}, {"labeled_content_mg", N(10)}},
       {},
       "bad tested_mg Net content 1.25 mg against 10 mg labeled (12%).\n"},
      {{{"tested_mg", N(0)}, {"labeled_content_mg", N(10)}},
       {},
       "bad tested_mg Net content 0 mg against 10 mg labeled (0%) -- none of the peptide was measured.\n"},
      {{{"tested_mg", N(8)}}, 10, "bad tested_mg Net content 8 mg against 10 mg labeled (80%).\n"},
      {{{"tested_mg", N(9.2)}, {"labeled_content_mg", N(50)}}, 10, ""},  // a kit's total
      {{{"tested_mg", N(9.2)}, {"labeled_content_mg", N(30)}},
       10,
       "bad tested_mg Net content 9.2 mg against 30 mg labeled (31%).\n"},
      {{{"tested_mg", N(8)}}, 0, ""},
      {{{"tested_mg", N(8)}, {"labeled_content_mg", S("0.0")}}, 10, ""},
      {{{"tested_mg", N(8)}, {"labeled_content_mg", S("ten")}}, 10, ""},
      {{{"tested_mg", S("8")}, {"labeled_content_mg", N(10)}}, {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(flags(c.fields, c.labeled), c.text);
}

TEST(Problems, ContentPerVial) {
  // The 98% entry raises nothing but still counts, so the unnamed 88% entry is Vial 3. An entry
  // with a name of its own, A, is reported by that name.
  EXPECT_EQ(flags({{"net_content_detail",
                    S("3 vials: 9.8 mg (98% of label); A 8.1 mg (81% of label); 8.8 mg (88% of label)")}}),
            "bad net_content_detail A: 8.1 mg, 81% of its label.\n"
            "warn net_content_detail Vial 3: 8.8 mg, 88% of its label -- a little under.\n");
  // The last entry, at 10%, would be far under its label, but with its unit in capitals it expects
  // no flag. The 90% entry is just high enough to pass.
  EXPECT_EQ(flags({{"net_content_detail", S("8.5 mg (85% of label); 9.0 mg (90% of label); 8 MG (10% of label)")}}),
            "warn net_content_detail Vial 1: 8.5 mg, 85% of its label -- a little under.\n");
}

// A field may be an object with value, confidence and evidence or a bare value; the file has one
// of each. The last argument is the labeled amount, so 8 is 80% of 10. Purity comes out first
// although the file lists it second.
TEST(Problems, TheDevToolPrintsTheFlagsInOrder) {
  t::TempDir dir;
  t::write_file(dir / "fields.json",
                R"({"tested_mg": {"value": 8, "confidence": 0.8, "evidence": "8 mg"}, "purity_pct": 97.25})");
  auto r = t::run(std::string(KR_BINARY_DIR) + "/kestrum-dev coa problems " + (dir / "fields.json").string() + " 10");
  ASSERT_EQ(r.status, 0) << r.out;
  // Parsing and dumping again takes the tool's whitespace out of the comparison, while the order
  // of the keys stays part of it.
  EXPECT_EQ(kr::json::loads(r.out)->dump(),
            R"([{"level":"warn","field":"purity_pct","text":"Purity 97.25% -- below the usual 98% specification."},)"
            R"({"level":"bad","field":"tested_mg","text":"Net content 8 mg against 10 mg labeled (80%)."}])");
}
