// Promo codes (the list, the form, deletion), affiliates and their
// commission payouts.
#include <cmath>

#include "calc/money/promo.h"
#include "core/clock.h"
#include "core/money.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "pages/catalog/internal/common.h"
#include "pages/catalog/routes.h"
#include "site/effects.h"
#include "site/viewer.h"
#include "stores/catalog_links.h"
#include "vocab/vocab.h"

namespace kr::pages::catalog {

using internal::refuse;
using web::Request;
using web::Response;

namespace {

const char* DISCOUNT_KEYS[] = {"percent", "amount", "none"};
const char* COMMISSION_KEYS[] = {"percent", "per_vial"};
const char* AFFILIATE_STATUSES[] = {"Active", "Inactive"};

// Taking the array by reference lets the compiler work out N, so a key added to a list is checked
// without a count to update. The comparison is exact: "Percent" or an empty value matches none of
// the keys.
template <size_t N>
bool one_of(const std::string& v, const char* (&keys)[N]) {
  for (const char* k : keys)
    if (v == k) return true;
  return false;
}

// The comparison in ORDER BY yields 0 or 1, so Inactive affiliates come last and each group is
// sorted by name. COALESCE makes a missing status count as not Inactive.
Value affiliates_choice(db::Connection& c) {
  return Value(
      c.execute("SELECT * FROM affiliates ORDER BY COALESCE(status, '') = 'Inactive', name").fetchall_values());
}

Value opt_num(const std::optional<double>& n) { return n ? Value(*n) : Value(); }

std::string codes_page(Request& req) { return req.app().url_for("promo_codes_page"); }

// With payouts set, the address ends in the "payouts" anchor, so the browser lands on that part of
// the page after a payout is added or removed.
std::string affiliate_page(Request& req, const std::string& id, bool payouts = false) {
  Map values{{"affiliate_id", Value(id)}};
  if (payouts) values.set("_anchor", Value("payouts"));
  return req.app().url_for("affiliate_detail", values);
}

}  // namespace

// Names the store that governs a code, in words the form can show, or none when the code is
// managed here. WooCommerce is asked first, so a code on both stores is described as
// WooCommerce's. A value that isn't a row, as for a new code, gives none.
std::optional<std::string> _code_follows(db::Connection& conn, const Value& code_row) {
  if (!code_row.is_map()) return std::nullopt;
  if (stores::code_managed_by_store(conn, code_row))
    return std::string(stores::ezformz_code_managed(conn, code_row)
                           ? "your WooCommerce store (it's on EZFormz too, which leaves it alone)"
                           : "your WooCommerce store");
  if (stores::ezformz_code_managed(conn, code_row)) return std::string("EZFormz");
  return std::nullopt;
}

// ---- the promo code page ----

Response promo_codes_page(Request& req) {
  db::Connection& c = req.conn();
  // Active affiliates come first, those owed the most leading; active codes come first, those with
  // the most orders leading. The third list holds what calc::unknown_codes finds.
  Map ctx{
      {"affiliates", Value(c.execute("SELECT * FROM v_affiliate ORDER BY COALESCE(status, '') = "
                                     "'Inactive', owed DESC, name")
                               .fetchall_values())},
      {"codes",
       Value(c.execute("SELECT * FROM v_promo_code ORDER BY active DESC, order_count DESC, code").fetchall_values())},
      {"unknown", Value(db::to_values(calc::unknown_codes(c)))}};
  return req.app().render(req, "promo_codes.html", std::move(ctx));
}

// ---- the code form ----

Response code_form(Request& req, const std::optional<std::string>& code) {
  // One handler serves both adding and editing: without a code row stays none, and row.is_map() is
  // what tells the two apart from here on. A GET draws the form; a POST runs the checks, then
  // either draws the form again with status 400 or saves and redirects.
  db::Connection& c = req.conn();
  Value row;
  if (code) {
    auto found = c.execute("SELECT * FROM promo_codes WHERE code = ?", {Value(*code)}).fetchone();
    if (!found) throw web::HttpError(404);
    row = found->to_value();
  }
  // A new code has no row and so follows no store. Wherever follows is set, row is therefore a
  // map, which the row.as_map() call under "if (follows)" relies on.
  const auto follows = _code_follows(c, row);
  const Value store_managed = follows ? Value(*follows) : Value();
  // Draws the form for the GET and for a refused POST alike. v holds the field values to show,
  // while row stays the saved code, so the page can tell what is stored from what was typed.
  auto show = [&](Map v, int64_t used, int status) {
    Map ctx{{"row", row},
            {"v", Value(std::move(v))},
            {"affiliates", affiliates_choice(c)},
            {"used", Value(used)},
            {"store_managed", store_managed}};
    return req.app().render(req, "code_form.html", std::move(ctx), status);
  };

  if (req.method != "POST") {
    Map v;
    int64_t used = 0;
    if (row.is_map()) {
      v = row.as_map();
      // The form has a single commission field but the table has two columns, so the one matching
      // the saved type is shown. A code paying 5 per vial shows commission_per_vial; any other
      // type shows commission_pct.
      v.set("commission_value", v.get("commission_type").text_or_empty() == "per_vial" ? v.get("commission_per_vial")
                                                                                       : v.get("commission_pct"));
      used = c.execute("SELECT COUNT(*) FROM orders WHERE promo_code = ?", {Value(*code)}).scalar().as_int();
    } else {
      // A link can open the form with the code and the affiliate already filled in, through
      // new_code and affiliate_id in the query. The rest starts as an active percent discount with
      // no value.
      const std::string aff = req.args.value("affiliate_id");
      v = Map{{"code", Value(req.args.value("new_code"))},
              {"discount_type", Value("percent")},
              {"discount_value", Value()},
              {"commission_type", Value("percent")},
              {"rep_pays_discount", Value(int64_t(0))},
              {"active", Value(int64_t(1))},
              {"affiliate_id", aff.empty() ? Value() : Value(aff)}};
    }
    return show(std::move(v), used, 200);
  }

  // What was sent.
  const web::MultiDict& f = req.form();
  const std::string new_code = text::strip(f.value("code"));
  std::string discount_type = f.value("discount_type");
  // A missing or unknown type falls back to percent, so the range checks and the saved row see
  // known keys.
  if (!one_of(discount_type, DISCOUNT_KEYS)) discount_type = "percent";
  std::string commission_type = f.value("commission_type");
  if (!one_of(commission_type, COMMISSION_KEYS)) commission_type = "percent";
  // Typed as a person types money ("$5"); text that isn't a number is
  // refused below rather than read as 0.
  const num::TypedMoney typed_discount = num::typed_money(Value(f.value("discount_value")));
  const num::TypedMoney typed_commission = num::typed_money(Value(f.value("commission_value")));
  // A missing amount counts as 0 here. Unreadable text also gives a number at this point, which is
  // why bad() is tested before anything is saved.
  double discount = typed_discount.amount.value_or(0);
  const double commission = typed_commission.amount.value_or(0);
  std::optional<std::string> affiliate;
  if (!f.value("affiliate_id").empty()) affiliate = f.value("affiliate_id");
  const std::string new_affiliate = text::strip(f.value("new_affiliate"));
  const int64_t rep_pays = f.value("rep_pays_discount") == "1" ? 1 : 0;
  Value expiry = text::strip(f.value("expiry_date")).empty() ? Value() : Value(text::strip(f.value("expiry_date")));
  std::optional<double> limit = helpers::num_or_none(Value(f.value("usage_limit")));
  int64_t active = f.value("active").empty() ? 0 : 1;
  // For a code a store manages, the discount, active state, expiry and usage limit come from the
  // saved row, whatever the form sent. The affiliate, commission and notes still come from the
  // form, so those can be edited here.
  if (follows) {
    const Map& stored = row.as_map();
    discount_type = stored.get("discount_type").text_or_empty();
    discount = helpers::num_or_none(stored.get("discount_value")).value_or(0);
    // A saved value that isn't an integer counts as switched off.
    active = stored.get("active").is_int() ? stored.get("active").as_int() : 0;
    expiry = stored.get("expiry_date");
    limit = helpers::num_or_none(stored.get("usage_limit"));
  }
  const std::string stored_code = row.is_map() ? row.as_map().get("code").text_or_empty() : std::string();

  // The checks, in order.
  std::optional<std::string> problem;
  // The first failure wins: every later check is skipped once problem is set, so the person sees
  // one message at a time. The limit is tested on the typed text as well as the number, because
  // blank means no limit while unreadable text must be refused. For example 2.5 fails, as its
  // floor is 2, and 0 fails as below 1. A store's own limit isn't tested.
  if (!expiry.is_none() && !helpers::_is_date(expiry))
    problem = "Enter the last day the code works as a date, e.g. 2026-12-31.";
  else if (!text::strip(f.value("usage_limit")).empty() && !follows &&
           (!limit || *limit < 1 || *limit != std::floor(*limit)))
    problem = "How many orders may use it: a whole number, 1 or more (blank = no limit).";
  else if (new_code.empty())
    problem = "Enter the code customers type.";
  // A code that belongs to a sales person can't be renamed, not even by changing capitals, since
  // this comparison is exact. Its other fields can still be saved.
  if (!problem && row.is_map() && new_code != stored_code)
    if (auto person = calc::code_sales_person(c, Value(stored_code)))
      problem = text::fill("{} is {}'s own code (Catalog \u2192 Sales people), so its name stays.",
                           {stored_code, (*person)["name"].text_or_empty()});
  // The lookup runs for a new code or a real rename. Changing "save10" to "SAVE10" skips it,
  // because the two are equal in lower case and the code must not be refused as a duplicate of
  // itself.
  if (!problem && (!row.is_map() || text::lower(new_code) != text::lower(stored_code)) &&
      c.execute("SELECT 1 FROM promo_codes WHERE code = ?", {Value(new_code)}).fetchone())
    problem = text::fill("There is already a code {}.", {new_code});
  // With a store-managed code the typed discount was replaced by the saved one, so unreadable text
  // there doesn't matter. The commission is still taken from the form and is tested either way.
  if (!problem && !follows && typed_discount.bad()) problem = num::not_a_number("discount");
  if (!problem && typed_commission.bad()) problem = num::not_a_number("commission");
  // The upper bound applies to percentages alone: 100 passes and 101 is refused, while an amount
  // of 150 is accepted.
  if (!problem && (discount < 0 || (discount_type == "percent" && discount > 100)))
    problem = discount_type == "percent" ? "A percentage discount must be between 0 and 100."
                                         : "The discount can't be negative.";
  if (!problem && (commission < 0 || (commission_type == "percent" && commission > 100)))
    problem = commission_type == "percent" ? "Commission must be between 0 and 100%." : "Commission can't be negative.";
  // The id comes from the form, so it is looked up before it is written to the code. This check
  // applies to a picked affiliate even when a new one is also typed.
  if (!problem && affiliate &&
      !c.execute("SELECT 1 FROM affiliates WHERE affiliate_id = ?", {Value(*affiliate)}).fetchone())
    problem = "Pick an affiliate from the list.";
  // Nothing has been written yet at this point, so a refusal leaves the database as it was. The
  // form is drawn again with what was sent, so the person needn't type it all again.
  if (problem) {
    req.refused = true;
    web::flash(req, *problem, "error");
    // A field the form didn't send becomes none, not empty text.
    auto sent = [&](const char* k) { return f.get(k) ? Value(*f.get(k)) : Value(); };
    Map v{{"code", sent("code")},
          {"affiliate_id", sent("affiliate_id")},
          {"new_affiliate", sent("new_affiliate")},
          {"notes", sent("notes")},
          {"discount_type", Value(discount_type)},
          {"discount_value", opt_num(helpers::num_or_none(sent("discount_value")))},
          {"commission_type", Value(commission_type)},
          {"commission_value", opt_num(helpers::num_or_none(sent("commission_value")))},
          {"rep_pays_discount", Value(rep_pays)},
          {"active", Value(active)},
          {"expiry_date", sent("expiry_date")},
          {"usage_limit", sent("usage_limit")}};
    return show(std::move(v), 0, 400);
  }

  std::string made_affiliate;
  // A typed name wins over the picked affiliate. The write lock is taken before next_id, so
  // another request can't be given the same id between reading it and the insert. No commit
  // happens here: the affiliate and the code are saved together by the commit below.
  if (!new_affiliate.empty()) {
    db::_write_lock(c);
    const std::string id = db::next_id(c, "affiliates", "affiliate_id", "A-", 3);
    db::insert(c, "affiliates",
               Map{{"affiliate_id", Value(id)}, {"name", Value(new_affiliate)}, {"status", Value("Active")}});
    affiliate = id;
    made_affiliate = new_affiliate;
  }
  // Read after the block above, so an affiliate just created counts as well.
  const bool has_aff = affiliate.has_value();
  const std::string notes = text::strip(f.value("notes"));
  // The commission lands in the column for its type and the other is cleared: 5 per vial saves
  // commission_pct 0 and commission_per_vial 5, while 10 percent saves 10 and none. Without an
  // affiliate there is nobody to pay, so both are cleared and rep_pays_discount is 0. A discount
  // type of "none" saves the value 0, whatever number was typed.
  Map data{{"code", Value(new_code)},
           {"affiliate_id", has_aff ? Value(*affiliate) : Value()},
           {"discount_type", Value(discount_type)},
           {"discount_value", Value(discount_type == "none" ? 0.0 : discount)},
           {"commission_type", Value(commission_type)},
           {"commission_pct", Value(has_aff && commission_type == "percent" ? commission : 0.0)},
           {"commission_per_vial", has_aff && commission_type == "per_vial" ? Value(commission) : Value()},
           {"rep_pays_discount", Value(has_aff ? rep_pays : int64_t(0))},
           {"active", Value(active)},
           {"notes", notes.empty() ? Value() : Value(notes)},
           {"expiry_date", expiry},
           {"usage_limit", limit ? Value(static_cast<int64_t>(*limit)) : Value()}};
  std::string message;
  if (!row.is_map()) {
    db::insert(c, "promo_codes", data);
    message = text::fill("Code {} added.", {new_code});
  } else {
    // The rename comes first because the update below finds the row by its new code. The orders
    // carry the code as text, so they are moved along with it; otherwise they would keep naming a
    // code that no longer exists.
    if (new_code != stored_code) {
      c.execute("UPDATE promo_codes SET code = ? WHERE code = ?", {Value(new_code), Value(stored_code)});
      c.execute("UPDATE orders SET promo_code = ? WHERE promo_code = ?", {Value(new_code), Value(stored_code)});
    }
    db::update(c, "promo_codes", data, "code", Value(new_code));
    message = text::fill("Code {} saved.", {new_code});
  }
  // Runs after the code is written and before the commit, so it sees the new values on this
  // connection and its own writes are saved with them.
  calc::sync_commission_rates(c);
  c.commit();
  if (!made_affiliate.empty()) message += text::fill(" New affiliate {} added.", {made_affiliate});
  // The message is shown after the commit, so a failure while saving can't leave a success notice
  // behind.
  web::flash(req, message, "ok");
  return Response::redirect(codes_page(req));
}

// ---- deleting a code ----

Response code_delete(Request& req, const std::string& code) {
  db::Connection& c = req.conn();
  // Both refusals below send the person back to this code's form, where it can be turned off
  // instead.
  const std::string form = req.app().url_for("code_form", Map{{"code", Value(code)}});
  // Asked before the order count, so a sales person's own code gets this reason even when it is
  // also on orders.
  if (auto person = calc::code_sales_person(c, Value(code)))
    return refuse(req,
                  text::fill("{} is {}'s own code, so it stays. Switching them off commission (Catalog \u2192 Sales "
                             "people) turns it off.",
                             {code, (*person)["name"].text_or_empty()}),
                  form);
  // Orders name the code by its text, so deleting a used one would leave them pointing at nothing.
  // One order is enough to refuse.
  const int64_t n = c.execute("SELECT COUNT(*) FROM orders WHERE promo_code = ?", {Value(code)}).scalar().as_int();
  if (n > 0)
    return refuse(req,
                  text::fill("{} is on {} order{}, so it can't be deleted. Turn it off instead: it stays on those "
                             "orders but can't be picked for new ones.",
                             {code, std::to_string(n), n == 1 ? "" : "s"}),
                  form);
  // The whole row is read, not just tested for, because both store calls below need its values.
  auto row = c.execute("SELECT * FROM promo_codes WHERE code = ?", {Value(code)}).fetchone();
  if (!row) {
    // Reporting a deletion that did not happen would hide a mistyped code.
    web::flash(req, text::fill("No code {}.", {code}), "warn");
    return Response::redirect(codes_page(req));
  }
  // Both stores' calls get the row while it is still in the table, and they come before the
  // commit, so whatever they write on this connection is saved together with the deletion.
  stores::woo_coupon_deleted(c, row->to_value());
  stores::ezformz_coupon_deleted(c, row->to_value());
  c.execute("DELETE FROM promo_codes WHERE code = ?", {Value(code)});
  c.commit();
  web::flash(req, text::fill("Code {} deleted.", {code}), "ok");
  return Response::redirect(codes_page(req));
}

// ---- affiliates ----

Response affiliate_new(Request& req) {
  db::Connection& c = req.conn();
  // The blank form starts with the status Active. The same template is drawn again on a refusal,
  // then filled with everything that was sent.
  if (req.method != "POST")
    return req.app().render(req, "affiliate_form.html", Map{{"v", Value(Map{{"status", Value("Active")}})}});
  Map data = db::clean("affiliates", req.form().to_map());
  // A name made of spaces alone counts as missing.
  if (text::strip(data.get("name").text_or_empty()).empty()) {
    req.refused = true;
    web::flash(req, "Enter the affiliate's name.", "error");
    return req.app().render(req, "affiliate_form.html", Map{{"v", Value(req.form().to_map())}}, 400);
  }
  // Held from before the id is chosen until the commit, so two people adding affiliates at once
  // can't get the same id.
  db::_write_lock(c);
  const std::string id = db::next_id(c, "affiliates", "affiliate_id", "A-", 3);
  // Set after the form's values were copied, so an id sent with the form is replaced by the new
  // one.
  data.set("affiliate_id", Value(id));
  const std::string status = req.form().value("status");
  // An absent or unknown status is saved as Active, so the new affiliate isn't sorted among the
  // inactive ones.
  data.set("status", Value(one_of(status, AFFILIATE_STATUSES) ? status : std::string("Active")));
  db::insert(c, "affiliates", data);
  c.commit();
  web::flash(req, text::fill("Affiliate {} added. Give them a code next.", {data.get("name").text_or_empty()}), "ok");
  return Response::redirect(affiliate_page(req, id));
}

Response affiliate_detail(Request& req, const std::string& affiliate_id) {
  db::Connection& c = req.conn();
  auto a = c.execute("SELECT * FROM v_affiliate WHERE affiliate_id = ?", {Value(affiliate_id)}).fetchone();
  if (!a) throw web::HttpError(404);
  // The lists below are looked up by the id as the database holds it, not by the text from the
  // address.
  const Value id = (*a)["affiliate_id"];
  // Orders are newest first, with the order id settling equal dates. Payouts without a date sort
  // as empty text and so come last; on the same date the later record comes first.
  Map ctx{{"a", a->to_value()},
          {"codes",
           Value(c.execute("SELECT * FROM v_promo_code WHERE affiliate_id = ? ORDER BY code", {id}).fetchall_values())},
          {"orders", Value(c.execute("SELECT * FROM v_order WHERE affiliate_id = ? "
                                     "ORDER BY order_date DESC, order_id DESC",
                                     {id})
                               .fetchall_values())},
          {"payouts", Value(c.execute("SELECT * FROM commission_payouts WHERE affiliate_id = ? "
                                      "ORDER BY COALESCE(date, '') DESC, id DESC",
                                      {id})
                                .fetchall_values())}};
  return req.app().render(req, "affiliate_detail.html", std::move(ctx));
}

Response affiliate_save(Request& req, const std::string& affiliate_id) {
  db::Connection& c = req.conn();
  // Saving one that does not exist would report a save that changed nothing.
  if (!c.execute("SELECT 1 FROM affiliates WHERE affiliate_id = ?", {Value(affiliate_id)}).fetchone())
    throw web::HttpError(404);
  const std::string page = affiliate_page(req, affiliate_id);
  // What db::clean keeps of the form is what gets updated. The steps below then take out values
  // that must not change, so that dropping a key leaves its column as saved.
  Map data = db::clean("affiliates", req.form().to_map());
  // The id is what codes and payouts refer to, so a form can't change it.
  data.erase("affiliate_id");
  // The name is checked when the form sends one; a form without that field leaves the saved name
  // alone. Sending it blank is refused.
  if (req.form().contains("name") && text::strip(data.get("name").text_or_empty()).empty())
    return refuse(req, "The affiliate needs a name.", page);
  // Unlike a new affiliate, which falls back to Active, an unknown or missing status here keeps
  // the saved one, so an Inactive affiliate isn't switched on by accident.
  if (!one_of(req.form().value("status"), AFFILIATE_STATUSES)) data.erase("status");
  db::update(c, "affiliates", data, "affiliate_id", Value(affiliate_id));
  c.commit();
  web::flash(req, "Affiliate saved.", "ok");
  return Response::redirect(page);
}

Response affiliate_delete(Request& req, const std::string& affiliate_id) {
  db::Connection& c = req.conn();
  const Value id(affiliate_id);
  // One row from either table is enough to refuse, hence the LIMIT 1. Deleting would otherwise
  // leave codes or payouts that name an affiliate who is gone.
  if (c.execute("SELECT 1 FROM promo_codes WHERE affiliate_id = ? UNION ALL "
                "SELECT 1 FROM commission_payouts WHERE affiliate_id = ? LIMIT 1",
                {id, id})
          .fetchone())
    return refuse(req,
                  "This affiliate has codes or payouts on record, so they can't be deleted. Set them to Inactive "
                  "instead.",
                  affiliate_page(req, affiliate_id));
  c.execute("DELETE FROM affiliates WHERE affiliate_id = ?", {id});
  c.commit();
  web::flash(req, "Affiliate deleted.", "ok");
  return Response::redirect(codes_page(req));
}

Response payout_add(Request& req, const std::string& affiliate_id) {
  db::Connection& c = req.conn();
  auto found =
      c.execute("SELECT affiliate_id FROM affiliates WHERE affiliate_id = ?", {Value(affiliate_id)}).fetchone();
  if (!found) throw web::HttpError(404);
  // Refusals, a recorded payout and once_done all use this address, which leads to the payouts
  // part of the affiliate's page.
  const std::string back = affiliate_page(req, affiliate_id, true);
  const num::TypedMoney typed = num::typed_money(Value(req.form().value("amount")));
  // Unreadable text and a missing amount get different messages, so bad() is tested before the
  // amount itself.
  if (typed.bad()) return refuse(req, num::not_a_number("amount paid") + " Nothing was recorded.", back);
  const auto amount = typed.amount;
  if (!amount || *amount <= 0) return refuse(req, "Enter the amount paid (more than zero).", back);
  // Claimed after the checks, so a refused form doesn't use up its claim and can be corrected and
  // sent again. When the claim returns an answer, that is sent and no second payout is inserted.
  if (auto again = site::once_claim(req)) return *again;
  Map data = db::clean("commission_payouts", req.form().to_map());
  // The affiliate and the amount replace what the form sent: the id comes from the row found
  // above, and the amount is the parsed number rounded to cents, so 12.5 typed as "$12.50" is
  // stored as a number.
  data.set("affiliate_id", (*found)[0]);
  data.set("amount", Value(num::round(*amount, 2)));
  // A payout sent without a date is recorded as paid today.
  if (data.get("date").is_none()) data.set("date", Value(clock::today()));
  db::insert(c, "commission_payouts", data);
  c.commit();
  // Marked done after the commit, so the claim is completed for a payout that is really saved.
  site::once_done(req, back);
  web::flash(
      req,
      text::fill("Payout of {} recorded.", {helpers::f_money(Value(num::round(*amount, 2)), site::viewer_of(req))}),
      "ok");
  return Response::redirect(back);
}

Response payout_delete(Request& req, int64_t pid) {
  db::Connection& c = req.conn();
  // The affiliate is read before the row is deleted, because the redirect needs it and the address
  // names just the payout. An unknown id gives a 404 instead of a false "removed".
  auto row = c.execute("SELECT affiliate_id FROM commission_payouts WHERE id = ?", {Value(pid)}).fetchone();
  if (!row) throw web::HttpError(404);
  c.execute("DELETE FROM commission_payouts WHERE id = ?", {Value(pid)});
  c.commit();
  web::flash(req, "Payout removed.", "ok");
  return Response::redirect(affiliate_page(req, (*row)[0].text_or_empty(), true));
}

}  // namespace kr::pages::catalog
