// The balance sheet on the real schema: an empty data folder, the opening
// cash, the bank check, a complete business that balances, and the known
// causes of a difference.
#include "balance/sheet.h"

#include <gtest/gtest.h>

#include "calc/reports/pnl.h"
#include "core/json.h"
#include "support/balance_business.h"
#include "support/money.h"
#include "support/statements.h"

namespace balance = kr::balance;
namespace calc = kr::calc;
using kr::Value;

namespace {

// The path comes from the build, so the tool has to be built before the tests that run it.
const std::string DEV = std::string(KR_BINARY_DIR) + "/kestrum-dev";

std::vector<std::string> labels(const calc::Lines& lines) {
  std::vector<std::string> out;
  for (const auto& [l, a] : lines) out.push_back(l);
  return out;
}
// NAN for a missing line makes both equality and nearness checks fail, so a check against zero
// also proves that the line is there.
double line(const calc::Lines& lines, const std::string& label) {
  for (const auto& [l, a] : lines)
    if (l == label) return a;
  return NAN;
}

// Some tests call the library directly, others run the tool on the same database file and read the
// JSON it prints.
class Sheet : public kr::testing::Books {
 protected:
  // What `kestrum-dev money VERB DB ARGS` prints, after a commit.
  std::string dev(const std::string& verb, const std::string& args) {
    // The tool is another process with its own connection and cannot see rows that are not
    // committed yet.
    conn->commit();
    // The quotes keep a path with spaces in one piece, and error output is joined to the result so
    // that a failed run shows its message.
    auto r = kr::testing::run(DEV + " money " + verb + " '" + conn->path().string() + "' " + args + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  // The ordered kind of JSON keeps the keys as printed; the plain kind would sort them and hide a
  // change of order.
  nlohmann::ordered_json sheet_json(const std::string& day) {
    return nlohmann::ordered_json::parse(dev("balance", day));
  }
  void entry(const char* kind, const Value& date, double amount) {
    add("money_entries", {{"kind", Value(kind)}, {"date", date}, {"amount", Value(amount)}});
  }
};

}  // namespace

// With no records the sheet still has its full shape: three assets, five liabilities and three
// equity lines, all zero.
TEST_F(Sheet, EmptyDataFolderThroughTheDevTool) {
  const auto j = sheet_json("2026-03-31");
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"day", "assets", "liabilities", "equity", "total_assets",
                                            "total_liabilities", "total_equity", "difference", "reasons", "unexplained",
                                            "cash_lines", "cash", "opening", "bank", "bank_gap", "warnings"}));
  EXPECT_EQ(j["assets"].dump(), R"j([["Cash (calculated)",0.0],["Owed by customers",0.0],["Stock, at cost",0.0]])j");
  EXPECT_EQ(j["liabilities"].size(), 5u);
  EXPECT_EQ(j["equity"].dump(), R"j([["Money you put in",0.0],["Less: money you took out",0.0],)j"
                                R"j(["Less: stock taken out without a sale (owner's draw, samples)",0.0],)j"
                                R"j(["Profit kept in the business (net operating profit to date)",0.0]])j");
  for (const auto& l : j["liabilities"]) EXPECT_EQ(l[1].get<double>(), 0.0) << l[0];
  for (const char* k : {"total_assets", "total_liabilities", "total_equity", "difference", "unexplained", "cash"})
    EXPECT_EQ(j[k].get<double>(), 0.0) << k;
  EXPECT_TRUE(j["reasons"].empty());
  // Null says that nothing was entered, which is not the same as an entered amount of zero.
  EXPECT_TRUE(j["opening"].is_null());
  EXPECT_TRUE(j["bank"].is_null());
  EXPECT_TRUE(j["bank_gap"].is_null());
}

// The tool prints JSON, so a good day comes back in quotes and a bad one as the bare word null,
// each with a line end.
TEST_F(Sheet, IsoDayThroughTheDevTool) {
  auto iso = [](const std::string& text) {
    auto r = kr::testing::run(DEV + " money iso-day '" + text + "'");
    return r.out;
  };
  EXPECT_EQ(iso(" 2028-02-29 "), "\"2028-02-29\"\n");
  for (const char* bad : {"2026-02-29", "20261231", "2026-W01-1", "2026-1-05", "2026-01-5"})
    EXPECT_EQ(iso(bad), "null\n") << bad;
}

// An entered opening replaces all the cash worked out before it. By 31 January the records explain
// 500 - 100 = 400, so the other 600 of the 1000 must come from before them and goes into equity to
// keep the sheet in balance.
TEST_F(Sheet, OpeningCashStartsTheCash) {
  add("expenses", {{"date", Value("2026-01-10")}, {"category", Value("Other")}, {"amount", Value(100.0)}});
  entry("owner_in", Value("2026-01-20"), 500);
  entry("opening", Value("2026-01-31"), 1000);
  add("expenses", {{"date", Value("2026-02-10")}, {"category", Value("Other")}, {"amount", Value(30.0)}});
  const balance::BalanceSheet b = balance::balance_sheet(*conn, "2026-03-31");
  ASSERT_TRUE(b.opening);
  EXPECT_EQ(b.cash_lines.front(), (std::pair<std::string, double>{"Cash on 2026-01-31 (entered)", 1000.0}));
  EXPECT_DOUBLE_EQ(line(b.cash_lines, "Expenses"), -30.0);  // from 1 February on
  // The 500 came in before the opening and is already within the 1000; listing it again would
  // count it twice.
  EXPECT_TRUE(std::isnan(line(b.cash_lines, "Money you put in")));
  EXPECT_DOUBLE_EQ(b.cash, 970.0);
  // 1000 entered less the 400 the records explain by then.
  EXPECT_DOUBLE_EQ(b.equity.front().second, 600.0);
  EXPECT_EQ(b.equity.front().first, "Before your records started (opening cash less what the records explain)");

  // On the day before the opening it does not apply yet, so the cash is again the sum of the
  // records: 500 - 100.
  const balance::BalanceSheet before = balance::balance_sheet(*conn, "2026-01-30");
  EXPECT_FALSE(before.opening);
  EXPECT_EQ(labels(before.equity).front(), "Money you put in");
  EXPECT_DOUBLE_EQ(before.cash, 400.0);
}

// A bank balance is compared only with the cash of its own day, so the one from 30 March is not
// carried forward to the 31st.
TEST_F(Sheet, BankOnlyOnTheDayTheLastEntered) {
  entry("bank", Value("2026-03-30"), 50);
  EXPECT_FALSE(balance::balance_sheet(*conn, "2026-03-31").bank);
  entry("bank", Value("2026-03-31"), 70);
  // Of two balances on one day the later entry wins, so a mistake can be put right by entering the
  // amount again.
  entry("bank", Value("2026-03-31"), 80);
  entry("owner_in", Value("2026-03-01"), 100);
  const balance::BalanceSheet b = balance::balance_sheet(*conn, "2026-03-31");
  ASSERT_TRUE(b.bank);
  EXPECT_EQ(b.bank->amount, 80);
  // The gap is the bank less the calculated cash: 80 - 100.
  EXPECT_DOUBLE_EQ(*b.bank_gap, -20.0);
}

// These records each lack a date or a cost. The undated payment and the lot without a vial cost
// still count as money moved, while the undated owner's entry counts nowhere.
TEST_F(Sheet, TheDecisionsThroughTheDevTool) {
  add("orders", {{"order_id", Value("A")},
                 {"order_date", Value("2026-02-01")},
                 {"status", Value("Delivered")},
                 {"claim_amount", Value(40.0)},
                 {"claim_status", Value("Filed")},
                 {"ship_date", Value("")}});
  add("payments", {{"order_id", Value("A")}, {"date", Value("")}, {"amount", Value(25.0)}, {"method", Value("Zelle")}});
  add("products", {{"sku", Value("X")}, {"product_name", Value("X")}});
  add("lots", {{"lot_id", Value("LX")},
               {"sku", Value("X")},
               {"status", Value("Available")},
               {"date_received", Value("2026-01-05")},
               {"vials_received", Value(10)},
               {"shipping_and_fees", Value(70.0)}});  // no vial cost: no loaded cost either
  // This stays out of the flows and of equity alike, so both sides of the sheet leave out the same
  // 999.
  entry("owner_in", Value(""), 999);
  // Comparing the whole output also proves that no line for the owner's money appears.
  const auto flows = nlohmann::ordered_json::parse(dev("flows", "2026-03-31"));
  EXPECT_EQ(flows.dump(), R"j([["Received from customers, less money refunded",25.0],)j"
                          R"j(["Stock bought (lot cost, lab fees, shipping)",-70.0],["Expenses",0.0]])j");
  const auto sheet = sheet_json("2026-03-31");
  // The claim with no ship date falls on its order's date.
  EXPECT_EQ(sheet["assets"][3].dump(), R"j(["Insurance claims not paid yet",40.0])j");
  EXPECT_EQ(sheet["equity"][0].dump(), R"j(["Money you put in",0.0])j");
  // The order is dated 1 February, so at the end of January its claim is not there yet and only
  // the three standing assets remain.
  EXPECT_FALSE(sheet_json("2026-01-31")["assets"].size() > 3);
}

// The base set-up runs first because it opens the connection that the sample business is written
// through.
class Business : public Sheet {
 protected:
  void SetUp() override {
    Sheet::SetUp();
    kr::testing::fill_balance_business(*conn);
  }
};

// Every line is checked against a figure worked out by hand, because a sheet can balance while two
// lines are wrong by the same amount.
TEST_F(Business, BalancesToTheCent) {
  const balance::BalanceSheet b = balance::balance_sheet(*conn, kr::testing::BUSINESS_DAY);
  // If any check below fails, the whole sheet is printed with it.
  SCOPED_TRACE(kr::json::dumps(b.to_json(), {.indent = 1}));
  // Compared exactly, with no tolerance: a stray fraction of a cent would count as a difference.
  EXPECT_EQ(b.difference, 0.0);
  EXPECT_TRUE(b.reasons.empty());
  EXPECT_EQ(b.unexplained, 0.0);
  // Cash: 500 opening, 1000 in, 607 from customers net of 150 handed back,
  // 15 from the supplier, 1200 + 400 + 50 of stock, 340 of expenses, 6 of
  // postage, 6 to the affiliate, 2 of tax, 200 out.
  EXPECT_NEAR(b.cash,
              500 + 1000 + (207 + 60 + 50 + 100 + 100 + 50 + 100 + 20 - 150) + 15 - 1650 - 340 - 6 - 6 - 2 - 200, 1e-9);
  EXPECT_NEAR(line(b.assets, "Owed by customers"), 40.0, 1e-9);
  // L1: 96 - 4 - 2 - 2 + 2 - 1 - 2 - 1 = 86 at 12.50; L2: 20 - 4 - 2 = 14 at 20.
  EXPECT_NEAR(line(b.assets, "Stock, at cost"), 86 * 12.5 + 14 * 20, 1e-9);
  EXPECT_NEAR(line(b.assets, "Insurance claims not paid yet"), 25.0, 1e-9);
  // Zero, but present: an absent line would give NAN and fail.
  EXPECT_NEAR(line(b.liabilities, "Sales tax charged, not yet paid to the states"), 0.0, 1e-9);
  EXPECT_NEAR(line(b.liabilities, "Store credit customers hold"), 20.0, 1e-9);
  EXPECT_NEAR(line(b.liabilities, "Paid by customers beyond what they owe"), 10.0, 1e-9);
  EXPECT_NEAR(line(b.liabilities, "Commissions owed to affiliates (orders paid in full)"), 4.0, 1e-9);
  EXPECT_NEAR(line(b.liabilities, "Commission on orders not yet paid in full (due once paid)"), 0.0, 1e-9);
  EXPECT_NEAR(line(b.equity, "Less: stock taken out without a sale (owner's draw, samples)"), -40.0, 1e-9);
  // The whole opening of 500 stands here, as no records explain any of it by its date.
  EXPECT_NEAR(b.equity.front().second, 500.0, 1e-9);
  ASSERT_TRUE(b.bank);
  // The sum above comes to -152, so a bank balance of 100 leaves a gap of 252. The gap is only
  // reported and does not disturb the balance.
  EXPECT_NEAR(*b.bank_gap, 100 - b.cash, 1e-9);
}

// A lot still On Order is no stock yet: the sheet's stock and the P&L's
// stock on hand stay as they were, and the sheet still balances.
TEST_F(Business, ALotStillOnOrderIsNoStockYet) {
  const balance::BalanceSheet before = balance::balance_sheet(*conn, kr::testing::BUSINESS_DAY);
  // The P&L values stock on its own account, so its figure is held to the same rule as the
  // sheet's.
  const double on_hand = calc::pnl(*conn, calc::Window{"", kr::testing::BUSINESS_DAY}).inventory_on_hand;
  // Were these 100 vials at 10.00 taken as stock, assets would rise by 1000 with no payment
  // against them.
  add("lots", {{"lot_id", Value("L9")},
               {"sku", Value("BPC")},
               {"status", Value("On Order")},
               {"vials_received", Value(100)},
               {"vial_cost", Value(10.0)}});
  const balance::BalanceSheet b = balance::balance_sheet(*conn, kr::testing::BUSINESS_DAY);
  EXPECT_NEAR(line(b.assets, "Stock, at cost"), line(before.assets, "Stock, at cost"), 1e-9);
  EXPECT_NEAR(calc::pnl(*conn, calc::Window{"", kr::testing::BUSINESS_DAY}).inventory_on_hand, on_hand, 1e-9);
  EXPECT_EQ(b.difference, 0.0);
}

// The undated 12.50 lowers the cash but reaches no P&L, so profit stays too high by that much and
// assets fall 12.50 short of the other side.
TEST_F(Business, AnUndatedExpenseIsTheFirstReason) {
  add("expenses", {{"category", Value("Other")}, {"amount", Value(12.5)}});
  kr::testing::StatementCounter counter(*conn, true);
  const balance::BalanceSheet b = balance::balance_sheet(*conn, kr::testing::BUSINESS_DAY);
  ASSERT_EQ(b.reasons.size(), 1u);
  EXPECT_EQ(b.reasons[0].first, "Records with no date: in no P&L but in the stock and money (date them)");
  EXPECT_NEAR(b.reasons[0].second, -12.5, 1e-9);
  EXPECT_NEAR(b.difference, -12.5, 1e-9);
  // The one reason covers the whole difference, so nothing is left over.
  EXPECT_EQ(b.unexplained, 0.0);
  // The P&L ran three times: the statement that decides its standing lines
  // shows up thrice.
  int pnls = 0;
  // Each statement whose text holds this phrase adds one, so the phrase serves as a count of P&L
  // runs. If that query is reworded, this text has to follow it.
  for (const auto& t : counter.texts())
    pnls += t.find("EXISTS(SELECT 1 FROM payment_method_costs") != std::string::npos;
  EXPECT_EQ(pnls, 3);
  counter.reset();
  // Giving the expense a date removes the cause. The update does not contain the phrase, so it
  // does not disturb the count although it runs after the reset.
  conn->execute("UPDATE expenses SET date = '2026-03-01' WHERE date IS NULL");
  balance::balance_sheet(*conn, kr::testing::BUSINESS_DAY);
  pnls = 0;
  for (const auto& t : counter.texts())
    pnls += t.find("EXISTS(SELECT 1 FROM payment_method_costs") != std::string::npos;
  // A sheet that balances needs one run; the further two are made only when there is a difference
  // to explain.
  EXPECT_EQ(pnls, 1);
}

// A credit of 60 given by hand pays for an order with 10 of shipping. The P&L counts the 50 that
// went to the product as given away, so the other 10 is left as a difference with its own reason.
TEST_F(Business, HandGivenCreditThatPaidTaxOrShipping) {
  add("store_credit", {{"customer_id", Value("C2")}, {"date", Value("2026-03-01")}, {"amount", Value(60.0)}});
  add("orders", {{"order_id", Value("O9")},
                 {"order_date", Value("2026-03-16")},
                 {"status", Value("Delivered")},
                 {"customer_id", Value("C2")},
                 {"shipping", Value(10.0)}});
  add("order_lines",
      {{"order_id", Value("O9")}, {"sku", Value("BPC")}, {"quantity", Value(1)}, {"lot_id", Value("L1")}});
  // Goodwill equals the full amount, so all of this payment came from credit given by hand and
  // none from money a customer had paid. The id is kept for the credit row below.
  const int64_t p = add("payments", {{"order_id", Value("O9")},
                                     {"date", Value("2026-03-16")},
                                     {"amount", Value(60.0)},
                                     {"method", Value("Store credit")},
                                     {"goodwill", Value(60.0)}});
  // The matching negative row uses up the credit, 60 - 60, so none of it remains as a debt to the
  // customer and only the shipping part can upset the balance.
  add("store_credit", {{"customer_id", Value("C2")},
                       {"date", Value("2026-03-16")},
                       {"amount", Value(-60.0)},
                       {"payment_id", Value(p)}});
  const balance::BalanceSheet b = balance::balance_sheet(*conn, kr::testing::BUSINESS_DAY);
  ASSERT_FALSE(b.reasons.empty());
  // Only the last reason is looked at, and the check after it makes sure that the reasons together
  // leave nothing over.
  EXPECT_EQ(b.reasons.back().first,
            "Store credit you gave by hand that paid tax or shipping (the P&L counts only its product part)");
  EXPECT_NEAR(b.reasons.back().second, -10.0, 1e-9);
  EXPECT_EQ(b.unexplained, 0.0);
}
