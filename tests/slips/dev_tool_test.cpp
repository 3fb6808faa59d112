// The packing slip template through kestrum-dev, as an operator checks it
// before the Settings pages exist.
#include <gtest/gtest.h>

#include "support/fixture.h"

namespace {

// Runs the tool as a separate process on the fixture's database file, so each step shows what
// really reached the disk. The tests read mostly the last line of output, which holds the stored
// row or the filled text.
class SlipsDevTool : public kr::testing::FreshDb {
 protected:
  std::string dev(const std::string& args) {
    // The tool has its own connection and sees only committed rows, so whatever the test has just
    // written must be committed first.
    conn->commit();
    auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev slips " + args + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  std::string db() { return "'" + conn->path().string() + "'"; }
  // Trailing newlines are skipped before the line's start is sought: "a\nbc\n" gives "bc". With no
  // earlier newline the whole text is the line.
  static std::string last_line(const std::string& out) {
    auto end = out.find_last_not_of('\n');
    auto start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1,
                      end - (start == std::string::npos ? 0 : start + 1) + 1);
  }
};

TEST_F(SlipsDevTool, SaveLoadResetAndFill) {
  EXPECT_EQ(last_line(dev("load " + db())), "stored\t(no row)");
  // The form carries every switch that stays on; prices on, a large logo.
  std::string on;
  for (const char* k : {"logo", "show_contact", "show_order_date", "show_sku", "show_lot", "show_checkboxes",
                        "show_ruo", "show_footer"})
    on += std::string(" ") + k + "=1";
  // The switches sent as 1 match their defaults, so only the two changed members are stored.
  EXPECT_EQ(last_line(dev("save " + db() + on + " show_prices=1 logo_size=large")),
            "stored\t{\"logo_size\": \"large\", \"show_prices\": true}");
  const std::string loaded = dev("load " + db());
  EXPECT_NE(loaded.find("logo_size\t'large'\n"), std::string::npos) << loaded;
  EXPECT_NE(loaded.find("show_prices\tTrue\n"), std::string::npos) << loaded;
  EXPECT_EQ(last_line(dev("reset " + db())), "stored\t(no row)");

  kr::testing::put(*conn, "customers", {{"customer_id", "C-1"}, {"name", "Dr. Ada Quill"}});
  kr::testing::put(*conn, "orders", {{"order_id", "ORD-0007"}, {"customer_id", "C-1"}, {"status", "Pending"}});
  conn->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('company_phone', '555-0100')");
  // No company_email is set, so {email} falls back to the phone number, and the unknown {nope}
  // stays as typed.
  const std::string filled = dev("fill " + db() + " ORD-0007 'Hi {first_name}, order {order}: {email} {nope}'");
  EXPECT_NE(filled.find("first_name\tAda\nname\tDr. Ada Quill\norder\tORD-0007\n"), std::string::npos) << filled;
  EXPECT_EQ(last_line(filled), "filled\tHi Ada, order ORD-0007: 555-0100 {nope}");
}

}  // namespace
