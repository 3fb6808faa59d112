// The customer side of COA sharing: a customer's batches, newest order first
// and each once; the email's wording; what the 20 MiB cap lets go.
#include "coa_share/coa_share.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace kr::coa_share {
namespace {

namespace t = kr::testing;

class CoaShare : public t::FreshDb {};

Value file_of(const std::string& lot, const std::string& name, int64_t size) {
  return Value(Map{{"lot_id", Value(lot)}, {"filename", Value(name)}, {"size_bytes", Value(size)}});
}

Value group(const std::string& lot, const std::string& product, List files, Value verify = Value()) {
  return Value(Map{
      {"lot_id", Value(lot)}, {"product", Value(product)}, {"files", Value(std::move(files))}, {"verify_url", verify}});
}

TEST_F(CoaShare, BatchesComeNewestOrderFirstEachOnceWithTheirPublishedFiles) {
  add("products", {{"sku", "BPC10"}, {"product_name", "BPC-157 10mg"}});
  add("lots", {{"lot_id", "L-1"}, {"sku", "BPC10"}});
  add("lots", {{"lot_id", "L-2"}, {"sku", "BPC10"}});
  add("lots", {{"lot_id", "L-2A"}, {"sku", "BPC10"}, {"parent_lot_id", "L-2"}});
  add("customers", {{"customer_id", "C-001"}, {"name", "Ann"}});
  add("orders", {{"order_id", "O-1"}, {"order_date", "2026-01-01"}, {"customer_id", "C-001"}, {"status", "Pending"}});
  add("orders", {{"order_id", "O-2"}, {"order_date", "2026-02-01"}, {"customer_id", "C-001"}, {"status", "Pending"}});
  add("orders", {{"order_id", "O-3"}, {"order_date", "2026-03-01"}, {"customer_id", "C-001"}, {"status", "Cancelled"}});
  add("order_lines", {{"order_id", "O-1"}, {"sku", "BPC10"}, {"quantity", 1}, {"lot_id", "L-1"}});
  add("order_lines", {{"order_id", "O-1"}, {"sku", "BPC10"}, {"quantity", 1}, {"lot_id", "L-2"}});
  add("order_lines", {{"order_id", "O-2"}, {"sku", "BPC10"}, {"quantity", 1}, {"lot_id", "L-2A"}});
  add("order_lines", {{"order_id", "O-3"}, {"sku", "BPC10"}, {"quantity", 1}, {"lot_id", "L-1"}});
  for (const auto& [lot, published, type] : std::vector<std::tuple<const char*, int, const char*>>{
           {"L-2", 1, "COA"}, {"L-2", 0, "COA"}, {"L-2", 1, "Other"}, {"L-1", 1, "Retest"}})
    add("coa_files", {{"lot_id", lot}, {"doc_type", type}, {"filename", "f.pdf"}, {"published", published}});
  conn->commit();

  const List groups = customer_groups(*conn, Value("C-001"));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].get("lot_id").str(), "L-2") << "the split lot counts as its batch, in the newer order's place";
  EXPECT_EQ(groups[0].get("product").str(), "BPC-157 10mg");
  EXPECT_EQ(groups[0].get("files").as_list().size(), 1u);
  EXPECT_EQ(groups[1].get("lot_id").str(), "L-1");
  EXPECT_EQ(groups[1].get("files").as_list()[0].get("doc_type").str(), "Retest");
  EXPECT_EQ(shared_count(groups), 2);
}

TEST_F(CoaShare, TheEmailGreetsByFirstNameAndListsBatchesThenCustomCoas) {
  const List groups{group("L-2", "BPC-157", {file_of("L-2", "a.pdf", 1)}, Value("https://lab.test/v/2")),
                    group("L-1", "", {file_of("L-1", "b.pdf", 1)})};
  const List custom{Value(Map{{"filename", Value("mine.pdf")}, {"coa_client", Value("Acme")}}),
                    Value(Map{{"filename", Value("other.pdf")}})};
  auto [subject, body] = email_text(*conn, groups, std::string("Jane Q. Public"), std::nullopt, custom);
  EXPECT_EQ(subject, "Your lab results");
  EXPECT_EQ(body,
            "Hi Jane,\n\nHere are the lab results (COAs) for the batches you received:\n"
            "- BPC-157 (lot L-2): https://lab.test/v/2\n- L-1 (lot L-1)\n- Your custom COA (Acme): mine.pdf\n"
            "- Your custom COA: other.pdf\n\nThank you,\nus");
  meta("company_name", "Northwind");
  auto [with_link, linked] = email_text(*conn, {}, std::nullopt, std::string("https://x.test/c/t"));
  EXPECT_EQ(with_link, "Lab results for your order");
  EXPECT_TRUE(linked.starts_with("Hi there,")) << linked;
  EXPECT_TRUE(linked.ends_with("You can also see them any time here: https://x.test/c/t\n\nThank you,\nNorthwind"))
      << linked;
}

TEST_F(CoaShare, TheCapLeavesOutWhatWouldPassItAndTriesTheRest) {
  const int64_t mib = 1048576;
  const List groups{group("L-1", "P", {file_of("L-1", "15.pdf", 15 * mib), file_of("L-1", "8.pdf", 8 * mib)}),
                    group("L-2", "P", {file_of("L-2", "3.pdf", 3 * mib)})};
  const Fit fit = fits(groups);
  EXPECT_EQ(fit.going, 2);
  EXPECT_EQ(fit.left_out, std::vector<std::string>{"L-1 - 8.pdf"});
}

}  // namespace
}  // namespace kr::coa_share
