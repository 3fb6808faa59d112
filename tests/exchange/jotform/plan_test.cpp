// The import plan on a real database: the counts per form, the order of the
// tests that hold a submission back and their texts, replacement requests
// judged after the orders coming with them.
#include <gtest/gtest.h>

#include "exchange/forms/lines.h"
#include "exchange/forms/picks.h"
#include "exchange/jotform/jotform.h"
#include "support/fixture.h"

namespace kr::jotform {
namespace {

namespace t = kr::testing;

// An order submission with nothing but an id, a name and its lines. Passing an empty name leaves
// no way to tell who ordered, because the email is never set here.
forms::Submission sub(const std::string& sid, std::vector<forms::Line> items, const std::string& name = "Ann") {
  forms::Submission s;
  s.sid = sid;
  s.name = name;
  s.items = std::move(items);
  return s;
}

// A replacement request has no lines; order_ref is the buyer's own text, which may hold a number,
// something else or nothing.
forms::Submission request(const std::string& sid, const std::string& ref) {
  forms::Submission s;
  s.sid = sid;
  s.name = "Ann";
  s.order_ref = ref;
  return s;
}

forms::ExportForm form(const std::string& id, const std::string& kind, std::vector<forms::Submission> subs) {
  forms::ExportForm f;
  f.form_id = id;
  f.title = id;
  f.kind = kind;
  f.subs = std::move(subs);
  return f;
}

// Flattens each problem to "sid: reason", so one comparison checks which submissions wait, why,
// and in what order. It follows the pointer held in the plan, so the forms given to plan() must
// still be alive.
std::vector<std::string> reasons(const FormPlan& p) {
  std::vector<std::string> out;
  for (const auto& [s, why] : p.problems) out.push_back(s->sid + ": " + why);
  return out;
}

class Plan : public t::FreshDb {
 protected:
  // The first pick only works if SKUs are compared without regard to letter case, as the Catalog
  // has "Tig-5" and the pick says "TIG-5". The second leads to no product, so a line named "Gone"
  // needs choosing again. The blocked customer has an email and a phone for submissions to match.
  void SetUp() override {
    FreshDb::SetUp();
    add("products", {{"sku", "Tig-5"}, {"product_name", "Tiger"}});
    forms::remember(*conn, forms::name_key("Tiger"), "TIG-5");  // in another letter case
    forms::remember(*conn, forms::name_key("Gone"), "GONE-1");  // no longer in the Catalog
    add("customers", {{"customer_id", "C-001"},
                      {"name", "Bad Buyer"},
                      {"email", "bad@x.com"},
                      {"phone", "555-123-4567"},
                      {"status", "Blocked"}});
  }
};

TEST_F(Plan, CountsAndReasonsInTheOrderOfTheTests) {
  // Three ways to resemble the blocked customer. The same email in other letter case is taken as
  // that customer, the same phone digits with other punctuation only as a lookalike, and the same
  // name alone doesn't count.
  forms::Submission blocked = sub("6", {{"Tiger", 1, 5}});
  blocked.email = "BAD@x.com";
  forms::Submission lookalike = sub("7", {{"Tiger", 1, 5}}, "Someone Else");
  lookalike.phone = "(555) 123 4567";
  forms::Submission same_name = sub("8", {{"Tiger", 1, 5}}, "Bad Buyer");
  forms::Submission ready = sub("9", {{"Tiger", 1, 5}});
  // The request further down asks for INV-000034. Both texts read as the number 34, so the
  // different zeros don't matter.
  ready.invoice = "INV-0034";
  // A row in this table is what marks submission 1 as already brought in.
  add("jotform_submissions", {{"submission_id", "1"}, {"kind", "order"}});

  // The replacement form stands first on purpose: request 20 can only be ready if the order forms
  // are judged before it. Submission 2 has just a shipping line, which is no product, and the
  // lines of submission 3 need picks, with "zeta (kit of 2)" asked for as plain "zeta".
  const std::vector<forms::ExportForm> forms{
      form("R", "replacements",
           {request("20", "INV-000034"), request("21", "77"), request("22", ""), request("23", "O'Brien")}),
      form("F", "orders",
           {sub("1", {{"Tiger", 1, 5}}), sub("2", {{"Shipping", 1, 5}}),
            sub("3", {{"zeta (kit of 2)", 1, 5}, {"Gone", 1, 5}, {"Alpha", 1, 1}, {"alpha", 2, 1}}),
            sub("4", {{"Tiger", 1, 5}, {"COA testing", 1, 50}}, ""), blocked, lookalike, same_name, ready}),
  };
  const auto plans = plan(*conn, forms);
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].form, &forms[0]) << "plans come back in the forms' order";
  const FormPlan& f = plans[1];
  // The eight submissions split into 1 done, 2 ready (8 and 9) and 5 waiting (2, 3, 4, 6 and 7).
  // The names to choose for 3 are sorted with capitals first, and "Alpha" and "alpha" stay two
  // names.
  EXPECT_EQ(f.done, 1);
  EXPECT_EQ(f.ready, 2) << "the same name alone holds nobody back";
  EXPECT_EQ(f.waiting, 5);
  EXPECT_EQ(f.to_pack, 0);
  EXPECT_EQ(f.cancelled, 0);
  EXPECT_EQ(reasons(f), (std::vector<std::string>{
                            "2: it has no products",
                            "3: choose a product for Alpha, Gone, alpha, zeta",
                            "4: it has no name or email",
                            "6: Bad Buyer is blocked",
                            "7: looks like Bad Buyer, who is blocked (same phone); if it's someone else, add them as "
                            "a customer first",
                        }));
  const FormPlan& r = plans[0];
  EXPECT_EQ(r.ready, 1) << "INV-000034 names the ready order of this export";
  // The number is quoted as the buyer typed it: an apostrophe inside switches the quotes to double
  // ones, and a blank reference is shown as (none).
  EXPECT_EQ(reasons(r), (std::vector<std::string>{
                            "21: no order here with the number '77'",
                            "22: no order here with the number '(none)'",
                            "23: no order here with the number \"O'Brien\"",
                        }));
}

TEST_F(Plan, EzformzProgressCountsCancelledAndToPack) {
  add("orders", {{"order_id", "ORD-0001"}});
  // This ties ez:1 to an order already made, so its cancellation is reported against ORD-0001
  // instead of being counted as an order that never came in.
  add("jotform_submissions", {{"submission_id", "ez:1"}, {"order_id", "ORD-0001"}, {"kind", "order"}});
  auto ez = [](const std::string& sid, const std::string& progress, const std::string& item) {
    forms::Submission s = sub(sid, {{item, 1, 5}});
    s.progress = progress;
    s.source = std::string(forms::EZ_SOURCE);
    return s;
  };
  // The list of forms is a temporary that is gone after this statement, and a plan points back to
  // its form. Only the counts and the order number may be read from the result below.
  const auto plans = plan(*conn, {form("ez:9", "orders",
                                       {ez("ez:1", "cancelled", "Tiger"), ez("ez:2", "cancelled", "Tiger"),
                                        ez("ez:3", "open", "Nothing picked"), ez("ez:4", "open", "Tiger")})});
  const FormPlan& p = plans.at(0);
  EXPECT_EQ(p.done, 1);
  ASSERT_EQ(p.cancelled_since.size(), 1u);
  EXPECT_EQ(p.cancelled_since[0].second, "ORD-0001");
  // Just ez:2, which was cancelled before it was ever brought in; ez:1 is under done and
  // cancelled_since.
  EXPECT_EQ(p.cancelled, 1);
  EXPECT_EQ(p.to_pack, 2) << "ready and waiting alike";
  EXPECT_EQ(p.waiting, 1);
  EXPECT_EQ(p.ready, 1);
}

}  // namespace
}  // namespace kr::jotform
