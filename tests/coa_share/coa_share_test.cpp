// The customer side of COA sharing: a customer's batches, newest order first
// and each once; the email's wording; what the 20 MiB cap lets go.
#include "coa_share/coa_share.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "db/db.h"
#include "files/files.h"
#include "support/fixture.h"
#include "support/statements.h"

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

TEST(CleanBase, KeepsCleansAndRefusesTheTypedAddress) {
  const std::string refused =
      "Enter the web address customers can reach, starting https:// (e.g. https://coas.yourshop.example).";
  struct Case {
    std::optional<std::string> typed;
    std::optional<std::string> stored;  // none with `error` false: cleared
    bool error = false;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"   ", std::nullopt},
      {" https://coas.shop.example/ ", "https://coas.shop.example"},
      {"coas.shop.example", "https://coas.shop.example"},
      {"HTTPS://Coas.Shop.Example:8443/lab//", "https://Coas.Shop.Example:8443/lab"},
      {"http://localhost:5000/", "http://localhost:5000"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"https://coas.shop.example/lab?", "https://coas.shop.example/lab"},
      {"https://coas.shop.example#", "https://coas.shop.example"},
      {"http://coas.shop.example", std::nullopt, true},
      {"ftp://coas.shop.example", std::nullopt, true},
      {"https://coas.shop.example/?a=1", std::nullopt, true},
      {"https://coas.shop.example/#top", std::nullopt, true},
      {"https://:443/x", std::nullopt, true},
      {"https://[::1/x", std::nullopt, true},
      {"https://owner:secret@coas.shop.example", std::nullopt, true},
      {"https://owner@coas.shop.example", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const std::string label = c.typed.value_or("(none)");
    if (c.error) {
      try {
        clean_base(c.typed);
        ADD_FAILURE() << "stored " << label;
      } catch (const ShareError& e) {
        EXPECT_EQ(std::string(e.what()), refused) << label;
      }
    } else {
      EXPECT_EQ(clean_base(c.typed), c.stored) << label;
    }
  }
}

class PageKey : public t::FreshDb {
 protected:
  void SetUp() override {
    t::FreshDb::SetUp();
    add("products", {{"sku", "BPC10"}, {"product_name", "BPC-157 10mg"}});
    add("lots", {{"lot_id", "L-1"}, {"sku", "BPC10"}});
    add("lots", {{"lot_id", "L-2"}, {"sku", "BPC10"}});
    for (const char* id : {"O-1", "O-2", "O-3"})
      add("orders", {{"order_id", id}, {"order_date", "2026-01-01"}, {"status", "Pending"}});
    add("order_lines", {{"order_id", "O-1"}, {"sku", "BPC10"}, {"quantity", 1}, {"lot_id", "L-1"}});
    add("order_lines", {{"order_id", "O-2"}, {"sku", "BPC10"}, {"quantity", 1}, {"lot_id", "L-2"}});
    add("coa_files", {{"lot_id", "L-1"}, {"doc_type", "COA"}, {"filename", "c.pdf"}, {"published", 1}});
    add("coa_files", {{"lot_id", "L-2"}, {"doc_type", "Other"}, {"filename", "o.pdf"}, {"published", 1}});
    conn->commit();
  }
  // What another connection to the same file sees of the order's key.
  std::string seen_elsewhere(const std::string& order) {
    auto other = db::connect(conn->path());
    return other->execute("SELECT COALESCE(coa_token, '') FROM orders WHERE order_id = ?", {Value(order)})
        .scalar()
        .str();
  }
};

TEST_F(PageKey, AKeyIsMadeOnceAndCommittedOnlyWhenTheCallerHadNothingOpen) {
  EXPECT_EQ(token(*conn, "O-1", false), std::nullopt);
  EXPECT_EQ(seen_elsewhere("O-1"), "");
  EXPECT_EQ(token(*conn, "NO-SUCH"), std::nullopt);

  const auto key = token(*conn, "O-1");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 24u);
  EXPECT_EQ(key->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(seen_elsewhere("O-1"), *key) << "committed at once";
  EXPECT_EQ(token(*conn, "O-1"), key);
  EXPECT_EQ(token(*conn, "O-1", false), key);

  // Inside the caller's transaction the key goes with it, both ways.
  conn->execute("UPDATE orders SET notes = 'pending' WHERE order_id = 'O-2'");
  const auto inner = token(*conn, "O-2");
  ASSERT_TRUE(inner);
  EXPECT_TRUE(conn->in_transaction());
  EXPECT_EQ(seen_elsewhere("O-2"), "");
  conn->rollback();
  EXPECT_EQ(one("SELECT COALESCE(coa_token, '') || COALESCE(notes, '') FROM orders WHERE order_id = 'O-2'"), Value(""));
  conn->execute("UPDATE orders SET notes = 'kept' WHERE order_id = 'O-2'");
  const auto kept = token(*conn, "O-2");
  conn->commit();
  EXPECT_EQ(seen_elsewhere("O-2"), *kept);

  // A key already stored can't be given to a second order.
  EXPECT_THROW(conn->execute("UPDATE orders SET coa_token = ? WHERE order_id = 'O-3'", {Value(*key)}), std::exception);
  conn->rollback();
}

TEST_F(PageKey, RequestsAskingAtOnceAllGetTheOneKeyStored) {
  constexpr int N = 6;
  std::vector<std::optional<std::string>> keys(N);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i)
    threads.emplace_back([&, i] {
      auto own = db::connect(conn->path());
      ready.fetch_add(1);
      while (ready.load() < N) std::this_thread::yield();
      keys[i] = token(*own, "O-3");
    });
  for (auto& th : threads) th.join();
  const std::set<std::optional<std::string>> distinct(keys.begin(), keys.end());
  ASSERT_EQ(distinct.size(), 1u);
  ASSERT_TRUE(keys[0]);
  EXPECT_EQ(seen_elsewhere("O-3"), *keys[0]);
}

TEST_F(PageKey, TheOrderOfAKeyAndThePageAddress) {
  t::StatementCounter counter(*conn);
  EXPECT_EQ(counter.during([&] { EXPECT_EQ(order_for_token(*conn, std::string(15, 'k')), std::nullopt); }), 0);
  EXPECT_EQ(order_for_token(*conn, ""), std::nullopt);
  EXPECT_EQ(order_for_token(*conn, std::string(24, 'k')), std::nullopt);

  EXPECT_EQ(page_url(*conn, "O-1"), std::nullopt) << "no web address set";
  EXPECT_EQ(seen_elsewhere("O-1"), "");
  meta("coa_public_url", "https://coas.shop.example/");
  conn->commit();
  EXPECT_EQ(page_url(*conn, "O-2"), std::nullopt) << "only an Other document is published";
  EXPECT_EQ(seen_elsewhere("O-2"), "");
  const auto address = page_url(*conn, "O-1");
  ASSERT_TRUE(address);
  const std::string key = seen_elsewhere("O-1");
  EXPECT_EQ(*address, "https://coas.shop.example/c/" + key);

  const auto row = order_for_token(*conn, key);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get("order_id"), Value("O-1"));
  EXPECT_EQ(row->get("order_date"), Value("2026-01-01")) << "the whole row";
  conn->execute("UPDATE orders SET status = 'Cancelled' WHERE order_id = 'O-1'");
  conn->commit();
  EXPECT_EQ(order_for_token(*conn, key), std::nullopt);
}

TEST_F(CoaShare, GroupsListEachBatchOnceWithOnlyItsSharedFiles) {
  add("products", {{"sku", "BPC10"}, {"product_name", "BPC-157 10mg"}});
  add("products", {{"sku", "TB5"}, {"product_name", ""}});
  add("products", {{"sku", "TESTSVC"}, {"product_name", "Testing"}, {"product_type", "Testing service"}});
  add("lots", {{"lot_id", "L-1"}, {"sku", "BPC10"}});
  add("lots", {{"lot_id", "L-1A"}, {"sku", "BPC10"}, {"parent_lot_id", "L-1"}});
  add("lots", {{"lot_id", "L-1B"}, {"sku", "BPC10"}, {"parent_lot_id", "L-1"}});
  add("lots", {{"lot_id", "T-9"}, {"sku", "TB5"}});
  add("lots", {{"lot_id", "S-1"}, {"sku", "TESTSVC"}});
  add("orders", {{"order_id", "O-1"}, {"order_date", "2026-01-01"}, {"status", "Pending"}});
  int line = 0;
  for (const auto& [lot, sku, qty] : std::vector<std::tuple<const char*, const char*, int>>{{"L-1A", "BPC10", 1},
                                                                                            {"l-1b", "BPC10", 2},
                                                                                            {"T-9", "TB5", 1},
                                                                                            {"L-1", "BPC10", 1},
                                                                                            {"S-1", "TESTSVC", 1},
                                                                                            {"T-9", "TB5", 0}})
    add("order_lines", {{"order_id", "O-1"}, {"seq", ++line}, {"sku", sku}, {"quantity", qty}, {"lot_id", lot}});
  add("order_lines", {{"order_id", "O-1"}, {"seq", ++line}, {"sku", "BPC10"}, {"quantity", 1}});
  add("coa_files", {{"lot_id", "L-1"},
                    {"doc_type", "COA"},
                    {"filename", "new.pdf"},
                    {"source_url", "https://lab.test/v/L-1"},
                    {"published", 1},
                    {"uploaded_at", "2026-02-01"}});
  add("coa_files", {{"lot_id", "L-1"},
                    {"doc_type", "Retest"},
                    {"filename", "old.pdf"},
                    {"published", 1},
                    {"uploaded_at", "2026-01-01"}});
  add("coa_files", {{"lot_id", "L-1"},
                    {"doc_type", "COA"},
                    {"filename", "draft.pdf"},
                    {"published", 0},
                    {"uploaded_at", "2026-03-01"},
                    {"source_url", "https://lab.test/draft"}});
  add("coa_files", {{"lot_id", "T-9"}, {"doc_type", "Lab correspondence"}, {"filename", "mail.pdf"}, {"published", 1}});
  conn->commit();

  const List groups = order_groups(*conn, Value("O-1"));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].get("lot_id"), Value("L-1"));
  EXPECT_EQ(groups[0].get("product"), Value("BPC-157 10mg"));
  std::vector<std::string> names;
  for (const auto& f : groups[0].get("files").as_list()) names.push_back(f.get("filename").str());
  EXPECT_EQ(names, (std::vector<std::string>{"old.pdf", "new.pdf"}));
  EXPECT_EQ(groups[0].get("verify_url"), Value("https://lab.test/v/L-1")) << "never the unpublished draft's link";
  EXPECT_EQ(groups[1].get("lot_id"), Value("T-9"));
  EXPECT_EQ(groups[1].get("product"), Value("TB5")) << "the SKU when the product has no name";
  EXPECT_TRUE(groups[1].get("files").as_list().empty());
  EXPECT_TRUE(groups[1].get("verify_url").is_none());
  EXPECT_EQ(shared_count(groups), 2);
  EXPECT_EQ(shared_count({}), 0);
}

class Attach : public t::FreshDb {
 protected:
  Value stored(const std::string& lot, const std::string& name, size_t size, const std::string& mime = "") {
    const std::string stored_name = lot + "/" + name;
    t::write_file(files::roots()->store / stored_name, std::string(size, 'x'));
    return Value(Map{{"lot_id", Value(lot)},
                     {"filename", Value(name)},
                     {"stored_name", Value(stored_name)},
                     {"mime", Value(mime)},
                     {"size_bytes", Value(static_cast<int64_t>(size))}});
  }
  Value custom(int64_t id, const std::string& name, size_t size) {
    const std::string stored_name = "C-1/" + name;
    t::write_file(files::roots()->custom_coa / stored_name, std::string(size, 'c'));
    return Value(Map{{"id", Value(id)},
                     {"filename", Value(name)},
                     {"stored_name", Value(stored_name)},
                     {"size_bytes", Value(static_cast<int64_t>(size))}});
  }
  static std::vector<std::string> names(const std::vector<mailer::Part>& parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.push_back(p.name + " " + p.mime + " " + std::to_string(p.bytes.size()));
    return out;
  }
  files::UseRoots roots{files::Roots::in_data_folder(data.data())};
  static constexpr size_t MIB = 1048576;
};

TEST_F(Attach, PublishedAndCustomFilesShareTheOneBudget) {
  Value outside = Value(Map{{"lot_id", Value("L-1")},
                            {"filename", Value("secret.pdf")},
                            {"stored_name", Value("../secret.pdf")},
                            {"size_bytes", Value(10)}});
  t::write_file(data.data() / "secret.pdf", "not a COA");
  Value missing = Value(Map{{"lot_id", Value("L-1")},
                            {"filename", Value("gone.pdf")},
                            {"stored_name", Value("L-1/gone.pdf")},
                            {"size_bytes", Value(10)}});
  const List groups{
      group("L-1", "P",
            {stored("L-1", "15.pdf", 15 * MIB), missing, outside, stored("L-1", "4.png", 4 * MIB, "image/png")}),
      group("L-2", "P", {stored("L-2", "3.pdf", 3 * MIB), stored("L-2", "same.pdf", MIB - 10)}),
      group("L-3", "P", {stored("L-3", "same.pdf", 4)})};
  const Attachments got = attachments(groups);
  EXPECT_EQ(names(got.parts),
            (std::vector<std::string>{"L-1 - 15.pdf application/pdf 15728640", "L-1 - 4.png image/png 4194304",
                                      "L-2 - same.pdf application/pdf 1048566", "L-3 - same.pdf application/pdf 4"}));
  EXPECT_EQ(got.too_big, std::vector<std::string>{"L-2 - 3.pdf"});
  EXPECT_EQ(got.unreadable, (std::vector<std::string>{"L-1 - gone.pdf", "L-1 - secret.pdf"}));
  EXPECT_EQ(got.room, 6);
  const Fit fit = fits(groups);
  // By the stored sizes, before anything is read: the missing and the
  // outside files count there.
  EXPECT_EQ(fit.left_out, (std::vector<std::string>{"L-2 - 3.pdf", "L-2 - same.pdf"}));
  EXPECT_EQ(fit.room, static_cast<int64_t>(MIB) - 24);

  // Exactly 20 MiB fits.
  const List exact{group("L-9", "P", {stored("L-9", "a.pdf", 19 * MIB), stored("L-9", "b.pdf", MIB)})};
  EXPECT_EQ(attachments(exact).parts.size(), 2u);
  EXPECT_EQ(attachments(exact).room, 0);

  // Custom COAs go in what the published files left; a smaller one after a
  // bigger one may still fit; no room given, no limit.
  const List rows{custom(1, "big.pdf", 7), custom(2, "small.pdf", 6), custom(3, "none.pdf", 1)};
  const CustomAttachments own = custom_attachments(rows, got.room);
  EXPECT_EQ(own.sent_ids, std::vector<int64_t>{2});
  EXPECT_EQ(own.too_big, (std::vector<std::string>{"big.pdf", "none.pdf"}));
  EXPECT_EQ(names(own.parts), std::vector<std::string>{"Custom COA - small.pdf application/pdf 6"});
  EXPECT_EQ(custom_attachments(rows).sent_ids, (std::vector<int64_t>{1, 2, 3}));
  const Fit both = email_fits(exact, rows);
  EXPECT_EQ(both.going, 2) << "the published files fill the budget";
  EXPECT_EQ(both.left_out,
            (std::vector<std::string>{"Custom COA - big.pdf", "Custom COA - small.pdf", "Custom COA - none.pdf"}));
}

TEST_F(CoaShare, TheEmailTextByteForByte) {
  meta("company_name", "Northwind Peptides");
  const List groups{group("L-2", "BPC-157 10mg", {file_of("L-2", "a.pdf", 1)}, Value("https://lab.test/v/2")),
                    group("T-9", "TB-500", {}, Value("https://lab.test/v/9")), group("X-1", "Nothing", {}),
                    group("L-1", "", {file_of("L-1", "b.pdf", 1)})};
  const List custom{Value(Map{{"filename", Value("mine.pdf")}, {"coa_client", Value("")}})};
  struct Case {
    List groups;
    std::optional<std::string> name, link, company;
    List custom;
    std::string subject, body;
  };
  const Case cases[] = {
      {groups, "  Ann  Lee ", "https://coas.shop.example/c/KEY", "Our Store", custom, "Lab results for your order",
       "Hi Ann,\n\nHere are the lab results (COAs) for the batches you received:\n"
       "- BPC-157 10mg (lot L-2): https://lab.test/v/2\n- TB-500 (lot T-9): https://lab.test/v/9\n- L-1 (lot L-1)\n"
       "- Your custom COA: mine.pdf\n\nYou can also see them any time here: https://coas.shop.example/c/KEY\n\n"
       "Thank you,\nOur Store"},
      {groups,
       "Ann",
       std::nullopt,
       std::nullopt,
       {},
       "Your lab results",
       "Hi Ann,\n\nHere are the lab results (COAs) for the batches you received:\n"
       "- BPC-157 10mg (lot L-2): https://lab.test/v/2\n- TB-500 (lot T-9): https://lab.test/v/9\n- L-1 (lot L-1)\n\n"
       "Thank you,\nNorthwind Peptides"},
      {{},
       "\u3000Émile\u2003Zola",
       std::nullopt,
       "",
       {},
       "Your lab results",
       "Hi Émile,\n\nHere are the lab results (COAs) for the batches you received:\n\n\nThank you,\nNorthwind "
       "Peptides"},
  };
  for (const Case& c : cases) {
    auto [subject, body] = email_text(*conn, c.groups, c.name, c.link, c.custom, c.company);
    EXPECT_EQ(subject, c.subject);
    EXPECT_EQ(body, c.body);
  }
  meta("company_name", "");
  auto [subject, body] = email_text(*conn, {}, std::string(" \t"), std::nullopt);
  EXPECT_EQ(body, "Hi there,\n\nHere are the lab results (COAs) for the batches you received:\n\n\nThank you,\nus");
}

}  // namespace
}  // namespace kr::coa_share