// The stored words: themes, the states' sales-tax rules, the export tabs and
// the fixed lists.
#include <gtest/gtest.h>

#include "vocab/vocab.h"

using kr::Value;
namespace vocab = kr::vocab;

TEST(DbVocab, ThemesTaxAndExportTabs) {
  EXPECT_EQ(vocab::theme_of(Value()), "brand");
  EXPECT_EQ(vocab::theme_of(Value("")), "brand");
  EXPECT_EQ(vocab::theme_of(Value("Graphite")), "brand");
  EXPECT_EQ(vocab::theme_of(Value("graphite")), "graphite");
  EXPECT_EQ(vocab::print_accent("dark"), "#0d6efd");
  EXPECT_EQ(vocab::print_accent("midnight"), "#097867");

  EXPECT_EQ(vocab::STATE_TAX.size(), 51u);
  for (const char* s : {"DE", "MT", "NH", "OR"}) EXPECT_FALSE(vocab::state_tax(s)->sales_threshold) << s;
  EXPECT_EQ(vocab::state_tax("NY")->rule, "and");
  EXPECT_EQ(vocab::state_tax("NY")->order_threshold, 100);
  EXPECT_EQ(vocab::state_tax("CT")->sales_threshold, 100000);
  EXPECT_EQ(vocab::state_tax("DC")->name, "District of Columbia");

  // Tables that hold secrets or sign-in state never leave in an export.
  EXPECT_EQ(vocab::EXPORT_TABLES.size(), 35u);
  for (const auto& [title, source] : vocab::EXPORT_TABLES)
    for (const char* secret : {"users", "meta", "mfa_devices", "signed_out", "submit_once"}) EXPECT_NE(source, secret);

  EXPECT_EQ(vocab::EXPENSE_CATEGORIES.size(), 18u);
  EXPECT_EQ(vocab::EXPENSE_CATEGORIES[0], "Testing/Lab");
  // A count-word label still compares as written.
  EXPECT_EQ(vocab::COST_UNITS[0].second, Value("per vial"));
  EXPECT_EQ(vocab::COMMISSION_TYPES[1].second, Value("$ per vial"));
}
