// The form import through kestrum-dev on a data folder: an export read as
// JSON in the records' order or refused with its text, and matches saved
// and committed.
#include <gtest/gtest.h>

#include "core/json.h"
#include "exchange/jotform/zips.h"
#include "support/fixture.h"

namespace kr::jotform {
namespace {

namespace t = kr::testing;

class Dev : public t::FreshDb {
 protected:
  t::RunResult dev(const std::string& args) {
    conn->commit();
    return t::run(std::string(KR_BINARY_DIR) + "/kestrum-dev forms " + args);
  }
  std::string folder() { return data.data().string(); }
};

TEST_F(Dev, ReadSaveAndThePickMap) {
  const std::filesystem::path zip = data.path() / "export.zip";
  t::write_zip(zip, {{"Later_123456789012/a.csv",
                      "Submission ID,Submission Date,Product List\n2,2026-02-01,"
                      "\"NFT Tiger (Amount: 5, Quantity: 2)\"\n"},
                     {"Sooner/b.csv",
                      "Submission ID,Submission Date,Product List\n1,2026-01-01,\"Rho (Amount: 1, "
                      "Quantity: 1)\"\n"}});
  const t::RunResult read = dev("read " + folder() + " " + zip.string());
  ASSERT_EQ(read.status, 0) << read.out;
  auto forms = json::parse(read.out);
  ASSERT_TRUE(forms && forms->size() == 2) << read.out;
  EXPECT_EQ((*forms)[0]["folder"], "Sooner");
  EXPECT_EQ((*forms)[1]["form_id"], "123456789012");
  EXPECT_EQ((*forms)[1]["subs"][0]["items"], nlohmann::ordered_json::parse(R"([["NFT Tiger", 2, 5.0]])"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : (*forms)[0]["subs"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "sid");
  EXPECT_EQ(keys.at(4), "name") << "the records' field order";

  const t::RunResult refused = dev("read " + folder() + " " + (data.path() / "missing.zip").string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "That isn't a zip file. Use the zip JotForm gives you (Download all).\n");

  add("products", {{"sku", "Tig-5"}, {"product_name", "Tiger"}});
  const t::RunResult saved =
      dev("save " + folder() + " " + zip.string() + " key_0=tiger map_0=TIG-5 key_1=rho map_1=__new__ kit_1=0");
  ASSERT_EQ(saved.status, 0) << saved.out;
  EXPECT_EQ(dev("picks " + folder()).out, "{\"rho\": [\"JF-RHO\", 0], \"tiger\": [\"Tig-5\", 1]}\n");
  EXPECT_EQ(dev("new-product " + folder() + " 'NFT of Rho' --source EZForms").out, "\"JF-RHO-1\"\n");
}

}  // namespace
}  // namespace kr::jotform
