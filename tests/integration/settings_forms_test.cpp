// The Settings forms through the real server: invoice numbering and the
// research-use line, shipping, tax, lot choice and the automatic lot
// statuses, payment-method costs, the research-use terms and the personal
// list preferences. Every post is read back through a second connection.
#include <gtest/gtest.h>

#include <map>

#include "as_person.h"
#include "calc/money/invoice.h"
#include "calc/reports/books.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/num.h"
#include "pages/settings/routes.h"
#include "shipping/shipping.h"

namespace kr::integration {
// Named, so these helpers stand beside the other files' in one build.
namespace settings_forms {

using ordered_json = nlohmann::ordered_json;

std::string location(const httplib::Result& r) { return r ? r->get_header_value("Location") : "(no answer)"; }

// The meta value as stored: "<none>" for no row.
std::string meta_row(const std::string& key) {
  auto c = db::connect();
  auto v = db::meta_row(*c, key);
  return v ? v->text_or_empty() : "<none>";
}

void set_meta(const std::string& key, const std::string& value) {
  auto c = db::connect();
  db::set_meta(*c, key, value.empty() ? Value() : Value(value));
  c->commit();
}

std::map<std::string, std::string> metas(const std::vector<std::string>& keys) {
  std::map<std::string, std::string> out;
  for (const auto& k : keys) out[k] = meta_row(k);
  return out;
}

// One post in a fresh session; the messages it left.
ordered_json post(AppServer& s, const std::string& path, httplib::Params fields, std::string* where = nullptr) {
  // Each post has its own session, so messages from an earlier post can't mix with this one's. The
  // redirect target is handed out through the pointer only when a test asks for it.
  Browser b = browser(s);
  auto r = send(b, path, std::move(fields));
  EXPECT_TRUE(r) << path;
  // Refusals redirect as well, so the status alone doesn't tell saved from refused; callers
  // compare the messages and the stored values.
  if (r) EXPECT_EQ(r->status, 302) << path << " " << r->body.substr(0, 300);
  if (where) *where = location(r);
  return flashed(s, b);
}

// Compared as a whole list, so an extra message fails the test just as a wrong one does.
ordered_json one(const std::string& category, const std::string& message) {
  return ordered_json::array({flash(category, message)});
}

// ------------------------------------------------------------ invoices

const std::vector<std::string> INVOICE_KEYS{"invoice_prefix", "invoice_next", "invoice_terms", "invoice_pdf"};

TEST(SettingsForms, InvoicePostsAreReadAsWholeNumbersAndRefusalsKeepEveryKey) {
  AppServer s(every_page);
  const std::string prefix_msg = "Keep the prefix to 12 letters, numbers or - _ / # . (for example INV-).";
  const std::string whole_msg = "The next number and the terms need to be whole numbers.";
  const std::string range_msg = "The next number must be 1 or more, and terms between 0 and 365 days.";
  // Blanks around the values are trimmed, "0042" is stored as 42, "+7" as 7 and empty terms as 0.
  // Prefix letters needn't be ASCII. The largest next number taken is 99999999; one more is out of
  // range, and so is a number of twenty digits, which still counts as a whole number and doesn't
  // get the other message. Terms end at 365, with 366 refused.
  struct Case {
    std::string prefix, next, terms;
    std::string error;  // empty: saved
    std::string prefix_kept, next_kept, terms_kept;
  } cases[] = {
      {" Ä-_/#.9 ", "0042", " +7 ", "", "Ä-_/#.9", "42", "7"},
      {"INV 2026", "1", "0", prefix_msg},
      {"INV+", "1", "0", prefix_msg},
      {"ABCDEFGHIJKLMN", "1", "0", prefix_msg},
      {"ЖУР-", " 99999999 ", "", "", "ЖУР-", "99999999", "0"},
      {"INV-", "", "30", whole_msg},
      {"INV-", "12.5", "30", whole_msg},
      {"INV-", "1001", "1e3", whole_msg},
      {"INV-", "1001", "-1", range_msg},
      {"INV-", "12345678901234567890", "30", range_msg},
      {"INV-", "100000000", "30", range_msg},
      {"INV-", "0", "30", range_msg},
      {"INV-", "1001", "366", range_msg},
      {"INV-", "1001", "365", "", "INV-", "1001", "365"},
  };
  for (const auto& c : cases) {
    // The four keys are planted again for each case, so a refusal can be seen to keep them and no
    // case leans on the one before.
    set_meta("invoice_prefix", "OLD-");
    set_meta("invoice_next", "5");
    set_meta("invoice_terms", "15");
    // The forms below leave this box out. A saved form must therefore turn it to "0", while a
    // refused one must leave the planted "1".
    set_meta("invoice_pdf", "1");
    const ordered_json msgs = post(
        s, "/settings/invoices", {{"invoice_prefix", c.prefix}, {"invoice_next", c.next}, {"invoice_terms", c.terms}});
    if (!c.error.empty()) {
      EXPECT_EQ(msgs, one("error", c.error)) << c.prefix << "|" << c.next << "|" << c.terms;
      EXPECT_EQ(metas(INVOICE_KEYS),
                (std::map<std::string, std::string>{
                    {"invoice_prefix", "OLD-"}, {"invoice_next", "5"}, {"invoice_terms", "15"}, {"invoice_pdf", "1"}}))
          << c.prefix << "|" << c.next << "|" << c.terms;
    } else {
      // The message is built from the values as kept, not as typed: "0042" is announced as 42
      // behind its trimmed prefix.
      EXPECT_EQ(msgs,
                one("ok", "Invoice settings saved. The next invoice will be " + c.prefix_kept + c.next_kept + "."));
      EXPECT_EQ(metas(INVOICE_KEYS), (std::map<std::string, std::string>{{"invoice_prefix", c.prefix_kept},
                                                                         {"invoice_next", c.next_kept},
                                                                         {"invoice_terms", c.terms_kept},
                                                                         {"invoice_pdf", "0"}}));
    }
  }
}

TEST(SettingsForms, EmptyPrefixIsKeptAndATakenNumberGivesTheNextFreeOne) {
  AppServer s(every_page);
  // Four orders, because each invoice issued below needs one of its own.
  run("INSERT INTO orders (order_id, order_date) VALUES ('O1', '2026-05-01'), ('O2', '2026-05-01'), "
      "('O3', '2026-05-01'), ('O4', '2026-05-01')");
  // An empty prefix is stored as the empty text: the invoice has none.
  EXPECT_EQ(post(s, "/settings/invoices",
                 {{"invoice_prefix", " "}, {"invoice_next", "1001"}, {"invoice_terms", ""}, {"invoice_pdf", "1"}}),
            one("ok", "Invoice settings saved. The next invoice will be 1001."));
  // The box held one blank, which is trimmed away. The row exists and is empty, which is not the
  // same as having no prefix row at all.
  EXPECT_EQ(meta_row("invoice_prefix"), "");
  EXPECT_EQ(meta_row("invoice_pdf"), "1");
  {
    auto c = db::connect();
    // Issuing through the real function shows that the empty prefix and the chosen number are what
    // an invoice gets, beyond what the message says. The commit makes it visible to the server's
    // next request.
    EXPECT_EQ(calc::issue_invoice(*c, "O1"), "1001");
    c->commit();
  }
  // With INV-1001 and INV-1002 issued, choosing 1001 again is told.
  post(s, "/settings/invoices", {{"invoice_prefix", "INV-"}, {"invoice_next", "1001"}, {"invoice_terms", "30"}});
  {
    auto c = db::connect();
    // The plain 1001 is already issued, yet INV-1001 is free: numbers are compared with their
    // prefix, so a new prefix can start from the same number.
    EXPECT_EQ(calc::issue_invoice(*c, "O2"), "INV-1001");
    EXPECT_EQ(calc::issue_invoice(*c, "O3"), "INV-1002");
    c->commit();
  }
  // The choice is saved although it is taken. The message names the chosen number and adds the
  // note; the skipping happens on issue, where 1001 and 1002 are passed over and 1003 comes out.
  EXPECT_EQ(
      post(s, "/settings/invoices", {{"invoice_prefix", "INV-"}, {"invoice_next", "1001"}, {"invoice_terms", "30"}}),
      one("ok",
          "Invoice settings saved. The next invoice will be INV-1001. (That number is taken, so the next free "
          "one is used.)"));
  auto c = db::connect();
  EXPECT_EQ(calc::issue_invoice(*c, "O4"), "INV-1003");
}

TEST(SettingsForms, ResearchUseLineKeepsItsWordingAndReturnsOnlyInsideTheApp) {
  AppServer s(every_page);
  const std::string tab = "/settings?tab=invoices";
  std::string where;
  EXPECT_EQ(post(s, "/settings/ruo-line", {{"ruo_text", "  Lab use only.  "}, {"show_ruo", "1"}}, &where),
            one("ok", "The research-use line is printed on invoices, statements, emails and packing slips."));
  EXPECT_EQ(where, tab);
  // The line is on, which is the standard, so only the wording appears in the stored template. The
  // blanks around it are gone.
  EXPECT_EQ(meta_row("packing_slip"), R"({"ruo_text": "Lab use only."})");
  // Off with an empty box: the wording stays.
  EXPECT_EQ(post(s, "/settings/ruo-line", {{"ruo_text", ""}}),
            one("ok", "The research-use line is off on invoices, statements, emails and packing slips."));
  // Switched off, the template gains the switch and keeps the earlier wording, so switching on
  // again needs no retyping.
  EXPECT_EQ(meta_row("packing_slip"), R"({"show_ruo": false, "ruo_text": "Lab use only."})");
  // On with the standard wording: the template keeps only its differences.
  post(s, "/settings/ruo-line",
       {{"show_ruo", "1"}, {"ruo_text", "For Research Use Only \u2014 Not for human consumption."}});
  EXPECT_EQ(meta_row("packing_slip"), "{}");
  post(s, "/settings/ruo-line", {{"show_ruo", "1"}, {"ruo_text", std::string(400, 'x')}});
  // Of the 400 characters posted the first 300 are kept; a longer wording is cut, not refused.
  EXPECT_EQ(meta_row("packing_slip"), R"({"ruo_text": ")" + std::string(300, 'x') + R"("})");

  // Browsers read a double slash as the start of another host and treat backslashes like slashes,
  // so those forms lead away as surely as a full address does. Each has to end on the default tab
  // instead.
  for (const char* next :
       {"https://evil.example/", "//evil.example", "/\\evil", "\\\\evil", "javascript:alert(1)", "http:/x"}) {
    post(s, "/settings/ruo-line", {{"show_ruo", "1"}, {"next", next}}, &where);
    EXPECT_EQ(where, tab) << next;
  }
  post(s, "/settings/ruo-line", {{"show_ruo", "1"}, {"next", "/settings?tab=slips"}}, &where);
  // A path that starts with one slash is kept together with its query, so the form can return to
  // the tab it was posted from.
  EXPECT_EQ(where, "/settings?tab=slips");
}

TEST(SettingsForms, ProfitShippingTakesOnlyItsTwoKeys) {
  AppServer s(every_page);
  EXPECT_EQ(post(s, "/settings/profit-shipping", {{"profit_shipping", "include"}}),
            one("ok", "Gross profit now counts shipping charged, less label postage."));
  EXPECT_EQ(post(s, "/settings/profit-shipping", {{"profit_shipping", "product"}}),
            one("ok", "Gross profit now counts product sales only."));
  // The keys are compared exactly: another case, a trailing blank and the empty text are all
  // refused, and the choice saved just before stays.
  for (const char* bad : {"Include", "include ", ""}) {
    EXPECT_EQ(post(s, "/settings/profit-shipping", {{"profit_shipping", bad}}),
              one("error", "Pick one of the two choices."));
    EXPECT_EQ(meta_row("profit_shipping"), "product");
  }
}

// ------------------------------------------------------------ shipping

// The standard body as a browser posts it: CR LF line ends, blanks around.
std::string shipping_body_crlf() { return "  " + text::replace(shipping::DEFAULT_BODY, "\n", "\r\n") + "\r\n "; }

TEST(SettingsForms, ShippingWeightAndTrackingEmailTexts) {
  AppServer s(every_page);
  const std::string weight_msg = "Enter the package weight in ounces, e.g. 6.";
  // A null in the second column marks a refusal. Otherwise it is the text expected in storage: "
  // 6.50 " is tidied to 6.5, and 12.345678 comes back as 12.3457. Zero is refused, so a weight has
  // to be above it, and so is a number followed by a unit.
  struct Case {
    const char* typed;
    const char* kept;  // null: refused
  } weights[] = {{"6", "6"},      {" 6.50 ", "6.5"}, {"12.345678", "12.3457"}, {"0", nullptr},
                 {"-1", nullptr}, {"6 oz", nullptr}, {"six", nullptr}};
  for (const auto& w : weights) {
    // Both values are planted for each case. The subject is there to show that a bad weight stops
    // the other field too.
    set_meta("ship_weight_oz", "9");
    set_meta("ship_email_subject", "Mine");
    const ordered_json msgs =
        post(s, "/settings/shipping", {{"ship_weight_oz", w.typed}, {"ship_email_subject", "Other"}});
    if (w.kept) {
      EXPECT_EQ(msgs, one("ok", "Shipping settings saved.")) << w.typed;
      EXPECT_EQ(meta_row("ship_weight_oz"), w.kept);
      EXPECT_EQ(meta_row("ship_email_subject"), "Other");
    } else {
      EXPECT_EQ(msgs, one("error", weight_msg)) << w.typed;
      EXPECT_EQ(meta_row("ship_weight_oz"), "9");
      EXPECT_EQ(meta_row("ship_email_subject"), "Mine") << "a refused weight writes nothing";
    }
  }
  // Without its field the weight stays; the standard texts store nothing,
  // also with CR LF line ends and blanks around.
  std::string body = shipping_body_crlf();
  // This body and subject differ from the standard only in line ends and blanks. They have to be
  // tidied before the comparison, or a form posted unchanged would store a private copy of the
  // standard text.
  post(s, "/settings/shipping",
       {{"ship_email_subject", "  Your order {order} has shipped "}, {"ship_email_body", body}});
  EXPECT_EQ(meta_row("ship_weight_oz"), "9");
  // The subject planted in the loop is gone as well: going back to the standard text deletes the
  // row and doesn't leave the old one in place.
  EXPECT_EQ(meta_row("ship_email_subject"), "<none>");
  EXPECT_EQ(meta_row("ship_email_body"), "<none>");
  post(s, "/settings/shipping", {{"ship_email_body", "Hi {first_name},\r\n\r\nOn its way.\r\n"}});
  // Line ends are stored as plain LF, and the line end at the close of the text is trimmed.
  EXPECT_EQ(meta_row("ship_email_body"), "Hi {first_name},\n\nOn its way.");
  // An empty box deletes the weight; the reset deletes both texts and still
  // saves the weight.
  post(s, "/settings/shipping", {{"ship_weight_oz", ""}, {"ship_email_body", "Keep"}});
  EXPECT_EQ(meta_row("ship_weight_oz"), "<none>");
  EXPECT_EQ(
      post(s, "/settings/shipping",
           {{"ship_weight_oz", "7"}, {"ship_email_subject", "S"}, {"ship_email_body", "B"}, {"reset_email", "1"}}),
      one("ok", "Tracking email set back to the standard wording."));
  // The "S" and "B" posted with the reset are ignored, so both text rows are gone, while the
  // weight from the same form is saved.
  EXPECT_EQ(metas({"ship_weight_oz", "ship_email_subject", "ship_email_body"}),
            (std::map<std::string, std::string>{
                {"ship_weight_oz", "7"}, {"ship_email_subject", "<none>"}, {"ship_email_body", "<none>"}}));
}

// ------------------------------------------------------------ tax

TEST(SettingsForms, DefaultTaxRateIsCheckedAsItWillBeStored) {
  AppServer s(every_page);
  const std::string rate_msg = "The tax rate is a percentage, e.g. 8.25.";
  // The limit applies to the rounded value: 99.99999 is below 100 as typed but would be stored as
  // 100, so it is refused, while 99.99 passes. Zero is a valid rate and is stored; an empty box
  // deletes the row.
  struct Case {
    const char* typed;
    const char* kept;  // null: refused; "<none>": deleted
  } cases[] = {{"8.25", "8.25"},   {"0", "0"},           {"12.345678", "12.3457"}, {"0.0825", "0.0825"},
               {"99.99", "99.99"}, {"", "<none>"},       {"100", nullptr},         {"-1", nullptr},
               {"8.25%", nullptr}, {"99.99999", nullptr}};
  for (const auto& c : cases) {
    // A known rate with the shipping tick off, so that both a refusal and a deletion can be told
    // from a row that was never there.
    set_meta("tax_rate_default", "5");
    set_meta("tax_shipping", "");
    const ordered_json msgs = post(s, "/settings/tax", {{"tax_rate_default", c.typed}, {"tax_shipping", "1"}});
    if (!c.kept) {
      EXPECT_EQ(msgs, one("error", rate_msg)) << c.typed;
      EXPECT_EQ(meta_row("tax_rate_default"), "5") << c.typed;
      EXPECT_EQ(meta_row("tax_shipping"), "<none>") << "the tick is not saved either";
      continue;
    }
    // The stored text is compared, so 12.345678 has to be rounded before it is written and not
    // only when it is shown.
    EXPECT_EQ(meta_row("tax_rate_default"), c.kept) << c.typed;
    EXPECT_EQ(meta_row("tax_shipping"), "1");
    // The second sentence depends on whether the box held anything: with a rate it names the
    // stored figure, with an empty box it says that new orders get no tax.
    EXPECT_EQ(msgs, one("ok", std::string("Tax settings saved. ") +
                                  (*c.typed ? std::string("New orders get ") + c.kept + "% tax."
                                            : "New orders get no tax unless you type it.")))
        << c.typed;
  }
}

TEST(SettingsForms, ChangingTheShippingTickFixesTheOldChoiceOntoStartedOrders) {
  AppServer s(every_page);
  // Each of the first four orders counts as started for a single reason: a ship date, a delivered
  // status, an invoice number or, through the payment added below, money received. NEW has none of
  // these. FIXED already carries a choice of its own.
  run("INSERT INTO orders (order_id, order_date, status, ship_date, invoice_number, tax_shipping) VALUES "
      "('SHIP', '2026-05-01', 'Pending', '2026-05-02', NULL, NULL),"
      "('DONE', '2026-05-01', 'Delivered', NULL, NULL, NULL),"
      "('INV', '2026-05-01', 'Pending', NULL, 'INV-9', NULL),"
      "('PAID', '2026-05-01', 'Pending', NULL, NULL, NULL),"
      "('NEW', '2026-05-01', 'Pending', NULL, NULL, NULL),"
      "('FIXED', '2026-05-01', 'Delivered', NULL, NULL, 1)");
  run("INSERT INTO payments (order_id, amount, method) VALUES ('PAID', 5, 'Cash')");
  // An order without its own choice shows as "-". It follows the setting, which is why changing
  // the setting has to write something onto orders already under way.
  auto choices = [] {
    std::map<std::string, std::string> out;
    auto c = db::connect();
    for (const auto& r : c->execute("SELECT order_id, tax_shipping FROM orders").fetchall())
      out[r[0].str()] = r[1].is_none() ? "-" : r[1].text_or_empty();
    return out;
  };
  // Keeping the tick (off) touches no order, even with a new rate.
  post(s, "/settings/tax", {{"action", "save"}, {"tax_rate_default", "6"}});
  // The posted form has no tick and none was stored, so the choice is unchanged and no order needs
  // it written down.
  EXPECT_EQ(choices(), (std::map<std::string, std::string>{
                           {"SHIP", "-"}, {"DONE", "-"}, {"INV", "-"}, {"PAID", "-"}, {"NEW", "-"}, {"FIXED", "1"}}));
  // Ticked on: orders under way keep their untaxed shipping.
  post(s, "/settings/tax", {{"tax_rate_default", "6"}, {"tax_shipping", "1"}});
  // Started orders get 0, the choice that held before the change. NEW stays open and will follow
  // the new setting, and FIXED keeps its 1, since an existing choice isn't overwritten.
  EXPECT_EQ(choices(), (std::map<std::string, std::string>{
                           {"SHIP", "0"}, {"DONE", "0"}, {"INV", "0"}, {"PAID", "0"}, {"NEW", "-"}, {"FIXED", "1"}}));
  EXPECT_EQ(meta_row("tax_shipping"), "1");
  // The order started since then gets the taxed choice when it goes off.
  run("UPDATE orders SET status = 'Shipped' WHERE order_id = 'NEW'");
  post(s, "/settings/tax", {{"tax_rate_default", "6"}});
  // NEW counts as started once it is shipped. Switching the tick off now writes the taxed choice
  // that held until this moment.
  EXPECT_EQ(choices()["NEW"], "1");
  EXPECT_EQ(meta_row("tax_shipping"), "<none>");
}

TEST(SettingsForms, StatesAreAddedAndRemovedByCodeOrNameAndOtherPlacesRefused) {
  AppServer s(every_page);
  // Shows the rates at full stored precision, so that a rate rounded for the message can be told
  // from one rounded in the table.
  auto rates = [] {
    std::map<std::string, std::string> out;
    auto c = db::connect();
    for (const auto& r : c->execute("SELECT state, rate FROM tax_rates").fetchall())
      out[r[0].str()] = num::repr(r[1].as_real());
    return out;
  };
  // "wa", "W.A." and "Washington" all lead to the same code, so the second post replaces the first
  // rate and doesn't add another row.
  EXPECT_EQ(post(s, "/settings/tax", {{"action", "add_state"}, {"state", "wa"}, {"rate", "6.5"}}),
            one("ok", "Orders shipping to Washington now get 6.5% tax."));
  EXPECT_EQ(post(s, "/settings/tax", {{"action", "add_state"}, {"state", "W.A."}, {"rate", " 7.123456789 "}}),
            one("ok", "Orders shipping to Washington now get 7.12346% tax."));
  post(s, "/settings/tax", {{"action", "add_state"}, {"state", "washington dc"}, {"rate", "0"}});
  // The message shows 7.12346 but the table keeps 7.123456789. A rate of 0 is stored as a rate,
  // which differs from having no row: a state without one uses the default. "washington dc" must
  // not be taken for Washington.
  EXPECT_EQ(rates(), (std::map<std::string, std::string>{{"WA", "7.123456789"}, {"DC", "0.0"}}));
  // The limits are those of the default rate, except that an empty box is refused here instead of
  // deleting.
  for (const char* rate : {"", "100", "-1", "5%"})
    EXPECT_EQ(post(s, "/settings/tax", {{"action", "add_state"}, {"state", "TX"}, {"rate", rate}}),
              one("error", "Enter the rate as a percentage, e.g. 8.25."));
  // The place is looked up for both actions, so a place outside the list is refused even when
  // there would be nothing to remove.
  for (const char* action : {"add_state", "remove_state"})
    EXPECT_EQ(post(s, "/settings/tax", {{"action", action}, {"state", "Puerto Rico"}, {"rate", "5"}}),
              one("error", "Pick a state."));
  EXPECT_EQ(post(s, "/settings/tax", {{"action", "remove_state"}, {"state", "Washington"}}),
            one("ok", "Washington now uses the default rate."));
  // Texas never got a row, because its rates above were refused. Removing it still gives the
  // normal message, so the action can be repeated.
  EXPECT_EQ(post(s, "/settings/tax", {{"action", "remove_state"}, {"state", "TX"}}),
            one("ok", "Texas now uses the default rate."));
  // An unknown action is not treated as a save: it leaves no message, and the rate posted with it
  // isn't stored, as the last check shows.
  EXPECT_EQ(post(s, "/settings/tax", {{"action", "bogus"}, {"tax_rate_default", "9"}}), ordered_json::array());
  EXPECT_EQ(rates(), (std::map<std::string, std::string>{{"DC", "0.0"}}));
  EXPECT_EQ(meta_row("tax_rate_default"), "<none>");
}

// ------------------------------------------------------------ lots

TEST(SettingsForms, LotPickTakesOnlyAnExactKeyAndTheRulesAreAllWritten) {
  AppServer s(every_page);
  // No trimming and no folding of case: "FIFO" and " fifo" are refused although "fifo" is a key.
  for (const char* bad : {"FIFO", " fifo", ""})
    EXPECT_EQ(post(s, "/settings/lot-pick", {{"lot_pick", bad}}), one("error", "Pick one of the options shown."));
  EXPECT_EQ(meta_row("lot_pick"), "<none>");
  EXPECT_EQ(
      post(s, "/settings/lot-pick", {{"lot_pick", "fefo"}}),
      one("ok", "New order lines now get their lot by Soonest to expire first (first expired, first out (fefo))."));
  EXPECT_EQ(post(s, "/settings/lot-pick", {{"lot_pick", "manual"}}),
            one("ok", "New order lines now start with no lot; you pick it each time."));
  post(s, "/settings/lot-pick", {{"lot_pick", "fifo"}});
  EXPECT_EQ(meta_row("lot_pick"), "fifo");

  // Only the value "1" counts as a tick, so "on" and "yes" switch nothing on, and the box left out
  // is off too.
  EXPECT_EQ(post(s, "/settings/auto-status", {{"auto_sold_out", "on"}, {"auto_release", "yes"}}),
            one("ok", "Automatic lot status: all off."));
  EXPECT_EQ(metas({"auto_sold_out", "auto_expire", "auto_release"}),
            (std::map<std::string, std::string>{{"auto_sold_out", "0"}, {"auto_expire", "0"}, {"auto_release", "0"}}));
  EXPECT_EQ(post(s, "/settings/auto-status", {{"auto_sold_out", "1"}, {"auto_release", "1"}}),
            one("ok",
                "Automatic lot status: Sold Out when the last vial goes; Available when its COA is complete with no "
                "query."));
  // A rule that is on has no row and one that is off has "0", so a missing row means on. All three
  // are written on each post: the one left unticked gets its "0" as well.
  EXPECT_EQ(metas({"auto_sold_out", "auto_expire", "auto_release"}),
            (std::map<std::string, std::string>{
                {"auto_sold_out", "<none>"}, {"auto_expire", "0"}, {"auto_release", "<none>"}}));
}

TEST(SettingsForms, SwitchingTheExpiredRuleOnExpiresALotInTheSameRequest) {
  // Pinned before the server starts, so its whole life falls on 1 June 2026. That is after the
  // expiration date of OLD and before that of GOOD.
  clock::Pin pin(std::chrono::sys_days(std::chrono::year{2026} / 6 / 1) + std::chrono::hours(16));
  AppServer s(every_page);
  // The rule has to start switched off, as having no row would mean on; the post then is what
  // turns it on.
  set_meta("auto_expire", "0");
  run("INSERT INTO products (sku, product_name) VALUES ('P', 'Product P')");
  run("INSERT INTO lots (lot_id, sku, vials_received, status, expiration_date) VALUES "
      "('OLD', 'P', 5, 'Available', '2026-05-01'), ('GOOD', 'P', 5, 'Available', '2027-01-01')");
  const ordered_json msgs = post(s, "/settings/auto-status", {{"auto_expire", "1"}});
  // The first message is the form's own. The second comes from the rule, which runs within the
  // same request and names the lot it changed.
  ASSERT_EQ(msgs.size(), 2u) << msgs;
  EXPECT_EQ(msgs[0], flash("ok", "Automatic lot status: Expired on the expiration date."));
  EXPECT_NE(msgs[1][1].get<std::string>().find("OLD"), std::string::npos) << msgs;
  // The status is read from the table, so the message about the lot is backed by an actual change.
  EXPECT_EQ(scalar("SELECT status FROM lots WHERE lot_id = 'OLD'").str(), "Expired");
  EXPECT_EQ(scalar("SELECT status FROM lots WHERE lot_id = 'GOOD'").str(), "Available");
}

// ------------------------------------------------------------ payment methods

std::vector<std::string> listed(db::Connection& c) {
  // Keeps only the first entry of each row, the method's name, in the order in which the tab lists
  // them.
  std::vector<std::string> out;
  const Value rows = pages::routes_settings::_payment_method_rows(c);
  for (const auto& row : rows.as_list()) out.push_back(row.as_list()[0].str());
  return out;
}

TEST(SettingsForms, PaymentTabListsUsualThenRecordedThenStoredMethodsOncePerName) {
  AppServer s(every_page);
  run("INSERT INTO orders (order_id, order_date) VALUES ('O1', '2026-05-01')");
  run("INSERT INTO payments (order_id, amount, method) VALUES ('O1', 1, '  venmo '), ('O1', 1, 'Bitcoin'), "
      "('O1', 1, 'store credit'), ('O1', 1, '   '), ('O1', 1, NULL), ('O1', 1, 'bitcoin')");
  run("INSERT INTO payment_method_costs (method, cost_pct, cost_flat, surcharge_pct) VALUES "
      "('Wise', 1, 0, 0), ('zelle', 2.9, 0.3, 3)");
  auto c = db::connect();
  // Twelve usual names come first, then recorded ones, then those that have costs only. "  venmo "
  // folds into Venmo, and the two spellings of Bitcoin give one entry. Store credit, the blank
  // name and the null one are left out.
  EXPECT_EQ(listed(*c),
            (std::vector<std::string>{"Zelle", "Venmo", "Cash App", "PayPal", "Apple Pay", "Google Pay", "Card", "Cash",
                                      "Check", "Wire / ACH", "Crypto", "Other", "Bitcoin", "Wise"}));
  const Value rows = pages::routes_settings::_payment_method_rows(*c);
  // The costs were stored under "zelle" and are still found for the listed "Zelle", so the two
  // don't become separate rows. A method without costs shows zeros.
  EXPECT_EQ(json::dumps(rows.as_list()[0]), R"(["Zelle", {"cost_pct": 2.9, "cost_flat": 0.3, "surcharge_pct": 3.0}])");
  EXPECT_EQ(json::dumps(rows.as_list()[1]), R"(["Venmo", {"cost_pct": 0.0, "cost_flat": 0.0, "surcharge_pct": 0.0}])");
}

// The form as the tab draws it, every listed row with `count`.
httplib::Params payment_form(db::Connection& c, const std::map<std::string, std::vector<std::string>>& typed) {
  // Boxes that the caller doesn't mention are posted empty, and an empty row deletes its costs. A
  // test must therefore name each method whose figures should survive.
  httplib::Params out;
  const std::vector<std::string> names = listed(c);
  // The server finds the rows by number, from method_0 up to this count, and each row's three
  // boxes carry the same number as its name.
  out.emplace("count", std::to_string(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string n = std::to_string(i);
    out.emplace("method_" + n, names[i]);
    auto it = typed.find(names[i]);
    const char* fields[] = {"cost_pct", "cost_flat", "surcharge_pct"};
    for (size_t f = 0; f < 3; ++f)
      out.emplace(std::string(fields[f]) + "_" + n, it == typed.end() ? "" : it->second[f]);
  }
  return out;
}

std::map<std::string, std::string> costs() {
  std::map<std::string, std::string> out;
  auto c = db::connect();
  // Each method maps to its three figures joined by bars, percentage, flat cost and surcharge, as
  // in "2.3457|2.0|0.0". The numbers are printed in full, so the rounding in storage can be seen.
  for (const auto& r :
       c->execute("SELECT method, cost_pct, cost_flat, surcharge_pct FROM payment_method_costs").fetchall())
    out[r[0].str()] = num::repr(r[1].as_real()) + "|" + num::repr(r[2].as_real()) + "|" + num::repr(r[3].as_real());
  return out;
}

TEST(SettingsForms, PaymentSaveRefusesBadBoxesByNameAndRoundsToFourPlaces) {
  AppServer s(every_page);
  auto c = db::connect();
  // Every refusal names its method once, sorted, and writes nothing.
  EXPECT_EQ(post(s, "/settings/payments",
                 payment_form(*c, {{"Zelle", {"2.9%", "1,5", ""}},
                                   {"Cash App", {"", "$0.30", ""}},
                                   {"Card", {"100", "", ""}},
                                   {"Cash", {"", "1000", "-1"}},
                                   {"Venmo", {"99.99", "999.99", "2"}}})),
            one("error", "Nothing was saved: check the numbers for Card, Cash, Cash App, Zelle."));
  // Venmo's figures were valid, yet they aren't stored either: the whole form is checked before
  // the first row is written.
  EXPECT_TRUE(costs().empty());
  EXPECT_EQ(post(s, "/settings/payments",
                 payment_form(*c, {{"Zelle", {"2.345678", "2.00005", ""}}, {"Venmo", {"99.99", "999.99", "0"}}})),
            one("ok", "Payment methods saved."));
  // 2.345678 becomes 2.3457. In decimal, 2.00005 lies halfway between two results at four places
  // and comes out as 2.0. The values just under the limits are kept as typed.
  EXPECT_EQ(costs(), (std::map<std::string, std::string>{{"Zelle", "2.3457|2.0|0.0"}, {"Venmo", "99.99|999.99|0.0"}}));
  // Emptied boxes delete the row; an empty name skips its row.
  httplib::Params form = payment_form(*c, {{"Zelle", {"", "", ""}}, {"Venmo", {"5", "", ""}}});
  // Row 1 is Venmo. With its name blanked the 5 typed there must not be stored, and the earlier
  // 99.99 must not be deleted.
  form.erase("method_1");
  form.emplace("method_1", " ");
  post(s, "/settings/payments", form);
  // Zelle was posted by name with empty boxes and is gone, while the nameless row was passed over
  // with its costs intact.
  EXPECT_EQ(costs(), (std::map<std::string, std::string>{{"Venmo", "99.99|999.99|0.0"}}));
  // A row count of a billion reads no more rows than there are.
  httplib::Params huge = payment_form(*c, {{"Venmo", {"1", "", ""}}});
  // The real count has to be erased first: the parameters may hold the same name twice, and the
  // server could otherwise read the old one.
  huge.erase("count");
  huge.emplace("count", "1000000000");
  EXPECT_EQ(post(s, "/settings/payments", huge), one("ok", "Payment methods saved."));
  EXPECT_EQ(costs(), (std::map<std::string, std::string>{{"Venmo", "1.0|0.0|0.0"}}));
}

TEST(SettingsForms, PaymentMethodNamesAreOneWhateverTheirCase) {
  AppServer s(every_page);
  // As an account import stores it: lower case, zeros.
  run("INSERT INTO payment_method_costs (method) VALUES ('venmo')");
  run("INSERT INTO orders (order_id, order_date) VALUES ('O1', '2026-05-01')");
  auto c = db::connect();
  post(s, "/settings/payments", payment_form(*c, {{"Venmo", {"", "", "3"}}}));
  // The existing row is updated under its stored spelling. A second row named "Venmo" beside
  // "venmo" would give one method two sets of costs.
  EXPECT_EQ(costs(), (std::map<std::string, std::string>{{"venmo", "0.0|0.0|3.0"}}));
  // The calculation looks names up in the same way, ignoring case and outer blanks, so it finds
  // the figure that the form has just saved.
  EXPECT_EQ(calc::payment_surcharge(*c, " VENMO "), 3.0);
  // Nothing is typed, so each listed method is posted with empty boxes.
  post(s, "/settings/payments", payment_form(*c, {}));
  EXPECT_TRUE(costs().empty()) << "emptied, the row goes whatever its case";

  // A new method typed as a listed one keeps the figures posted for it.
  httplib::Params form = payment_form(*c, {{"Zelle", {"2", "", ""}}});
  form.emplace("new_method", " zELLE ");
  // The new name is Zelle in another case, so the message reports nothing added and the 2 typed in
  // the listed row isn't overwritten with zeros.
  EXPECT_EQ(post(s, "/settings/payments", form), one("ok", "Payment methods saved."));
  EXPECT_EQ(costs(), (std::map<std::string, std::string>{{"Zelle", "2.0|0.0|0.0"}}));
  // A new one is stored with zeros and named; cut to 40 characters.
  form = payment_form(*c, {{"Zelle", {"2", "", ""}}});
  // The name has 45 characters; 40 are stored, and the message shows the shortened one.
  form.emplace("new_method", std::string(45, 'W'));
  EXPECT_EQ(post(s, "/settings/payments", form),
            one("ok", "Payment methods saved. " + std::string(40, 'W') + " added."));
  // Looking up a name that isn't there would give an empty text, so the zeros prove that the row
  // was written.
  EXPECT_EQ(costs()[std::string(40, 'W')], "0.0|0.0|0.0");
}

// ------------------------------------------------------------ research-use terms

TEST(SettingsForms, ResearchUseTermsStoreWhatWasPostedAndSayWhatTheStateMeans) {
  AppServer s(every_page);
  const std::string saved = "Research-use settings saved.";
  // A link without a scheme gets https in front, and the blanks around the version go. The warning
  // is switched on, which is the standard, so it is stored as no row at all.
  EXPECT_EQ(post(s, "/settings/research-use",
                 {{"ruo_mode", "records"},
                  {"ruo_terms_url", "example.com/terms"},
                  {"ruo_version", " v2 "},
                  {"ruo_warn_shown", "1"},
                  {"ruo_warn", "1"}}),
            one("ok", saved));
  EXPECT_EQ(metas({"ruo_mode", "ruo_terms_url", "ruo_version", "ruo_warn"}),
            (std::map<std::string, std::string>{{"ruo_mode", "records"},
                                                {"ruo_terms_url", "https://example.com/terms"},
                                                {"ruo_version", "v2"},
                                                {"ruo_warn", "<none>"}}));
  // Another case of a mode changes nothing; without the link field the link
  // stays; without the marker the switch stays; the version always goes.
  EXPECT_EQ(post(s, "/settings/research-use", {{"ruo_mode", "Website"}, {"ruo_warn", "0"}}), one("ok", saved));
  // "Website" with a capital isn't a known mode, so "records" stays. The 0 posted for the warning
  // is ignored because the marker field didn't come with it. The version has no such guard:
  // leaving it out clears it.
  EXPECT_EQ(metas({"ruo_mode", "ruo_terms_url", "ruo_version", "ruo_warn"}),
            (std::map<std::string, std::string>{{"ruo_mode", "records"},
                                                {"ruo_terms_url", "https://example.com/terms"},
                                                {"ruo_version", "<none>"},
                                                {"ruo_warn", "<none>"}}));
  // A browser sends nothing for an unticked box. The marker shows that the box was on the form, so
  // its absence here means off, where without the marker it would mean not asked.
  EXPECT_EQ(post(s, "/settings/research-use",
                 {{"ruo_warn_shown", "1"}, {"ruo_terms_url", "https://" + std::string(400, 'a') + ".com"}}),
            one("ok", saved + " Missing agreements are no longer warned about."));
  EXPECT_EQ(meta_row("ruo_warn"), "0");
  // The posted link has 412 characters, 8 for the scheme, 400 letters and 4 for the ending, and is
  // cut to 300.
  EXPECT_EQ(text::length(meta_row("ruo_terms_url")), 300u);
  // An empty link, one with a blank inside and a host without a dot all remove the stored link.
  // The old one isn't kept as it would be if the field were missing.
  for (const char* gone : {"", "exa mple.com", "localhost"}) {
    set_meta("ruo_terms_url", "https://kept.example");
    post(s, "/settings/research-use", {{"ruo_terms_url", gone}});
    EXPECT_EQ(meta_row("ruo_terms_url"), "<none>") << gone;
  }
  // Records kept with the research feature off: no warnings either.
  post(s, "/settings/research-use", {{"ruo_warn_shown", "1"}, {"ruo_warn", "1"}});
  // Written directly to storage, because the point is how the terms form behaves while that
  // feature is off. The warning was switched on just before, so the message below is due to the
  // feature alone.
  set_meta("features", R"({"research": false})");
  EXPECT_EQ(post(s, "/settings/research-use", {{"ruo_mode", "records"}}),
            one("ok", saved + " Missing agreements are no longer warned about."));
  // The mode decides the added sentence: with agreements made on the website there is nothing to
  // warn about, so that explanation takes the place of the one on warnings.
  EXPECT_EQ(post(s, "/settings/research-use", {{"ruo_mode", "website"}}),
            one("ok", saved + " Customers agree on your website: nothing to record here."));
}

// ------------------------------------------------------------ personal preferences

ordered_json prefs_of(const std::optional<int64_t>& uid) {
  // With an id this reads the person's own row, without one the shared value used while sign-in is
  // off. Nothing stored counts as an empty object, so tests can look for keys either way.
  const Value v = uid ? scalar("SELECT ui_prefs FROM users WHERE id = ?", {Value(*uid)})
                      : scalar("SELECT v FROM meta WHERE k = 'ui_prefs'");
  auto j = json::parse(v.text_or_empty().empty() ? "{}" : v.text_or_empty());
  return j ? *j : ordered_json();
}

TEST(SettingsForms, ListViewAndCardFieldsLandInThePersonsOwnPreferences) {
  AppServer s(every_page);
  // Sign-in off: the shared value, its other keys kept.
  set_meta("ui_prefs", R"({"cols_orders": ["a"]})");
  Browser b = browser(s);
  // One browser makes all of these posts, so any message from a refused one would still be waiting
  // when the messages are read after the loop.
  for (const char* bad : {"Compact", "", "tiles"}) {
    auto r = send(b, "/prefs/list-view", {{"list_view", bad}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }
  EXPECT_EQ(flashed(s, b), ordered_json::array());
  // The refused posts must also leave the shared value exactly as planted, with no list_view key
  // added.
  EXPECT_EQ(prefs_of(std::nullopt), ordered_json::parse(R"({"cols_orders": ["a"]})"));
  auto r = send(b, "/prefs/list-view", {{"list_view", "compact"}});
  // No return address was posted, so the list view form goes to the orders list. The card fields
  // form has another default, "/", as the loop below shows.
  EXPECT_EQ(location(r), "/orders");
  EXPECT_EQ(flashed(s, b), one("ok", "Lists now use the Compact view."));
  // The new key is merged into the stored object. Writing only the posted key would lose the
  // person's column choice.
  EXPECT_EQ(prefs_of(std::nullopt), ordered_json::parse(R"({"cols_orders": ["a"], "list_view": "compact"})"));
  r = send(b, "/prefs/list-view", {{"list_view", "detailed"}, {"next", "/settings?tab=appearance"}});
  EXPECT_EQ(location(r), "/settings?tab=appearance");
  // The same forms that lead off the app as for the research-use line. Here each has to fall back
  // to the default of the form in question.
  for (const char* next :
       {"https://evil.example/", "//evil.example", "/\\evil", "\\\\evil", "javascript:alert(1)", "http:/x"}) {
    EXPECT_EQ(location(send(b, "/prefs/list-view", {{"list_view", "compact"}, {"next", next}})), "/orders") << next;
    EXPECT_EQ(location(send(b, "/prefs/card-fields", {{"list", "orders"}, {"next", next}})), "/") << next;
  }

  // Sign-in on: the account's own row; a person without view_money loses
  // the money field, the fields come in the table's order.
  const int64_t owner = make_user("olive", "owner");
  // Making accounts turns sign-in on. From here each browser carries a person's id, and
  // preferences go to that person's row and no longer to the shared value.
  const int64_t entry = make_user("eddie", "order_entry");
  Browser e = browser(s, entry);
  r = send(e, "/prefs/card-fields",
           {{"list", "orders"}, {"field", "invoice"}, {"field", "lines"}, {"field", "profit"}, {"field", "bogus"}});
  EXPECT_EQ(location(r), "/");
  // The fields were posted as invoice, lines, profit, bogus. Profit is dropped because this person
  // may not see money, bogus because no such field exists, and the other two are stored in the
  // table's order.
  EXPECT_EQ(prefs_of(entry)["card_fields"], ordered_json::parse(R"({"orders": ["lines", "invoice"]})"));
  // A list posted without any field is stored as an empty list, a choice to show none. That
  // differs from the reset below, which removes the list's key so that the standard applies again.
  // The other list's choice is left alone both times.
  send(e, "/prefs/card-fields", {{"list", "customers"}});
  EXPECT_EQ(prefs_of(entry)["card_fields"],
            ordered_json::parse(R"({"orders": ["lines", "invoice"], "customers": []})"));
  // The reset wins over the field posted with it: "lines" is not stored.
  send(e, "/prefs/card-fields", {{"list", "orders"}, {"action", "reset"}, {"field", "lines"}});
  EXPECT_EQ(prefs_of(entry)["card_fields"], ordered_json::parse(R"({"customers": []})"));
  // A list name that isn't known is answered with an error status, not with a redirect and a
  // message.
  EXPECT_EQ(send(e, "/prefs/card-fields", {{"list", "nope"}})->status, 400);
  Browser o = browser(s, owner);
  send(o, "/prefs/list-view", {{"list_view", "compact"}});
  EXPECT_EQ(prefs_of(owner), ordered_json::parse(R"({"list_view": "compact"})"));
  // The owner's choice must not appear in the other person's row, which holds only the card fields
  // saved above.
  EXPECT_FALSE(prefs_of(entry).contains("list_view"));
  EXPECT_EQ(prefs_of(std::nullopt)["list_view"], "compact") << "the shared value is untouched";
}

}  // namespace settings_forms
}  // namespace kr::integration
