// The Settings page's tabs, sections, icons, search words and notes, the
// role descriptions and matrix columns, and where the logo may print.
#include "db/db.h"
#include "site/tables.h"
#include "slips/slips.h"
#include "web/app.h"

namespace kr::site {

using web::App;
using web::Request;
using web::Response;

// Pairs each tab's key with its title, in the order they stand here. Like the other tables below,
// it is built on the first call and handed out by const reference, so callers may keep the
// reference but can't change the table. The key ties a tab to its group, icon, search words and
// note. Renaming one means changing it in each table that uses it, and the compiler won't catch
// one that is missed.
const Labels& SETTINGS_TABS() {
  static const Labels t{
      {"company", "Company"},
      {"appearance", "Appearance"},
      {"orders", "Orders and Lots"},
      {"tax", "Tax"},
      {"invoices", "Invoices"},
      {"shipping", "Shipping"},
      {"slips", "Packing Slips"},
      {"email", "Email"},
      {"research", "Research-Use"},
      {"payments", "Payment Methods"},
      {"woo", "WooCommerce"},
      {"ezformz", "EZFormz"},
      {"users", "Users"},
      {"network", "Phones and Other PCs"},
      {"activity", "Audit Log"},
      {VERSION_TAB, VERSION_TAB_LABEL},
      {"erase", "Erase Data"},
  };
  return t;
}

// These keys appear in SETTINGS_GROUPS beside the tabs, though SETTINGS_TABS has no entry for
// them. The second string is an identifier such as "backups_page", not a title to show, unlike the
// values in the other Labels tables here.
const Labels& SETTINGS_LINKS() {
  static const Labels t{{"backups", "backups_page"}, {"two_step", "account_two_step"}, {"features", "features_page"}};
  return t;
}

// Each row is a key, a heading, a line of explanation and the keys of its members. Members come
// from both SETTINGS_TABS and SETTINGS_LINKS: "people" mixes the tab "users" with the link
// "two_step". The order inside a group is its own and doesn't follow SETTINGS_TABS. "erase" is a
// tab that belongs to no group, so code that walks only the groups won't meet it.
const std::vector<SettingsGroup>& SETTINGS_GROUPS() {
  static const std::vector<SettingsGroup> t{
      {"business", "Business", "Who you are and how the app looks", {"company", "appearance", "features"}},
      {"selling",
       "Selling",
       "Rules for orders, lots and tax, and your store",
       {"orders", "tax", "payments", "research", "woo", "ezformz"}},
      {"documents", "Shipping and Documents", "What customers receive", {"shipping", "invoices", "slips", "email"}},
      {"people",
       "People and Access",
       "Who can sign in and what they did",
       {"users", "two_step", "network", "activity"}},
      {"maintenance", "Maintenance", "Updates, backups and the support bundle", {VERSION_TAB, "backups"}},
  };
  return t;
}

// Covers the same keys as the groups, so "erase" has no icon and a lookup for it must cope with
// finding nothing. Icons repeat ("woo" and "ezformz" share ic-cart, "backups" and "two_step" share
// ic-shield), so an icon can't be used to tell which entry it belongs to.
const Labels& SETTINGS_ICONS() {
  static const Labels t{
      {"company", "ic-home"},   {"appearance", "ic-grid"},  {"orders", "ic-box"},    {"tax", "ic-calc"},
      {"payments", "ic-cash"},  {"research", "ic-flask"},   {"woo", "ic-cart"},      {"ezformz", "ic-cart"},
      {"shipping", "ic-truck"}, {"invoices", "ic-receipt"}, {"slips", "ic-clip"},    {"email", "ic-inbox"},
      {"users", "ic-users"},    {"network", "ic-swap"},     {"activity", "ic-doc"},  {VERSION_TAB, "ic-check"},
      {"backups", "ic-shield"}, {"two_step", "ic-shield"},  {"features", "ic-grid"},
  };
  return t;
}

// Search words are lower case and separated by spaces, for tabs and links alike. A word may stand
// under several keys: "shipping" is also listed for "tax" and "users". Where a list runs over two
// string literals the compiler joins them with nothing between, so the space before the closing
// quote must stay, or "customers addresses" would become one word.
const Labels& SETTINGS_KEYWORDS() {
  static const Labels t{
      {"company", "business name address phone website logo initials tagline whatsapp telegram signal"},
      {"appearance", "theme colour color dark light auto cards table look"},
      {"orders", "lot fifo fefo oldest expiry pick quarantine status automatic"},
      {"tax", "sales tax rate state nexus shipping taxed vat"},
      {"payments",
       "payment method fee fees cost conversion crypto zelle cash app venmo paypal card processing surcharge"},
      {"invoices", "invoice number prefix due date terms pdf research line"},
      {"shipping", "tracking email carrier postage weight profit label"},
      {"slips", "packing slip paper logo prices print"},
      {"email", "smtp gmail outlook send statement weekly summary wording"},
      {"research", "research use agreement ruo terms signed website records"},
      {"woo",
       "woocommerce woo store website shop online orders import wordpress api keys coupons coupon promo customers "
       "addresses"},
      {"ezformz", "ezformz ezforms ez forms group buy order form api key stock prices tracking"},
      {"users", "people staff roles password sign in owner manager shipping"},
      {"network", "phones wifi lan qr server clients other computers nas"},
      {"activity", "audit log history who changes money"},
      {VERSION_TAB, "version support bundle update updates diagnostics log about"},
      {"backups", "backup restore snapshot usb cloud folder password"},
      {"two_step", "2-step two factor 2fa mfa authenticator code phone sign in security backup codes"},
      {"features",
       "features switch hide show simple wholesale price lists promo codes affiliates suppliers qc research reports "
       "p&l menus"},
      {"erase", "erase delete start again reset empty"},
  };
  return t;
}

// Has a note for each tab and each link, but in a different order from SETTINGS_TABS, so match by
// key and not by position.
const Labels& SETTINGS_TAB_NOTES() {
  static const Labels t{
      {"company", "Name, contact details and logo"},
      {"appearance", "List view (Detailed / Compact) and theme"},
      {"orders", "Which lot is used and lot status rules"},
      {"tax", "Sales tax rates and what's taxed"},
      {"payments", "What each way of paying costs you, and fees you charge for it"},
      {"invoices", "Invoice numbers, due dates and the research-use line"},
      {"shipping", "Package weight and tracking emails"},
      {"slips", "What packing slips show"},
      {"email", "Sending invoices and statements"},
      {"research", "Research-use agreement"},
      {"users", "People, roles and passwords"},
      {"network", "Phones and other PCs on your Wi-Fi"},
      {"activity", "Who did what, and when"},
      {"woo", "Bring in your store's orders; tell it when they ship"},
      {"ezformz", "Bring in your form orders; tell it when they ship"},
      {"two_step", "A code from your phone after your password"},
      {"features", "Turn parts of the app on or off"},
      {VERSION_TAB, "Version, updates and the support bundle"},
      {"backups", "Snapshots and full backups"},
      {"erase", "Start again with empty data"},
  };
  return t;
}

// These sentences only describe the roles; editing one changes no permission. When a role's rights
// change, its sentence has to be changed by hand.
const Labels& ROLE_SHORT() {
  static const Labels t{
      {"owner", "Everything, including users and settings."},
      {"manager", "All day-to-day work, deleting and prices. Not users or settings."},
      {"order_entry", "Orders, customers, payments and shipping."},
      {"shipping", "Shipping queue, tracking, packing slips and receiving. No money amounts."},
      {"read_only", "Looks, changes nothing."},
      {"sales", "Only their own pages: their stock, customers, sales and shipments."},
  };
  return t;
}

// The key is the permission and the value its column heading. Sales amounts and costs are separate
// permissions, so a role can be shown one without the other. Headings hold a bare "&", so they are
// plain text that needs escaping in HTML.
const Labels& ROLE_COLUMNS() {
  static const Labels t{
      {"edit_orders", "Orders & payments"},
      {"ship", "Shipping"},
      {"receive", "Receiving"},
      {"edit_inventory", "Inventory & COAs"},
      {"edit_catalog", "Prices & codes"},
      {"delete", "Delete"},
      {"view_sales", "Sales amounts"},
      {"view_money", "Costs & profit"},
      {"export", "Export"},
      {"admin", "Users & settings"},
  };
  return t;
}

// The keys are the places _logo_on is asked about. Apart from "slips", a key also forms the end of
// a stored setting's name, so renaming one would leave the saved choice unread.
const Labels& LOGO_PLACES() {
  static const Labels t{{"slips", "Packing Slips"},
                        {"invoices", "Invoices and receipts"},
                        {"statements", "Statements"},
                        {"emails", "Emails"}};
  return t;
}

// The logo is on unless it has been turned off: for places other than slips, only the text "0"
// gives false. With place "invoices" the setting read is "logo_on_invoices"; "0" gives false,
// while "1", a null or a number gives true. A place that isn't in LOGO_PLACES is not refused and
// follows the same rule.
bool _logo_on(db::Connection& conn, std::string_view place) {
  // Packing slips keep this choice among their own settings, so a "logo_on_slips" entry would have
  // no effect here.
  if (place == "slips") return slips::load(conn).get("logo").truthy();
  const Value v = db::get_meta(conn, "logo_on_" + std::string(place));
  return !(v.is_text() && v.text() == "0");
}

}  // namespace kr::site
