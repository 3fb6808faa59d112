// The capability, role and endpoint tables and the permission check.
#include <algorithm>
#include <bit>

#include "access/access.h"
#include "core/text.h"
#include "paths/paths.h"

namespace kr::access {

namespace {

// One line of the table below, kept as plain C strings so that the table is constant data. RULES()
// turns each row into a Rule once, and the permission check works on those, not on these rows.
struct RuleRow {
  const char* endpoint;
  // Capability keys parted by spaces, all of them needed: "view view_sales" asks for both. It
  // applies to the methods is_read accepts. An empty text becomes an empty set, which any user
  // meets, while nullptr leaves the need unset, which nobody meets through the table.
  const char* get;
  // The same form for every method is_read does not accept. A page that both shows and saves fills
  // in both fields, often with different needs: qc is read with "view" and written with
  // "edit_inventory".
  const char* post;
  // May be nullptr, as for updates_seen; label() then makes a text from the endpoint name.
  const char* label;
  bool pc_words = false;  // the label names "this PC" and is put in this computer's words
};

// One entry per endpoint that needs a sign-in: what a read needs, what a
// write needs (nullptr: refused), and how a write reads in the activity log.
// An empty text means any signed-in person.
const RuleRow RULE_ROWS[] = {
    {"sales_people_page", "edit_inventory", nullptr, nullptr},
    {"sales_person_detail", "edit_inventory", nullptr, nullptr},
    {"coa_document_read", "edit_inventory", nullptr, nullptr},
    {"my_home", "sales_self", nullptr, nullptr},
    {"my_stock", "sales_self", nullptr, nullptr},
    {"my_customers", "sales_self", nullptr, nullptr},
    {"my_orders", "sales_self", nullptr, nullptr},
    {"my_order", "sales_self", nullptr, nullptr},
    {"my_own_sales", "sales_self", nullptr, nullptr},
    {"my_own_sale", "sales_self", nullptr, nullptr},
    {"my_shipments", "sales_self", nullptr, nullptr},
    {"sales_shipment", "receive", nullptr, nullptr},
    {"receiving", "receive", nullptr, nullptr},
    {"dashboard", "view", nullptr, nullptr},
    {"api_search", "view", nullptr, nullptr},
    {"api_customer_picks", "view", nullptr, nullptr},
    {"search_page", "view", nullptr, nullptr},
    {"more_page", "view", nullptr, nullptr},
    {"api_lots", "view", nullptr, nullptr},
    {"api_sku", "view", nullptr, nullptr},
    {"orders", "view", nullptr, nullptr},
    {"order_detail", "view", nullptr, nullptr},
    {"customers", "view", nullptr, nullptr},
    {"customer_detail", "view", nullptr, nullptr},
    {"tax_cert", "view", nullptr, nullptr},
    {"ruo_file", "view", nullptr, nullptr},
    {"inventory", "view", nullptr, nullptr},
    {"low_stock", "view", nullptr, nullptr},
    {"supplier_orders", "view", nullptr, nullptr},
    {"supplier_order_detail", "view", nullptr, nullptr},
    {"welcome", "view", nullptr, nullptr},
    {"lot_detail", "view", nullptr, nullptr},
    {"coa_documents", "view", nullptr, nullptr},
    {"coa_document_view", "view", nullptr, nullptr},
    {"coa_document_download", "view", nullptr, nullptr},
    {"coa_custom", "view", nullptr, nullptr},
    {"coa_custom_file", "view", nullptr, nullptr},
    {"catalog", "view", nullptr, nullptr},
    {"sku_detail", "view", nullptr, nullptr},
    {"order_photo", "view", nullptr, nullptr},
    {"exceptions_page", "view view_sales", nullptr, nullptr},
    {"order_invoice", "view view_sales", nullptr, nullptr},
    {"payment_proof", "view view_sales", nullptr, nullptr},
    {"payments_page", "view view_sales", nullptr, nullptr},
    {"customer_statement", "view view_sales", nullptr, nullptr},
    {"order_invoice_pdf", "view view_sales", nullptr, nullptr},
    {"customer_statement_pdf", "view view_sales", nullptr, nullptr},
    {"lot_recall", "view view_sales", nullptr, nullptr},
    {"sales_by_state", "view view_sales", nullptr, nullptr},
    {"sales_tax_page", "view view_sales", nullptr, nullptr},
    {"branding_logo", "", nullptr, nullptr},
    {"help_page", "", nullptr, nullptr},
    {"about_page", "", nullptr, nullptr},
    {"about_licenses", "", nullptr, nullptr},
    {"order_pack", "ship", nullptr, nullptr},
    {"shipping_page", "ship", nullptr, nullptr},
    {"packing_slips", "ship", nullptr, nullptr},
    {"order_steps_start", "edit_orders", nullptr, nullptr},
    {"order_steps", "edit_orders", nullptr, nullptr},
    {"woo_page", "edit_orders", nullptr, nullptr},
    {"ezformz_page", "edit_orders", nullptr, nullptr},
    {"customer_export", "export view_money", nullptr, "Downloaded everything about a customer"},
    {"inventory_on_csv", "export view_money", nullptr, nullptr},
    {"pnl_year_end", "export view_money", nullptr, nullptr},
    {"export_page", "export view_money", nullptr, nullptr},
    {"export_xlsx", "export view_money", nullptr, nullptr},
    {"export_csv_zip", "export view_money", nullptr, nullptr},
    {"export_csv_one", "export view_money", nullptr, nullptr},
    {"export_editable_xlsx", "export view_money", nullptr, nullptr},
    {"export_template_xlsx", "export view_money", nullptr, nullptr},
    {"export_coa_zip", "export view_money", nullptr, nullptr},
    {"export_receipts_zip", "export view_money", nullptr, nullptr},
    {"shipping_export", "ship view_sales", nullptr, nullptr},
    {"support_page", "admin", nullptr, nullptr},
    {"support_bundle", "admin", nullptr, nullptr},
    {"data_page", "admin", nullptr, nullptr},
    {"lot_recall_xlsx", "view view_sales export", nullptr, nullptr},
    {"vendor_detail", "view view_money", nullptr, nullptr},
    {"promo_codes_page", "view view_money", nullptr, nullptr},
    {"affiliate_detail", "view view_money", nullptr, nullptr},
    {"receipts", "view_money", nullptr, nullptr},
    {"receipt_view", "view_money", nullptr, nullptr},
    {"receipt_download", "view_money", nullptr, nullptr},
    {"pnl_page", "view_money", nullptr, nullptr},
    {"balance_sheet_page", "view_money", nullptr, nullptr},
    {"what_if", "view_money", nullptr, nullptr},
    {"reconciliation", "view_money", nullptr, nullptr},
    {"sales_tax_csv", "export view_sales", nullptr, nullptr},
    {"backups_page", "backup", nullptr, nullptr},
    {"backups_download", "backup", nullptr, nullptr},
    {"sales_person_new", nullptr, "edit_inventory", "Added a sales person"},
    {"sales_person_save", nullptr, "edit_inventory", "Changed a sales person"},
    {"sales_move_out", nullptr, "edit_inventory", "Moved stock to a sales person"},
    {"sales_move_back", nullptr, "edit_inventory", "Moved stock back from a sales person"},
    {"sales_shipment_new", nullptr, "edit_inventory", "Entered a sales person's incoming shipment"},
    {"sales_shipment_split", nullptr, "edit_inventory", "Split a sales person's shipment"},
    {"supplier_order_save", nullptr, "edit_inventory", "Changed a supplier order"},
    {"supplier_order_line_add", nullptr, "edit_inventory", "Added a product to a supplier order"},
    {"supplier_order_line_save", nullptr, "edit_inventory", "Changed a supplier order line"},
    {"supplier_order_place", nullptr, "edit_inventory", "Placed a supplier order"},
    {"supplier_order_status", nullptr, "edit_inventory", "Completed, cancelled or deleted a supplier order"},
    {"supplier_claim_save", nullptr, "edit_inventory", "Updated a damaged / short claim"},
    {"lot_new_coa", nullptr, "edit_inventory", "Read a COA to start a new lot"},
    {"lot_status", nullptr, "edit_inventory", "Changed a lot's status"},
    {"movements_regenerate", nullptr, "edit_inventory", "Rebuilt the movement log"},
    {"coa_flag", nullptr, "edit_inventory", "Flagged a COA"},
    {"coa_upload", nullptr, "edit_inventory", "Uploaded a COA document"},
    {"coa_fetch_url", nullptr, "edit_inventory", "Fetched a COA from a link"},
    {"coa_find_links", nullptr, "edit_inventory", "Read the lab links on stored COAs"},
    {"coa_add_file", nullptr, "edit_inventory", "Filed a COA on a lot"},
    {"coa_add_discard", nullptr, "edit_inventory", "Discarded a COA that was read"},
    {"coa_document_apply", nullptr, "edit_inventory", "Applied values read from a COA"},
    {"coa_document_verify", nullptr, "edit_inventory", "Verified a COA document"},
    {"coa_document_publish", nullptr, "edit_inventory", "Published or unpublished a COA for customers"},
    {"lot_publish_coas", nullptr, "edit_inventory", "Published a lot's COAs for customers"},
    {"sales_move_undo", nullptr, "admin", "Undid a stock move to a sales person"},
    {"customer_store_account", nullptr, "admin", "Confirmed or removed a customer's store account"},
    {"settings_profit_shipping", nullptr, "admin", "Changed how shipping counts in profit"},
    {"settings_invoices", nullptr, "admin", "Changed the invoice settings"},
    {"settings_ruo_line", nullptr, "admin", "Changed the research-use line on documents"},
    {"updates_check", nullptr, "admin", "Checked for updates"},
    {"updates_auto", nullptr, "admin", "Changed the daily update check"},
    {"updates_install", nullptr, "admin", "Installed an update"},
    {"updates_file", nullptr, "admin", "Installed an update from a file"},
    {"updates_back", nullptr, "admin", "Went back to the previous version"},
    {"updates_seen", nullptr, "admin", nullptr},
    {"pnl_close_books", nullptr, "admin", "Closed or opened the books"},
    {"data_upload", nullptr, "admin", "Uploaded a workbook to import"},
    {"data_apply", nullptr, "admin", "Applied an edited workbook"},
    {"backups_restore", nullptr, "admin", "Restored a backup"},
    {"backups_restore_file", nullptr, "admin", nullptr},
    {"backups_restore_file_confirm", nullptr, "admin", "Restored a backup file"},
    {"backups_restore_file_cancel", nullptr, "admin", nullptr},
    {"backups_lock", nullptr, "admin", "Changed the backup password"},
    {"settings_woo", nullptr, "admin", "Changed the WooCommerce connection"},
    {"settings_woo_brand", nullptr, "admin", "Changed a store's details on documents"},
    {"woo_import_preview", nullptr, "admin", "Looked at what's in the WooCommerce store"},
    {"woo_import_run", nullptr, "admin", "Imported from WooCommerce"},
    {"settings_ezformz", nullptr, "admin", "Saved EZFormz settings"},
    {"settings_ezformz_wording", nullptr, "admin", "Changed which research-use wording counts"},
    {"ezformz_import_preview", nullptr, "admin", "Looked at what is on EZFormz"},
    {"ezformz_import_run", nullptr, "admin", "Imported from EZFormz"},
    {"network_setting", nullptr, "admin", "Changed phone & network access"},
    {"settings_connect", nullptr, "admin", "Changed which copy this PC opens", true},
    {"background_setting", nullptr, "admin", "Changed running in the background"},
    {"app_quit", nullptr, "admin", "Stopped Kestrum"},
    {"settings_shortcuts", nullptr, "admin", "Added the Start menu and desktop shortcuts"},
    {"settings_theme", nullptr, "admin", "Changed the theme"},
    {"settings_logo", nullptr, "admin", "Uploaded a logo"},
    {"settings_logo_use", nullptr, "admin", "Changed where the logo is printed"},
    {"settings_logo_delete", nullptr, "admin", "Removed the logo"},
    {"settings_lot_pick", nullptr, "admin", "Changed how lots are picked"},
    {"settings_count_word", nullptr, "admin", "Changed what stock is counted in"},
    {"settings_tax", nullptr, "admin", "Changed the tax settings"},
    {"settings_auto_status", nullptr, "admin", "Changed the automatic lot status rules"},
    {"settings_email", nullptr, "admin", "Changed the email settings"},
    {"settings_slip", nullptr, "admin", "Changed the packing slip template"},
    {"settings_shipping", nullptr, "admin", "Saved shipping settings"},
    {"settings_ruo", nullptr, "admin", "Saved the research-use terms version"},
    {"settings_erase", nullptr, "admin", "Erased all data"},
    {"user_new", nullptr, "admin", "Added a user"},
    {"user_save", nullptr, "admin", "Changed a user"},
    {"user_password", nullptr, "admin", "Reset a user's password"},
    {"user_two_step_reset", nullptr, "admin", "Reset a user's 2-step sign-in"},
    {"sign_in_setting", nullptr, "admin", "Changed whether sign-in is required"},
    {"sales_payment_approve", nullptr, "edit_orders", "OK'd a sales person's payment"},
    {"sales_payment_decline", nullptr, "edit_orders", "Turned down a sales person's payment"},
    {"order_new", nullptr, "edit_orders", "Created an order"},
    {"order_steps_done", nullptr, "edit_orders", "Finished a new order"},
    {"order_save", nullptr, "edit_orders", "Saved order details"},
    {"order_code", nullptr, "edit_orders", "Changed an order's promo code"},
    {"order_price_list", nullptr, "edit_orders", "Changed an order's price list"},
    {"order_renumber", nullptr, "edit_orders", "Renumbered an order"},
    {"line_add", nullptr, "edit_orders", "Added an order line"},
    {"line_save", nullptr, "edit_orders", "Changed an order line"},
    {"line_delete", nullptr, "edit_orders", "Removed an order line"},
    {"payment_add", nullptr, "edit_orders", "Recorded a payment"},
    {"order_overpaid_credit", nullptr, "edit_orders", "Kept an overpayment as store credit"},
    {"customer_credit_add", nullptr, "edit_orders", "Changed store credit"},
    {"payment_proof_add", nullptr, "edit_orders", "Added proof of a payment"},
    {"customer_store_value", nullptr, "edit_orders", "Took a customer detail from the store"},
    {"tax_cert_add", nullptr, "edit_orders", "Added a tax-exempt certificate"},
    {"ruo_add", nullptr, "edit_orders", "Recorded a research-use agreement"},
    {"lot_recall_email", nullptr, "edit_orders", "Emailed recall notices"},
    {"lot_fill_waiting", nullptr, "edit_orders", "Gave waiting orders a lot"},
    {"line_quantity", nullptr, "edit_orders", "Changed a line's quantity"},
    {"order_repeat", nullptr, "edit_orders", "Repeated an order"},
    {"coa_custom_upload", nullptr, "edit_orders", "Added a custom COA"},
    {"coa_custom_link", nullptr, "edit_orders", "Linked a custom COA to an order or customer"},
    {"line_custom_coa_upload", nullptr, "edit_orders", "Added a custom COA"},
    {"line_custom_coa_handled", nullptr, "edit_orders", "Marked a custom COA handled"},
    {"coa_custom_handled_missing", nullptr, "edit_orders", "Marked missing custom COAs handled"},
    {"coa_custom_complete", nullptr, "edit_orders", "Marked a custom COA complete"},
    {"order_coa_link_reset", nullptr, "edit_orders", "Stopped an order's lab-results link"},
    {"woo_check", nullptr, "edit_orders", "Checked WooCommerce for orders"},
    {"woo_resolve", nullptr, "edit_orders", "Brought in a WooCommerce order"},
    {"woo_skip", nullptr, "edit_orders", "Skipped a WooCommerce order"},
    {"woo_dismiss", nullptr, "edit_orders", "Cleared a WooCommerce flag"},
    {"ezformz_check", nullptr, "edit_orders", "Checked EZFormz for orders"},
    {"ezformz_resolve", nullptr, "edit_orders", "Brought in an EZFormz order"},
    {"ezformz_skip", nullptr, "edit_orders", "Skipped an EZFormz order"},
    {"ezformz_dismiss", nullptr, "edit_orders", "Cleared an EZFormz flag"},
    {"my_customer_add", nullptr, "sales_self", "Added a customer (sales person)"},
    {"my_order_new", nullptr, "sales_self", "Started an order (sales person)"},
    {"my_order_line_add", nullptr, "sales_self", "Added an order line (sales person)"},
    {"my_order_line_remove", nullptr, "sales_self", "Took a line off an order (sales person)"},
    {"my_order_payment", nullptr, "sales_self", "Recorded a payment (sales person)"},
    {"my_order_ship", nullptr, "sales_self", "Saved tracking (sales person)"},
    {"my_own_new", nullptr, "sales_self", "Started an own sale (sales person)"},
    {"my_own_add", nullptr, "sales_self", "Added to an own sale (sales person)"},
    {"my_own_remove", nullptr, "sales_self", "Took a line off an own sale (sales person)"},
    {"my_own_ship", nullptr, "sales_self", "Sent an own sale (sales person)"},
    {"my_own_cancel", nullptr, "sales_self", "Cancelled an own sale (sales person)"},
    {"my_own_paid", nullptr, "sales_self", "Recorded what an own sale was paid (sales person)"},
    {"my_shipment_new", nullptr, "sales_self", "Entered an incoming shipment (sales person)"},
    {"sales_shipment_receive", nullptr, "receive", "Received a sales person's shipment"},
    {"supplier_order_receive", nullptr, "receive", "Received a supplier delivery"},
    {"lot_receive", nullptr, "receive", "Received a lot"},
    {"dashboard_customize", nullptr, "view", "Customized the dashboard"},
    {"card_fields_pref", nullptr, "view", nullptr},
    {"inventory_columns", nullptr, "view", nullptr},
    {"list_view_pref", nullptr, "view", "Changed their own list view"},
    {"order_columns", nullptr, "view", nullptr},
    {"catalog_columns", nullptr, "view", nullptr},
    {"customer_columns", nullptr, "view", nullptr},
    {"coa_columns", nullptr, "view", nullptr},
    {"order_delete", nullptr, "edit_orders delete", "Deleted an order"},
    {"refund_delete", nullptr, "edit_orders delete", "Removed a refund"},
    {"credit_delete", nullptr, "edit_orders delete", "Removed store credit"},
    {"payment_delete", nullptr, "edit_orders delete", "Deleted a payment"},
    {"payment_proof_delete", nullptr, "edit_orders delete", "Deleted proof of a payment"},
    {"tax_cert_delete", nullptr, "edit_orders delete", "Deleted a tax-exempt certificate"},
    {"customer_block", nullptr, "edit_orders delete", "Blocked or unblocked a customer"},
    {"ruo_delete", nullptr, "edit_orders delete", "Deleted a research-use agreement"},
    {"ruo_file_delete", nullptr, "edit_orders delete", "Deleted a signed research-use agreement"},
    {"coa_custom_delete", nullptr, "edit_orders delete", "Deleted a custom COA"},
    {"customer_remove_details", nullptr, "admin delete", "Removed a customer's personal details"},
    {"order_shipping", nullptr, "ship", "Saved shipping details"},
    {"order_tracking_emailed", nullptr, "ship", "Opened a tracking email"},
    {"line_pack", nullptr, "ship", "Ticked a line as packed"},
    {"order_photo_add", nullptr, "ship", "Added packing photos"},
    {"qc_delete", nullptr, "edit_inventory delete", "Deleted a QC entry"},
    {"movement_delete", nullptr, "edit_inventory delete", "Deleted a movement"},
    {"coa_document_delete", nullptr, "edit_inventory delete", "Deleted a COA document"},
    {"vendor_save", nullptr, "edit_inventory view_money", "Edited a vendor"},
    {"receipt_upload", nullptr, "edit_inventory view_money", "Uploaded a receipt"},
    {"receipt_verify", nullptr, "edit_inventory view_money", "Verified a receipt"},
    {"balance_entry_add", nullptr, "edit_inventory view_money", "Recorded a balance sheet entry"},
    {"expense_delete", nullptr, "edit_inventory view_money delete", "Deleted an expense"},
    {"receipt_delete", nullptr, "edit_inventory view_money delete", "Deleted a receipt"},
    {"balance_entry_delete", nullptr, "edit_inventory view_money delete", "Deleted a balance sheet entry"},
    {"catalog_price", nullptr, "edit_catalog", "Set a retail price"},
    {"state_registered", nullptr, "edit_catalog", "Changed a sales-tax registration"},
    {"woo_match_forget", nullptr, "edit_catalog", "Removed a saved store product match"},
    {"woo_stock", nullptr, "edit_catalog", "Compared or updated stock in the WooCommerce store"},
    {"woo_units", nullptr, "edit_catalog", "Set which store products are kits"},
    {"ezformz_match_forget", nullptr, "edit_catalog", "Removed a saved EZFormz option match"},
    {"ezformz_stock", nullptr, "edit_catalog", "Compared or updated stock on EZFormz"},
    {"ezformz_units", nullptr, "edit_catalog", "Set which EZFormz options are kits"},
    {"price_list_delete", nullptr, "edit_catalog delete", "Deleted a price list"},
    {"code_delete", nullptr, "edit_catalog view_money delete", "Deleted a promo code"},
    {"affiliate_delete", nullptr, "edit_catalog view_money delete", "Deleted an affiliate"},
    {"payout_delete", nullptr, "edit_catalog view_money delete", "Deleted a commission payout"},
    {"affiliate_save", nullptr, "edit_catalog view_money", "Edited an affiliate"},
    {"payout_add", nullptr, "edit_catalog view_money", "Recorded a commission payout"},
    {"woo_coupons", nullptr, "edit_catalog view_money", "Compared or kept WooCommerce coupons in step"},
    {"woo_prices", nullptr, "edit_catalog view_money", "Compared or set prices in the WooCommerce store"},
    {"ezformz_prices", nullptr, "edit_catalog view_money", "Compared or set prices on EZFormz"},
    {"ezformz_coupons", nullptr, "edit_catalog view_money", "Compared or kept EZFormz coupons in step"},
    {"backups_snapshot", nullptr, "backup", "Took a snapshot"},
    {"backups_save", nullptr, "backup", "Saved a full backup to a folder"},
    {"backups_pick_folder", nullptr, "backup", nullptr},
    {"backups_unlock", nullptr, "backup", "Opened a locked backup"},
    {"woo_not_them", nullptr, "unblock", "Brought in a store order that looked like a blocked customer"},
    {"ezformz_not_them", nullptr, "unblock", "Brought in an EZFormz order that looked like a blocked customer"},
    {"order_photo_delete", nullptr, "ship delete", "Deleted a packing photo"},
    {"user_delete", nullptr, "admin remove_users", "Removed a user"},
    {"account_password", "", "", "Changed their own password"},
    {"account_two_step", "", "", "Changed their own 2-step sign-in"},
    {"features_page", "admin", "admin", "Changed which parts of the app are on"},
    {"settings_payments", "admin", "admin", "Changed payment method fees"},
    {"jotform_import", "admin", "admin", "Imported orders from a JotForm export"},
    {"setup", "admin", "admin", "Imported a workbook"},
    {"ezformz_import_match", "admin", "admin", "Matched EZFormz options to products"},
    {"settings_page", "admin", "admin", "Saved company settings"},
    {"order_reship", "edit_orders", "edit_orders", "Created a reship"},
    {"order_refund", "edit_orders", "edit_orders", "Recorded a refund / return"},
    {"customer_new", "edit_orders", "edit_orders", "Added a customer"},
    {"customer_edit", "edit_orders", "edit_orders", "Edited a customer"},
    {"shipping_import", "ship", "ship", "Imported tracking"},
    {"order_email_tracking", "ship", "ship", "Emailed a tracking number"},
    {"supplier_order_new", "edit_inventory", "edit_inventory", "Started a supplier order"},
    {"lot_new", "edit_inventory", "edit_inventory", "Created a lot"},
    {"opening_stock", "edit_inventory", "edit_inventory", "Entered opening stock"},
    {"lot_costs", "edit_inventory", "edit_inventory", "Entered lot costs"},
    {"lot_report", "edit_inventory", "edit_inventory", "Saved a lab report"},
    {"lot_edit", "edit_inventory", "edit_inventory", "Edited a lot"},
    {"coa_add", "edit_inventory", "edit_inventory", "Read a COA to file it"},
    {"agreement_page", "", "admin", "Accepted the License Agreement"},
    {"qc", "view", "edit_inventory", "Recorded a QC / write-off entry"},
    {"movements", "view", "edit_inventory", "Added a movement"},
    {"coa", "view", "edit_inventory", "Updated the COA index"},
    {"order_email_coas", "view", "edit_orders", "Emailed lab results"},
    {"customer_email_coas", "view", "edit_orders", "Emailed lab results"},
    {"vendors", "view view_money", "edit_inventory view_money", "Added a vendor"},
    {"expenses", "view_money", "edit_inventory view_money", "Recorded an expense"},
    {"receipt_edit", "edit_inventory view_money", "edit_inventory view_money", "Edited a receipt"},
    {"sku_new", "edit_catalog", "edit_catalog", "Added a product"},
    {"sku_edit", "edit_catalog", "edit_catalog", "Edited a product"},
    {"price_lists_page", "view view_sales", "edit_catalog", "Created a price list"},
    {"price_list_detail", "view view_sales", "edit_catalog", "Edited a price list"},
    {"code_form", "edit_catalog view_money", "edit_catalog view_money", "Saved a promo code"},
    {"affiliate_new", "edit_catalog view_money", "edit_catalog view_money", "Added an affiliate"},
    {"state_tax_edit", "view", "edit_catalog", "Edited sales-tax thresholds"},
    {"order_email", "view view_sales", "edit_orders", "Emailed an invoice"},
    {"customer_email_statement", "view view_sales", "edit_orders", "Emailed a statement"},
};

// Endpoints that allowed() passes before it looks at the user or the method, so a name added here
// is open to everyone, for writes as well as reads. None of them has a row in RULE_ROWS, and
// missing_caps therefore has nothing to report for them.
const char* const PUBLIC_ROWS[] = {"share_login", "login_code", "share_logout", "desktop_show",   "robots_txt",
                                   "favicon",     "static",     "coa_public",   "coa_public_file"};

// The whole reach of the sales role. This is a second gate and not a grant: an endpoint listed
// here still has to pass its own rule, so a new page for sales people needs a row in RULE_ROWS and
// an entry here. It also closes pages with an empty need: agreement_page asks nothing of a reader,
// yet a sales sign-in is turned away because the name is not in this list.
const char* const SALES_ROWS[] = {
    "my_home",         "my_stock",     "my_customers",      "my_customer_add",      "my_orders",
    "my_order_new",    "my_order",     "my_order_line_add", "my_order_line_remove", "my_order_payment",
    "my_order_ship",   "my_own_sales", "my_own_new",        "my_own_sale",          "my_own_add",
    "my_own_remove",   "my_own_ship",  "my_own_cancel",     "my_own_paid",          "my_shipments",
    "my_shipment_new", "help_page",    "account_password",  "account_two_step",     "about_page",
    "about_licenses"};

// Compares exactly, so the method must come in upper case; anything else, "get" in lower case
// included, counts as a write and is held to the POST need.
bool is_read(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

// Gives nullptr both for no endpoint and for one without a row; callers that treat the two
// differently have to test the endpoint first, as allowed() does. The pointer leads into the
// static map of RULES(), which is not changed once built, so it stays good for the life of the
// program.
const Rule* find_rule(const std::optional<std::string>& endpoint) {
  if (!endpoint) return nullptr;
  const auto& rules = RULES();
  auto it = rules.find(*endpoint);
  return it == rules.end() ? nullptr : &it->second;
}

}  // namespace

// The place of a key in CAPS is also its bit number in a CapSet, so the order of CAPS decides what
// every set means. The bits are 32 wide, which leaves room for 32 capabilities. An unknown key
// gives -1, and callers must test for that before they index or shift.
int cap_index(std::string_view key) {
  for (size_t i = 0; i < CAPS.size(); ++i)
    if (key == CAPS[i].key) return static_cast<int>(i);
  return -1;
}

// An unknown key gives an empty text, so the test has to come before CAPS is indexed with -1.
std::string cap_description(std::string_view key) {
  int i = cap_index(key);
  return i < 0 ? std::string() : CAPS[i].description;
}

// Turns keys parted by spaces into a set. An empty text gives the empty set, and a repeated key
// changes nothing because the bits are or-ed together.
CapSet CapSet::parse(std::string_view keys) {
  uint32_t bits = 0;
  for (const auto& k : text::split(keys)) {
    int i = cap_index(k);
    // Throwing brings a misspelt key in the role or rule tables to light when the table is first
    // built. Skipping it would leave a rule that asks for less than its row says.
    if (i < 0) throw kr::Error("unknown capability: " + k);
    // Keys at places 0 and 3 of CAPS give 1 | 8 = 9.
    bits |= 1u << i;
  }
  return CapSet(bits);
}

bool CapSet::contains(std::string_view key) const {
  int i = cap_index(key);
  // The sign test must come first, since shifting by -1 is undefined. The shift binds tighter than
  // the &, so this reads (bits_ >> i) & 1: with bits 9 (binary 1001), place 3 gives 1 and place 1
  // gives 0. An unknown key is simply not contained.
  return i >= 0 && (bits_ >> i & 1u);
}

// Returns a new set and leaves this one as it is, so the result has to be used, as caps_for does.
// Unlike parse, an unknown key is passed over silently: a slip in the spelling grants nothing and
// raises no error.
CapSet CapSet::with(std::string_view key) const {
  int i = cap_index(key);
  return i < 0 ? *this : CapSet(bits_ | 1u << i);
}

// The counterpart of with: bits 9 without place 3 is 1001 & ~1000 = 0001. Here a misspelt key
// means that the capability stays in the set, with no error, so take care with the spelling in the
// manager's line of ROLE_CAPS.
CapSet CapSet::without(std::string_view key) const {
  int i = cap_index(key);
  return i < 0 ? *this : CapSet(bits_ & ~(1u << i));
}

// The number of capabilities is the number of set bits: 9 (binary 1001) counts as 2.
size_t CapSet::size() const { return static_cast<size_t>(std::popcount(bits_)); }

// Walks CAPS and not the bits, so the keys come out in the table's order, whatever order they were
// added in.
std::vector<std::string> CapSet::keys() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < CAPS.size(); ++i)
    if (bits_ >> i & 1u) out.emplace_back(CAPS[i].key);
  return out;
}

// Sorts its own copy by the alphabet, which makes the result independent of the order of CAPS.
// missing_caps hands out its answer in this form.
std::vector<std::string> CapSet::sorted_keys() const {
  auto out = keys();
  std::sort(out.begin(), out.end());
  return out;
}

// Tells whether the can_see_money switch means anything for a role. create_user asks it before
// storing the switch and caps_for before honouring it, so a switch left on from an earlier role
// gives nothing under a role that doesn't allow it.
bool money_optional(std::string_view role) {
  return std::find(MONEY_OPTIONAL.begin(), MONEY_OPTIONAL.end(), role) != MONEY_OPTIONAL.end();
}

// Built from ROLES on the first call; the language makes that first building happen once even when
// several threads arrive together. If a key stood twice in ROLES, emplace would keep the first
// name.
const std::map<std::string, std::string>& ROLE_NAMES() {
  static const std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> m;
    for (const auto& r : ROLES) m.emplace(r.key, r.name);
    return m;
  }();
  return names;
}

// What each role may do before the money switch and the remove_users flag are applied. Its keys
// are also the list of valid roles for is_role, so a role missing here can't be given to an
// account.
const std::map<std::string, CapSet>& ROLE_CAPS() {
  // Owner and manager start from ALL, so whatever is added to ALL reaches both unless it is taken
  // off the manager here. The other roles name their capabilities one by one and gain nothing by
  // themselves. The sales role has sales_self alone, without view, so the general pages are closed
  // to it by their rules too.
  static const std::map<std::string, CapSet> caps = {
      {"owner", ALL},
      {"manager", ALL.without("admin").without("remove_users").without("sales_self")},
      {"order_entry", CapSet::parse("view view_sales edit_orders ship")},
      {"shipping", CapSet::parse("view ship receive")},
      {"read_only", CapSet::parse("view view_sales")},
      {"sales", CapSet::parse("sales_self")},
  };
  return caps;
}

// Goes by ROLE_CAPS and not by ROLE_NAMES, so a role counts as valid when it has capabilities
// defined. The comparison is exact: an empty text or another letter case is refused.
bool is_role(std::string_view role) { return ROLE_CAPS().count(std::string(role)) > 0; }

// Works out the capabilities in two steps: the role's fixed set, then what the money switch adds.
// The per-account removal of remove_users is not done here but in the User constructor.
CapSet caps_for(std::string_view role, bool can_see_money) {
  const auto& table = ROLE_CAPS();
  auto it = table.find(std::string(role));
  // An unknown role gets the empty set instead of an error, so an account with a damaged role can
  // still be loaded but meets no rule that asks for a capability.
  CapSet caps = it == table.end() ? CapSet() : it->second;
  if (can_see_money && money_optional(role)) {
    caps = caps.with("view_money");
    // The export pages mostly ask for "export view_money", and read_only has no export of its own,
    // so the switch has to bring both. It also opens pages that ask for export with view_sales,
    // such as sales_tax_csv. A role like shipping would gain view_money alone from the switch.
    if (role == "read_only") caps = caps.with("export");
  }
  return caps;
}

// caps is worked out from the member role, because the parameter role_ has been moved from by
// then. Members are initialised in the order the class declares them, so role has to be declared
// before caps. The capabilities are fixed at this point: changing role or can_see_money on a
// finished User does not update them.
User::User(std::optional<int64_t> id_, std::optional<std::string> username_, std::string name_, std::string role_,
           bool can_see_money_, bool implicit_, bool can_remove_users, Value sales_person_id_)
    : id(id_),
      username(std::move(username_)),
      name(std::move(name_)),
      role(std::move(role_)),
      sales_person_id(std::move(sales_person_id_)),
      can_see_money(can_see_money_),
      implicit(implicit_),
      caps(caps_for(role, can_see_money_)) {
  // The flag can just take away. True leaves the set as the role gave it, so a manager, whose role
  // lacks remove_users, does not gain it from a true flag. An owner with false no longer meets the
  // "admin remove_users" need of user_delete.
  if (!can_remove_users) caps = caps.without("remove_users");
}

// A role without a name is shown by its key, so the caller gets something readable even for a role
// that ROLES does not list.
std::string User::role_name() const {
  const auto& names = ROLE_NAMES();
  auto it = names.find(role);
  return it == names.end() ? role : it->second;
}

const User& NO_SIGN_IN() {
  static const User owner(std::nullopt, std::nullopt, "Owner", "owner", true, true);
  return owner;
}

// Keeps nullptr and the empty text apart: nullptr leaves the field unset, which allowed() refuses,
// while "" stores an empty set, which any signed-in person meets. Mixing them up in a row would
// turn a closed method into an open one. A misspelt key throws out of CapSet::parse.
Rule _r(const char* get, const char* post, const char* label) {
  Rule r;
  if (get) r.GET = CapSet::parse(get);
  if (post) r.POST = CapSet::parse(post);
  if (label) r.label = label;
  return r;
}

// The lookup form of RULE_ROWS, made on the first call and then shared. If a row holds an unknown
// key the exception leaves through this function and the map stays unbuilt, so the next call tries
// again and fails the same way. A mistake in one row therefore stops every check that needs the
// table.
const std::unordered_map<std::string, Rule>& RULES() {
  static const std::unordered_map<std::string, Rule> rules = [] {
    std::unordered_map<std::string, Rule> m;
    for (const auto& row : RULE_ROWS) {
      Rule r = _r(row.get, row.post, row.label);
      // Done while the table is built, so the wording is settled once for the process. Of the rows
      // above, settings_connect is the one that asks for it. The label test is needed because a
      // row may come without one.
      if (row.pc_words && r.label) r.label = paths::pc_words(*r.label);
      // emplace does not replace: if an endpoint stood twice in RULE_ROWS the first row would
      // count and the later one be dropped without a word. To change a rule, edit its row instead
      // of adding another.
      m.emplace(row.endpoint, std::move(r));
    }
    return m;
  }();
  return rules;
}

// PUBLIC_ROWS as a set, built once, since allowed() looks here on every check that has an
// endpoint.
const std::unordered_set<std::string>& PUBLIC() {
  static const std::unordered_set<std::string> s(std::begin(PUBLIC_ROWS), std::end(PUBLIC_ROWS));
  return s;
}

// SALES_ROWS as a set, built once; allowed() consults it for users of the sales role.
const std::unordered_set<std::string>& SALES_ENDPOINTS() {
  static const std::unordered_set<std::string> s(std::begin(SALES_ROWS), std::end(SALES_ROWS));
  return s;
}

// Decides from the outside in: no endpoint, public endpoint, the sales list, full access, and last
// the rule table. The order carries meaning, since each step settles cases that the later ones
// would answer differently. For example, a public endpoint has no rule and would be refused at the
// end.
bool allowed(const User& user, const std::optional<std::string>& endpoint, std::string_view method) {
  // Without an endpoint there is no rule to look up, and find_rule would give nullptr, which
  // further down means refused. So this case has to be answered first.
  if (!endpoint) return true;
  if (PUBLIC().count(*endpoint)) return true;
  // Must come before the rules: some endpoints have an empty need, which a sales sign-in would
  // otherwise meet. Being on the list does not end the check; the rule below still has to be
  // satisfied.
  if (user.role == "sales" && !user.is_full() && !SALES_ENDPOINTS().count(*endpoint)) return false;
  // Full access skips the table, so such a user also passes where a row has nullptr for the method
  // and where an endpoint has no row.
  if (user.is_full()) return true;
  const Rule* rule = find_rule(endpoint);
  // An endpoint nobody wrote a rule for is refused. A new page therefore stays shut to everyone
  // without full access until it has a row in RULE_ROWS.
  if (!rule) return false;
  const auto& need = is_read(method) ? rule->GET : rule->POST;
  // An unset need refuses, an empty one lets through, and otherwise the user must hold every
  // capability in it. Take qc and a read_only user: a GET needs view, which the role has, so it
  // passes; a POST needs edit_inventory, which it lacks, so it is refused.
  return need && user.caps.contains_all(*need);
}

// Names what a user would need in addition, to explain a refusal. It is no substitute for
// allowed(): an empty answer also comes back for an endpoint without a rule, for a method the rule
// refuses outright and for a sales user stopped by the sales list.
std::vector<std::string> missing_caps(const User& user, const std::optional<std::string>& endpoint,
                                      std::string_view method) {
  const Rule* rule = find_rule(endpoint);
  if (!rule) return {};
  const auto& need = is_read(method) ? rule->GET : rule->POST;
  // With nullptr in the row no capability would open the method through the table, so there is
  // none to name.
  if (!need) return {};
  // Keeps the bits that are needed but not held: need 110 and held 010 leave 100. For an
  // order_entry user without the money switch, export_page gives export and view_money.
  return CapSet(need->bits() & ~user.caps.bits()).sorted_keys();
}

// How an endpoint reads in the activity log. It gives some text for any named endpoint, so a row
// without a label, or an endpoint without a row, still leaves a readable entry.
std::string label(const std::optional<std::string>& endpoint) {
  const Rule* rule = find_rule(endpoint);
  if (rule && rule->label && !rule->label->empty()) return *rule->label;
  // updates_seen has no label, so it becomes "updates seen" here and gets its capital below. With
  // no endpoint the text stays empty.
  std::string s = endpoint ? text::replace(*endpoint, "_", " ") : std::string();
  return text::capitalize(s);
}

}  // namespace kr::access
