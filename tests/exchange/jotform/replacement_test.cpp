// Replacement requests on a real database: the invoice numbers a text
// names, the orders a request names, and the note and ledger row it leaves.
#include <gtest/gtest.h>

#include "exchange/jotform/jotform.h"
#include "support/fixture.h"

namespace kr::jotform {
namespace {

namespace t = kr::testing;

TEST(Numbers, RunsOfAtMostSevenDigitsOfAnyScript) {
  // A run longer than seven digits is left out whole, not cut down: "1234567 12345678" gives only
  // the first. Leading zeros don't change the value but do count towards the length. The result is
  // a set, so the numbers come back ascending and once each.
  const struct {
    std::string text;
    std::set<int64_t> want;
  } cases[] = {
      {"", {}},
      {"no digits", {}},
      {"INV-000034", {34}},
      {"000037 and 000071", {37, 71}},
      {"1234567 12345678", {1234567}},
      {"123456789012", {}},
      {"\u0663\u0664/\uFF15", {34, 5}},  // Arabic-Indic 34, a full-width 5
  };
  for (const auto& c : cases) EXPECT_EQ(_numbers(c.text), c.want) << c.text;
}

class Replacements : public t::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    form.form_id = "555";
    form.title = "Replacements";
    form.kind = "replacements";
  }
  // An order brought in with an invoice, for a customer.
  void brought_in(const std::string& oid, const std::string& invoice, const std::string& cid,
                  const std::string& email = "", const std::string& notes = "") {
    // The customer is added only on first use, so several orders can share one. An email given in
    // a later call for the same customer is ignored. The name is made from the id, which is how
    // the tests below can ask as "c-005 name".
    if (!cid.empty() && one("SELECT 1 FROM customers WHERE customer_id = ?", {Value(cid)}).is_none())
      add("customers", {{"customer_id", cid}, {"name", cid + " Name"}, {"email", email}});
    add("orders", {{"order_id", oid}, {"customer_id", cid}, {"notes", notes}});
    add("jotform_submissions",
        {{"submission_id", "s-" + oid}, {"order_id", oid}, {"invoice", invoice}, {"kind", "order"}});
  }
  // Asks with only the three fields that matter to the search: the text naming orders, and the
  // email and name that settle a number shared by several orders.
  std::vector<std::string> named(const std::string& ref, const std::string& email = "", const std::string& name = "") {
    forms::Submission s;
    s.order_ref = ref;
    s.email = email;
    s.name = name;
    return _replacement_orders(*conn, s);
  }
  forms::ExportForm form;
};

TEST_F(Replacements, InvoicesComparedAsNumbersAndSharedOnesSettledByTheRequester) {
  // The invoices read as 34, 1034, 2024 and 71, 71 again, 37, and nothing for the long run of
  // nines. That makes 71 the one number held by two orders.
  brought_in("ORD-0001", "000034", "C-001");
  brought_in("ORD-0002", "JF 1034", "C-002");
  brought_in("ORD-0003", "2024-071", "C-003", "bo@x.com");
  brought_in("ORD-0004", "71", "C-004", "cy@x.com");
  brought_in("ORD-0005", "INV 37", "C-005");
  brought_in("ORD-0006", "99999999999999999999999", "C-006");
  // This row points at an order that is not in the orders table.
  add("jotform_submissions", {{"submission_id", "gone"}, {"order_id", "ORD-9999"}, {"invoice", "88"}});
  // A second row for ORD-0001 with a blank invoice, the kind a replacement request leaves behind.
  // It adds no number, and 34 must still name the order just once.
  add("jotform_submissions", {{"submission_id", "r1"}, {"order_id", "ORD-0001"}, {"invoice", ""}});

  EXPECT_EQ(named("INV-34"), (std::vector<std::string>{"ORD-0001"})) << "not 1034";
  // 37 belongs to one order and needs no matching, so it is found even though 71 has to be
  // dropped: its two orders are those of C-003 and C-004, and the request comes from C-005.
  EXPECT_EQ(named("000071 and 000037", "", "c-005 name"), (std::vector<std::string>{"ORD-0005"}))
      << "71 is two orders and neither requester matches";
  // The email and the name each settle a shared number alone, and neither depends on letter case.
  EXPECT_EQ(named("71", "BO@X.COM"), (std::vector<std::string>{"ORD-0003"}));
  EXPECT_EQ(named("71", "", "C-004 NAME"), (std::vector<std::string>{"ORD-0004"}));
  EXPECT_EQ(named("37 / 0037 / 34"), (std::vector<std::string>{"ORD-0001", "ORD-0005"})) << "number order, once each";
  EXPECT_EQ(named("88"), std::vector<std::string>{}) << "a deleted order is no candidate";
  EXPECT_EQ(named("12345678"), std::vector<std::string>{});
  EXPECT_EQ(named(""), std::vector<std::string>{});
  // C-003 now has two orders numbered 71 and keeps the email from the first call, so even the
  // right requester leaves two candidates. Naming neither is preferred to guessing.
  brought_in("ORD-0007", "71", "C-003");
  EXPECT_EQ(named("71", "bo@x.com"), std::vector<std::string>{}) << "both of the requester's";
}

TEST_F(Replacements, TheLineGoesOnEachOrderNamedAndTheLedgerHoldsTheFirst) {
  // Fixes the clock for the whole test, so imported_at can be compared to the second.
  clock::Pin pin(t::local_noon(2026, 3, 7));
  // The order already has a note, to show that the request is added below it on a new line;
  // ORD-0002 has none and gets the line without a break in front.
  brought_in("ORD-0001", "34", "C-001", "", "Earlier note");
  brought_in("ORD-0002", "40", "C-002");
  forms::Submission s;
  s.sid = "r-1";
  s.date = "2026-03-01";
  // The text names 40 first, but the orders are taken in number order: 34 comes first, so the
  // ledger row holds ORD-0001.
  s.order_ref = "40 and 34";
  s.qty = "2 vials";
  s.note = "Broken";
  forms::Counts got;
  _replacement(*conn, form, s, got);
  EXPECT_EQ(one("SELECT notes FROM orders WHERE order_id = 'ORD-0001'"),
            Value("Earlier note\nReplacement requested 2026-03-01 on JotForm: 2 vials to replace. Broken"));
  EXPECT_EQ(one("SELECT notes FROM orders WHERE order_id = 'ORD-0002'"),
            Value("Replacement requested 2026-03-01 on JotForm: 2 vials to replace. Broken"));
  auto r = rows(
               "SELECT form_id, form_title, kind, order_id, invoice, imported_at FROM jotform_submissions "
               "WHERE submission_id = 'r-1'")
               .at(0);
  EXPECT_EQ(r["order_id"], Value("ORD-0001"));
  EXPECT_EQ(r["kind"], Value("replacement"));
  // The request's own row carries no invoice, so it can't add a number to later searches.
  EXPECT_EQ(r["invoice"], Value(""));
  EXPECT_EQ(r["imported_at"], Value("2026-03-07T12:00:00"));
  EXPECT_EQ(got.replacements, 1);

  // A request that names no order still leaves its ledger row, with the order empty, and is still
  // counted. The same counts are passed in again, which is why the total reaches 2.
  forms::Submission bare;
  bare.sid = "r-2";
  bare.date = "2026-03-02";
  bare.order_ref = "nothing";
  _replacement(*conn, form, bare, got);
  EXPECT_TRUE(one("SELECT order_id FROM jotform_submissions WHERE submission_id = 'r-2'").is_none());
  EXPECT_EQ(got.replacements, 2);
}

}  // namespace
}  // namespace kr::jotform
