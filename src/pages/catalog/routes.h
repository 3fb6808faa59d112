// kr::pages::catalog: the Catalog and pricing pages. The Catalog list and
// its column picker, the retail price change, the product form, page and
// edit, price lists, promo codes with their deletion, affiliates and their
// commission payouts; 18 endpoints on 19 address rules.
//
// A SKU or code in an address takes the rest of the path ("/" included);
// the fixed addresses /catalog/new and /catalog/price-lists always reach
// their own pages. /codes/new and /codes/<code>/edit share the endpoint
// code_form: url_for("code_form") builds /codes/new, with a code its edit
// address.
//
// After a commit that can move what a store charges (a retail price, a
// product created or saved) the WooCommerce and then the EZFormz price
// pushes are started in the background (page_context/pushes.h).
#pragma once

#include <optional>
#include <string>

#include "core/value.h"
#include "web/app.h"

namespace kr::pages::catalog {

// Registers the 19 address rules in their fixed order.
void register_routes(web::App& app);

web::Response catalog(web::Request& req);
web::Response catalog_columns(web::Request& req);
web::Response catalog_price(web::Request& req, const std::string& sku);
web::Response sku_new(web::Request& req);
web::Response sku_detail(web::Request& req, const std::string& sku);
web::Response sku_edit(web::Request& req, const std::string& sku);
web::Response price_lists_page(web::Request& req);
web::Response price_list_detail(web::Request& req, int64_t list_id);
web::Response price_list_delete(web::Request& req, int64_t list_id);
web::Response promo_codes_page(web::Request& req);
web::Response code_form(web::Request& req, const std::optional<std::string>& code);
web::Response code_delete(web::Request& req, const std::string& code);
web::Response affiliate_new(web::Request& req);
web::Response affiliate_detail(web::Request& req, const std::string& affiliate_id);
web::Response affiliate_save(web::Request& req, const std::string& affiliate_id);
web::Response affiliate_delete(web::Request& req, const std::string& affiliate_id);
web::Response payout_add(web::Request& req, const std::string& affiliate_id);
web::Response payout_delete(web::Request& req, int64_t pid);

// Where a code's discount, switch, last day and use limit are set when not
// here: "your WooCommerce store (it's on EZFormz too, which leaves it
// alone)", "your WooCommerce store" or "EZFormz"; none for a code kept
// here, and for no row.
std::optional<std::string> _code_follows(db::Connection& conn, const Value& code_row);

// The Catalog list's order, exactly: testing services last, then compound
// (else name) without letter case, strength and SKU.
inline constexpr const char* CATALOG_ORDER =
    " ORDER BY product_type = 'Testing service', COALESCE(peptide_compound, product_name) COLLATE NOCASE, "
    "strength_mg_per_vial, sku";

}  // namespace kr::pages::catalog
