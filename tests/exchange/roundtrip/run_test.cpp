// Uploads run against a real database: the trial run, the apply as a merge
// and as a replace, the messages in the order the run makes them, the
// database's refusals in plain words and the totals of what an upload adds.
#include "exchange/roundtrip/run.h"

#include <gtest/gtest.h>

#include "cell_literals.h"
#include "check_fixture.h"
#include "exchange/roundtrip/csv.h"

namespace kr::roundtrip {
namespace {

using namespace literals;

// Turns small CSV texts into upload data and runs them through the trial run, the real apply and
// the totals against the seeded database. A test builds its files with csvs, gives the result to
// check or apply, and then compares the returned messages and counts with what the tables hold.
// Some tests go a step lower, calling _run with a comparison made by hand or _adds on a fresh one,
// to reach cases a file can't easily produce. The hook called after a tab is shared between tests,
// so the fixture clears it each time.
UploadData csvs(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<CsvFile> list;
  for (const auto& [name, text] : files) list.push_back({name, text, std::nullopt});
  return read_csvs(list).first;
}

class RunTest : public RoundtripBusiness {
 protected:
  // The hook isn't part of the fixture object, so a throwing one left in place would stop the runs
  // of later tests.
  void TearDown() override { set_after_tab_hook(nullptr); }
  // Every row of every table, as text: equal before and after means the
  // database was left as it was.
  std::string dump() {
    std::string out;
    // Sorting by name keeps the text comparable from one call to the next, and asking for tables
    // alone leaves views and indexes out.
    for (const auto& t : rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      out += t[0].str() + "\n";
      for (const auto& r : rows("SELECT * FROM " + db::quote_ident(t[0].str()))) {
        for (const auto& v : r.values()) out += v.repr() + "|";
        out += "\n";
      }
    }
    return out;
  }
  // One line per tab, as "tab added/updated/removed", in the order the summary holds them.
  std::string summary(const ApplySummary& s) {
    std::string out;
    for (const auto& [tab, t] : s.tables)
      out += tab + " " + std::to_string(t.added) + "/" + std::to_string(t.updated) + "/" + std::to_string(t.removed) +
             "\n";
    return out;
  }
};

TEST(Friendly, TheDatabasesRefusalsInPlainWords) {
  // A CHECK made of one plain list is read whatever its spacing or the case of IN, and its values
  // are joined with commas and a last "or". When more follows the list, the condition is quoted as
  // it stands, cut to 120 characters: 130 q's come back as 120. BOOKS_CLOSED UNDATED must be told
  // apart from the shorter BOOKS_CLOSED, since the two are worded differently. A text that fits no
  // pattern passes through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"CHECK constraint failed: status  in ('Pending','Delivered', 'Cancelled' )",
       "a value isn't one the app allows: status must be Pending, Delivered or Cancelled"},
      {"CHECK constraint failed: kind IN ('x')", "a value isn't one the app allows: kind must be x"},
      {"CHECK constraint failed: rate IN ('a',) OR rate > 1",
       "a value isn't one the app allows (see the Column guide): rate IN ('a',) OR rate > 1"},
      {"CHECK constraint failed: " + std::string(130, 'q'),
       "a value isn't one the app allows (see the Column guide): " + std::string(120, 'q')},
      {"NOT NULL constraint failed: orders.customer_id", "customer_id is missing"},
      {"UNIQUE constraint failed: products.sku", "that one already exists"},
      {"FOREIGN KEY constraint failed", "it names a record that doesn't exist"},
      {"BOOKS_CLOSED UNDATED: a lot needs the day it came in",
       "a lot needs the day it came in while the books are closed (see the P&L page)"},
      {"BOOKS_CLOSED: dated on or before the day the books are closed through",
       "it's dated on or before the day the books are closed through (see the P&L page)"},
      {"SALES_OWNED: x", "that lot is a sales person's own: the business's vials can't go back into it"},
      {"lot LB doesn't have enough vials", "lot LB doesn't have enough vials"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(_friendly(s), want) << s;
}

TEST_F(RunTest, TheTrialRunLeavesNothingAndSaysTheSameTwice) {
  const std::string before = dump();
  // Built afresh for each run, so the second answer can't depend on anything the first run did to
  // its input.
  auto upload = [] {
    return csvs(
        {{"products.csv", "sku,product_name,sell_unit\nP-NEW,New,crate\n"},
         {"orders.csv",
          "order_id,order_date,customer_id,status\n"
          "ORD-3,2026-02-26,C1,Pending\n"
          "ORD-4,2026-02-26,C-NONE,Pending\n"},
         {"order_lines.csv",
          "id,order_id,sku,lot_id,quantity,price_override\n"
          ",ORD-3,VIAL-A,LA,2,10\n"
          ",ord-3,TEST-SVC,,3,\n"
          ",ORD-2,TEST-SVC,,,\n"},
         {"payments.csv", "id,order_id,date,amount,method\n,ORD-3,2026-02-26,20,Card\n,ORD-3,2026-02-26,,Card\n"},
         {"refunds.csv", "id,order_id,date,amount,kind\n,ORD-1,2026-02-26,20,money\n,ORD-1,2026-02-26,5,money\n"}});
  };
  UploadData first = upload();
  const auto [problems, totals] = check(*conn, first);
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(dump(), before);
  // Products come before payments, as in the run. The double space in the payment's name is where
  // its missing amount would stand.
  const std::vector<std::string> want = {
      "Products (SKUs), new row P-NEW: a value isn't one the app allows: sell_unit must be vial, kit or either",
      "Payments, new row ORD-3:  on 2026-02-26: amount is missing"};
  EXPECT_EQ(problems, want);
  // The counts are of new rows sent, refused ones included: both payments count though one has no
  // amount, and only the 20 is added to what was paid. Vials are 2 + 3 with the blank quantity
  // adding nothing, and refunds are 20 + 5.
  EXPECT_EQ(totals.orders, 2);
  EXPECT_EQ(totals.lines, 3);
  EXPECT_EQ(totals.vials, 5) << "numbers written as text count, a blank adds nothing";
  EXPECT_EQ(totals.payments, 2);
  EXPECT_EQ(totals.paid, 20);
  EXPECT_EQ(totals.refunds, 25);
  EXPECT_FALSE(totals.expenses);
  // ORD-3 as the run left it, ORD-2 whole with its old line; ORD-4 has no
  // lines.
  const double ord2 = one("SELECT subtotal FROM v_order WHERE order_id = 'ORD-2'").as_real();
  EXPECT_EQ(totals.sales, ord2 + 20);

  UploadData again = upload();
  const auto [problems2, totals2] = check(*conn, again);
  EXPECT_EQ(problems2, problems);
  EXPECT_EQ(totals2.sales, totals.sales);
  EXPECT_EQ(dump(), before);
}

TEST_F(RunTest, MergeKeepsWhatIsGoneAndReplaceRemovesChildrenFirst) {
  // ORD-X (paid 20 by payment 2) is gone from both tabs; ORD-1 is gone but
  // keeps its lines, so it stays.
  auto upload = [] {
    return csvs({{"orders.csv",
                  "order_id,order_date,customer_id,status\nORD-2,2026-02-20,C1,Pending\n"
                  "ORD-S,2026-02-22,C-SAM,Pending\n"},
                 {"payments.csv", "id,order_id,date,amount,method\n1,ORD-1,2026-02-01,50,Card\n"},
                 {"order_lines.csv",
                  "id,order_id,sku\n2,ORD-1,TEST-SVC\n3,ORD-1,VIAL-A\n4,ORD-2,VIAL-A\n"
                  "5,ORD-S,VIAL-A\n"}});
  };
  UploadData merge_data = upload();
  const ApplySummary merged = apply(*conn, merge_data, "merge");
  EXPECT_EQ(summary(merged), "orders 0/0/0\norder_lines 0/0/0\npayments 0/0/0\n");
  EXPECT_TRUE(merged.errors.empty());
  // A merge removes nothing, so the two orders missing from the file are still there.
  EXPECT_EQ(one("SELECT COUNT(*) FROM orders").as_int(), 4);

  UploadData replace_data = upload();
  const ApplySummary replaced = apply(*conn, replace_data, "replace");
  EXPECT_EQ(replaced.mode, "replace");
  // Payment 2 has to go before ORD-X can, as an order that still has payments is kept. The summary
  // keeps the workbook's tab order even though removal runs the other way.
  EXPECT_EQ(summary(replaced), "orders 0/0/1\norder_lines 0/0/0\npayments 0/0/1\n");
  // The second message follows from the first: the line of ORD-1 can't be removed, so the order
  // still has lines when its own turn comes.
  EXPECT_EQ(replaced.errors,
            (std::vector<std::string>{
                "Kept Order lines 'ORD-1: VIAL-A × 5': order ORD-1 is already sent, so its vials have left: removing "
                "the line would put them back in stock as if they never went. If some came back, record a return "
                "(Refund on the order page)",
                "Kept Orders 'ORD-1': it still has lines, payments or refunds; delete the order in the app if it "
                "should go"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM orders WHERE order_id = 'ORD-X'").as_int(), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM payments").as_int(), 1);
}

TEST_F(RunTest, ARecordWhoseNewRowWasRefusedIsKept) {
  // A comparison made by hand: payment 2 is gone from the sheet, and a new
  // row with its row number is refused.
  Rows rows = {row_of({{"id", I(2)}, {"order_id", T("ORD-X")}, {"date", T("2026-02-21")}, {"amount", I(0)}})};
  DiffResult d;
  TabDiff t;
  t.tab = "payments";
  // The comparison holds pointers into rows, so rows must outlive the run and must not grow after
  // this.
  t.new_rows = {&rows[0]};
  t.removed = {{"ORD-X: $20.00 on 2026-02-21", {I(2)}}, {"ORD-1: $50.00 on 2026-02-01", {I(1)}}};
  d.tabs.push_back(t);
  RunContext ctx;
  const ApplySummary s = _run(*conn, "replace", d, ctx);
  // Stops the test here if the count is off, since the lines below index into the list.
  ASSERT_EQ(s.errors.size(), 2u) << ::testing::PrintToString(s.errors);
  EXPECT_EQ(s.errors[0],
            "Payments, new row ORD-X: $0.00 on 2026-02-21: amount must be more than 0 (money given back goes on the "
            "refunds tab)");
  EXPECT_EQ(s.errors[1],
            "Kept Payments 'ORD-X: $20.00 on 2026-02-21': its new row couldn't be added, so the old one "
            "stays");
  EXPECT_EQ(one("SELECT COUNT(*) FROM payments WHERE id = 2").as_int(), 1);
  // Payment 1 has no refused row standing in for it, so its removal goes through: the hold applies
  // record by record, not to the whole tab.
  EXPECT_EQ(one("SELECT COUNT(*) FROM payments WHERE id = 1").as_int(), 0);
}

TEST_F(RunTest, AStoreCreditPaymentBeyondTheBalanceIsReportedAndStillApplied) {
  // C1 was given no credit, so spending 5 leaves them 5 short. That is a message about the
  // balance, not a refusal of the payment.
  UploadData data = csvs({{"payments.csv", "id,order_id,date,amount,method\n,ORD-2,2026-02-25,5,Store credit\n"}});
  const ApplySummary s = apply(*conn, data, "merge");
  EXPECT_EQ(s.errors, (std::vector<std::string>{
                          "Store credit: C1 would have spent $5.00 more than they were given. Check the 'Store "
                          "credit' payments and the refunds that give it."}));
  // A second connection sees only what was committed, which reading through conn would not prove.
  auto seen = db::connect();
  EXPECT_EQ(seen->execute("SELECT COUNT(*) FROM store_credit WHERE payment_id IS NOT NULL AND amount = -5").scalar(),
            Value(1))
      << "one derived row, committed";
}

TEST_F(RunTest, CreditSpentBeyondWhatWasGivenIsReportedToTheCent) {
  // C1 ends at -0.006, which rounds to a cent and is reported; C-NONE ends at -0.004, which rounds
  // to nothing and isn't.
  conn->execute(
      "INSERT INTO store_credit (customer_id, amount, note) VALUES ('C1', 10, 'given'), ('C1', -10.006, 'x'),"
      " ('C-NONE', 5, 'given'), ('C-NONE', -5.004, 'x')");
  RunContext ctx;
  // The comparison is empty, so the balances are checked over what is stored and not just over
  // rows the upload brings.
  const ApplySummary s = _run(*conn, "merge", DiffResult{}, ctx);
  EXPECT_EQ(s.errors, (std::vector<std::string>{
                          "Store credit: C1 would have spent $0.01 more than they were given. Check the 'Store "
                          "credit' payments and the refunds that give it."}));
}

TEST_F(RunTest, AnErrorPartWayThroughLeavesNothingOfTheRun) {
  set_after_tab_hook([](const std::string& tab) {
    // Customers come before orders, so C-NEW has already been handled when this throws, and there
    // is something to undo.
    if (tab == "orders") throw std::runtime_error("stopped");
  });
  const std::string before = dump();
  auto upload = [] {
    return csvs({{"customers.csv", "customer_id,name\nC-NEW,New one\n"},
                 {"orders.csv", "order_id,order_date,customer_id,status\nORD-9,2026-02-26,C-NEW,Pending\n"}});
  };
  UploadData a = upload();
  // The exception reaches the caller as it was thrown; it isn't turned into one of the summary's
  // messages.
  EXPECT_THROW(apply(*conn, a, "merge"), std::runtime_error);
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(dump(), before);
  UploadData b = upload();
  EXPECT_THROW(check(*conn, b), std::runtime_error);
  EXPECT_FALSE(conn->in_transaction()) << "the trial run's savepoint is rolled back and released";
  EXPECT_EQ(dump(), before);
}

TEST_F(RunTest, ChangedCodesGetTheirTermsAfreshEvenWhenTheirRowWasRefused) {
  // The stored rate of 99 is wrong on purpose: SPRING pays 10, so a 10 afterwards can only come
  // from working the terms out again.
  conn->executescript(R"(
    INSERT INTO affiliates (affiliate_id, name) VALUES ('AF1', 'Pat');
    INSERT INTO promo_codes (code, affiliate_id, commission_pct) VALUES ('SPRING', 'AF1', 10);
    UPDATE orders SET promo_code = 'SPRING', commission_rate = 99 WHERE order_id = 'ORD-2';
  )");
  conn->commit();
  // The date sent is in the future, so the row is refused.
  UploadData data = csvs({{"orders.csv", "order_id,ship_date,promo_code\nORD-2,2027-01-01,OTHER\n"}});
  const ApplySummary s = apply(*conn, data, "merge");
  ASSERT_EQ(s.errors.size(), 1u) << ::testing::PrintToString(s.errors);
  // The refused row changes nothing itself, so the terms are taken from the code the order still
  // has, SPRING, and not from OTHER.
  EXPECT_EQ(one("SELECT promo_code FROM orders WHERE order_id = 'ORD-2'").str(), "SPRING");
  EXPECT_EQ(one("SELECT commission_rate FROM orders WHERE order_id = 'ORD-2'").as_real(), 10);
}

TEST_F(RunTest, TotalsNameEachOrderOnceWhateverItsCase) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    Totals want;
  };
  const double ord2 = one("SELECT subtotal FROM v_order WHERE order_id = 'ORD-2'").as_real();
  // In the second case only the row without an id counts as a new line, the quantity "abc" adds 0
  // vials, and "ord-2" and "ORD-2" are one order whose subtotal is counted once. In the third, the
  // amount "x" adds nothing to the 12.5.
  const Case cases[] = {
      {"an orders tab with nothing new and nothing named",
       {{"orders.csv", "order_id,order_date,customer_id,status\nORD-2,2026-02-20,C1,Pending\n"}},
       {.orders = 0}},
      {"one order named twice, a changed line and a new one",
       {{"order_lines.csv", "id,order_id,sku,quantity,lot_id\n4,ord-2,VIAL-A,2,LB\n,ORD-2,TEST-SVC,abc\n"}},
       {.lines = 1, .vials = 0.0, .sales = ord2}},
      {"expenses only",
       {{"expenses.csv", "id,date,category,amount\n,2026-02-01,Other,12.5\n,2026-02-01,Other,x\n"}},
       {.expenses = 12.5}},
  };
  for (const auto& c : cases) {
    UploadData data = csvs(c.files);
    const Totals got = _adds(*conn, diff(*conn, data));
    EXPECT_EQ(got.orders, c.want.orders) << c.what;
    EXPECT_EQ(got.lines, c.want.lines) << c.what;
    EXPECT_EQ(got.vials, c.want.vials) << c.what;
    EXPECT_EQ(got.payments, c.want.payments) << c.what;
    EXPECT_EQ(got.expenses, c.want.expenses) << c.what;
    EXPECT_EQ(got.sales, c.want.sales) << c.what;
  }
}

}  // namespace
}  // namespace kr::roundtrip
