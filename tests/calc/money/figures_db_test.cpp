// Rules that read the derived views, on a real database: the document kind
// of orders read from v_order, and the money forms whatever the locale.
#include <gtest/gtest.h>

#include "calc/money/invoice.h"
#include "calc/money/money.h"
#include "support/fixture.h"

using kr::Value;

using DocKindFromTheDatabase = kr::testing::FreshDb;

// The payments and refunds go into the base tables and the totals are read back through v_order,
// so this checks the view's column names and sums together with doc_kind.
TEST_F(DocKindFromTheDatabase, PaidRefundedAndOpenOrders) {
  // PAID owes 2 x 50 plus 5 shipping, which is the 105 paid. The other orders have no shipping, so
  // each owes 50 a vial.
  conn->executescript(R"(
    INSERT INTO products (sku, product_name, retail_price) VALUES ('BPC', 'BPC-157', 50);
    INSERT INTO orders (order_id, order_date, status, shipping) VALUES
      ('PAID', '2026-02-01', 'Delivered', 5), ('OVER', '2026-02-01', 'Pending', NULL),
      ('BACK', '2026-02-01', 'Refunded', NULL), ('OPEN', '2026-02-01', 'Pending', NULL),
      ('OWED', '2026-02-01', 'Pending', NULL);
    INSERT INTO order_lines (order_id, sku, quantity) VALUES
      ('PAID', 'BPC', 2), ('OVER', 'BPC', 1), ('BACK', 'BPC', 1), ('OPEN', 'BPC', 1), ('OWED', 'BPC', 2);
    -- Paid in full: 105.
    INSERT INTO payments (order_id, date, amount) VALUES ('PAID', '2026-02-01', 105);
    -- Paid 80 for 50, the 30 over handed back.
    INSERT INTO payments (order_id, date, amount) VALUES ('OVER', '2026-02-01', 80);
    INSERT INTO refunds (order_id, date, amount, kind, excess) VALUES ('OVER', '2026-02-02', 30, 'money', 1);
    -- Paid and refunded whole.
    INSERT INTO payments (order_id, date, amount) VALUES ('BACK', '2026-02-01', 50);
    INSERT INTO refunds (order_id, date, amount, kind) VALUES ('BACK', '2026-02-02', 50, 'money');
    -- 100 due, 60 paid and 40 taken off what is owed: settled.
    INSERT INTO payments (order_id, date, amount) VALUES ('OWED', '2026-02-01', 60);
    INSERT INTO refunds (order_id, date, amount, kind) VALUES ('OWED', '2026-02-02', 40, 'owed');
  )");
  // OVER stays a receipt because the 30 handed back was marked as excess and the 50 due is still
  // paid. BACK had its whole 50 returned, which makes it a credit note.
  const std::pair<const char*, const char*> cases[] = {
      {"PAID", "Receipt"}, {"OVER", "Receipt"}, {"BACK", "Credit note"}, {"OPEN", "Invoice"}, {"OWED", "Receipt"},
  };
  for (const auto& [id, kind] : cases) {
    auto row = conn->execute("SELECT * FROM v_order WHERE order_id = ?", {Value(id)}).fetchone();
    ASSERT_TRUE(row) << id;
    EXPECT_EQ(kr::calc::doc_kind(row->to_value()), kind) << id;
  }
  // A refund of kind 'owed' lowers the balance without touching the money received: 100 - 60 - 40
  // leaves 0, and amount_paid stays 60.
  auto owed = conn->execute("SELECT balance_due, amount_paid FROM v_order WHERE order_id = 'OWED'").fetchone();
  EXPECT_EQ(owed->values(), (std::vector<Value>{Value(0.0), Value(60.0)}));
}

TEST(MoneyText, SameWhateverTheLocale) {
  // The texts are built anew at each call, so the same figures can be formatted once before the
  // locale changes and once after.
  auto texts = [] {
    return std::vector<std::string>{kr::calc::fmt_money(1234.5), kr::calc::fmt_money(-0.125),
                                    kr::calc::fmt_g(0.1 + 0.2)};
  };
  const auto in_c = texts();
  // The minus sign follows the dollar sign. -0.125 is an exact tie in binary and goes to the even
  // cent, -0.12, and fmt_g hides the binary tail of 0.1 + 0.2.
  EXPECT_EQ(in_c, (std::vector<std::string>{"$1,234.50", "$-0.12", "0.3"}));
  // This object stays in scope to the end of the test, so the cents checks below run under the
  // decimal comma as well. Text written with a point but read with a comma would lose its decimals
  // there.
  kr::testing::DecimalCommaLocale de;
  if (!de.ok()) GTEST_SKIP() << "no German locale could be made";
  EXPECT_EQ(texts(), in_c);
  // Rounding to the cent reads its own decimal text back.
  EXPECT_EQ(kr::calc::cents(12.345), 12.35);
  // Halves go away from zero on the negative side too.
  EXPECT_EQ(kr::calc::cents(-2.675), -2.68);
}
