// The end-user agreement gate and the Settings area's fixed choices.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "access/access.h"
#include "web/app.h"

namespace kr::pages::routes_settings {

// The endpoints a signed-in person reaches while the current agreement
// waits to be accepted: the about pages, the agreement itself, quitting,
// the Backups page with its save, folder choice, snapshot and download, the
// Export page and its downloads, help, the logo file and signing out.
inline constexpr std::array<std::string_view, 20> AGREEMENT_OPEN{
    "about_licenses",       "about_page",           "agreement_page",      "app_quit",
    "backups_download",     "backups_page",         "backups_pick_folder", "backups_save",
    "backups_snapshot",     "branding_logo",        "export_coa_zip",      "export_csv_one",
    "export_csv_zip",       "export_editable_xlsx", "export_page",         "export_receipts_zip",
    "export_template_xlsx", "export_xlsx",          "help_page",           "share_logout"};

// The feature switches as the first-start question shows them, in order.
inline constexpr std::array<std::pair<std::string_view, bool>, 4> FEATURES_FIRST{
    {{"wholesale", false}, {"codes", false}, {"research", true}, {"reports", true}}};

// Whether `user` has accepted the current agreement. No agreement text
// asks for acceptance yet, so everyone has; tests may put their own answer
// in place (an empty function restores this one).
bool agreement_accepted(const access::User& user);
void set_agreement_check(std::function<bool(const access::User&)> check);

// The before-request hook "_agreement_gate": lets the request through when
// nobody is signed in on it, its endpoint is in AGREEMENT_OPEN or the
// person has accepted the agreement; otherwise sends it to the agreement
// page.
std::optional<web::Response> _agreement_gate(web::Request& req);

}  // namespace kr::pages::routes_settings
