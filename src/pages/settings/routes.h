// kr::pages::routes_settings: the Settings area, as far as it is built: the
// two per-person preference forms every list page posts to (the list view
// and the phone cards' fields), the tabbed Settings page with its Company
// save, the count word and the theme, the uploaded logo as pages show it,
// the Backups page with its actions, erasing all data, and the end-user
// agreement gate. The rest of Settings answers 501 from the application's
// table.
#pragma once

#include <string>

#include "db/connection.h"
#include "updates/updates.h"
#include "web/app.h"

namespace kr::pages::routes_settings {

// Registers the Settings pages built so far.
void register_routes(web::App& app);

// POST /prefs/list-view: the form's `list_view` ("detailed" or "compact",
// anything else 400) becomes the person's view of every list; flashes
// "Lists now use the {} view." and goes to the local `next`, else the
// order list.
web::Response list_view_pref(web::Request& req);

// POST /prefs/card-fields: for the form's `list` (a list with phone cards,
// anything else 400), `action` "reset" forgets the person's choice;
// otherwise the ticked `field` values the person may see are kept, in the
// cards' own order. No message; goes to the local `next`, else the
// dashboard.
web::Response card_fields_pref(web::Request& req);

// GET /settings: the tabbed Settings page on the query's `tab` (the
// overview with its status lines when it names no tab of this copy). POST
// /settings saves the Company tab: every field trimmed, a blank one
// removed, the initials in capitals cut to three characters, a messaging
// handle dropped when the form showed its tick box unticked, ruo_version
// only when posted; "Settings saved." and back to the Company tab.
web::Response settings_page(web::Request& req);

// POST /settings/count-word: `count_word` exactly "vial" or "unit" is
// stored and the rest of the request speaks it; anything else is refused
// with "Pick one of the options shown.". Back to the Company tab.
web::Response settings_count_word(web::Request& req);

// POST /settings/theme: `theme` exactly a theme key is stored (the
// default's too); anything else is refused with "Pick one of the themes
// shown.". Back to the Appearance tab.
web::Response settings_theme(web::Request& req);

// POST /settings/invoices: the prefix (trimmed, at most 12 letters, digits
// or - _ / # ., empty allowed and kept empty), the next number (1 to
// 99999999) and the terms (0 to 365 days, empty is 0) as whole numbers,
// and whether invoice emails carry the PDF; names the next invoice's
// number, saying so when an order holds it already. Back to the Invoices
// tab.
web::Response settings_invoices(web::Request& req);

// POST /settings/ruo-line: the research-use line on every customer
// document on (`show_ruo` "1") or off, with its wording (trimmed, cut to
// 300 characters, kept when empty). Goes to the local `next`, else the
// Invoices tab.
web::Response settings_ruo_line(web::Request& req);

// POST /settings/profit-shipping: "product" or "include", nothing else.
// Back to the Shipping tab.
web::Response settings_profit_shipping(web::Request& req);

// POST /settings/shipping: the package weight (a number above 0, kept in
// its %g form, only when its box is posted; a bad one refuses the whole
// post) and the tracking email's subject and body, each removed when
// empty, equal to the standard text or `reset_email` was pressed. Back to
// the Shipping tab.
web::Response settings_shipping(web::Request& req);

// POST /settings/tax: `action` "save" (or none) keeps the default rate (its
// %g form, 0 up to but not 100) and whether shipping is taxed, fixing the
// old choice onto orders already under way when it changes; "add_state"
// sets a state's own rate; "remove_state" drops it. A place that isn't a
// state is refused. Back to the Tax tab.
web::Response settings_tax(web::Request& req);

// POST /settings/lot-pick: exactly a lot-pick method's key, stored for the
// default too. Back to the Orders and Lots tab.
web::Response settings_lot_pick(web::Request& req);

// POST /settings/auto-status: each automatic lot status rule on for "1",
// off for anything else; names the rules left on. Back to the Orders and
// Lots tab.
web::Response settings_auto_status(web::Request& req);

// The Payment Methods tab's rows, [method, {cost_pct, cost_flat,
// surcharge_pct}]: the usual methods, then those recorded on payments
// (trimmed), then those that only have a row, each name once without
// regard to case, "Store credit" left out; a method without a row has
// zeros.
Value _payment_method_rows(db::Connection& c);

// POST /settings/payments: the listed methods' costs (rows up to `count`,
// at most 500), each figure at least 0 and under its limit, rounded to 4
// places; a row whose figures are all 0 is removed. `new_method` adds a
// method unless it is listed already. Any refused figure saves nothing.
// Back to the Payment Methods tab.
web::Response settings_payments(web::Request& req);

// POST /settings/research-use: how customers agree (an exact mode), the
// terms' link (only when posted), the current version, and the warning
// switch (only behind `ruo_warn_shown`). Back to the Research-Use tab.
web::Response settings_ruo(web::Request& req);

// GET /branding/logo: the business's logo, or with `store` (a whole number)
// that store's own, as stored, with its stored type ("image/png" when
// none), never sniffed, cached for a day; 404 when there is none, its file
// is gone or its stored name leads outside the branding folder. `v` is not
// read: it only changes the address when the logo changes.
web::Response branding_logo(web::Request& req);

// GET /backups (backup): the snapshots, the backup password's state, the
// backup folder in effect with its newest backup and locked backups, and
// the forms of every Backups action.
web::Response backups_page(web::Request& req);

// POST /backups/save (backup): a full backup into the backup folder. Only
// the owner at this computer (or anyone's owner sign-in on a server) picks
// the folder and the on-launch choice from the form; everyone else uses the
// stored ones, and without a stored folder nothing is written. The choice
// is stored only after the backup is written.
web::Response backups_save(web::Request& req);

// POST /backups/pick-folder (backup): {"available": false} without a window,
// from another device or when the dialog fails; else {"available": true,
// "folder": the first folder chosen, or null for a cancel}.
web::Response backups_pick_folder(web::Request& req);

// GET /backups/download (backup): the full backup streamed as an attachment,
// locked when a backup password is set, with sign-ins only for the owner.
web::Response backups_download(web::Request& req);

// POST /backups/lock (admin): sets, changes or (action "off") turns off the
// backup password and its hint; the password is never stored or shown.
web::Response backups_lock(web::Request& req);

// POST /backups/unlock (backup): opens a locked backup (a listed name in
// the backup folder, else an upload) with the password and sends the plain
// zip; every refusal is flashed and nothing unlocked stays behind.
web::Response backups_unlock(web::Request& req);

// POST /backups/snapshot (backup): takes a "manual" snapshot and flashes
// its name, "Nothing to back up yet." without a database, or that it
// couldn't be saved; back to the Backups page.
web::Response backups_snapshot(web::Request& req);

// POST /backups/restore (admin): waits for the store lock (busy: a warning
// and nothing done), lets go of the request's connections, restores the
// snapshot the form's `name` names, brings the database up to date and
// flashes the outcome; always back to the Backups page.
web::Response backups_restore(web::Request& req);

// POST /backups/restore-file (admin, up to 8 GiB): stages the uploaded
// backup (`file`, with `password` when locked) and shows what it holds,
// keeping its token among the session's newest four; every refusal is
// flashed and goes back to the form (`from` "welcome": the welcome page).
web::Response backups_restore_file(web::Request& req);
// POST /backups/restore-file/confirm (admin): restores the session's staged
// backup `token` while holding the store lock, then shows what was done.
web::Response backups_restore_file_confirm(web::Request& req);
// POST /backups/restore-file/cancel (admin): discards the session's staged
// backup `token`; always "Nothing was restored.".
web::Response backups_restore_file_cancel(web::Request& req);
// With sign-in off, how many active people have a password (they could
// sign in but needn't); 0 while sign-in is on.
int64_t _people_signing_in_off(const web::App& app, db::Connection& c);

// POST /settings/erase (admin): `confirm` must read ERASE (case and blanks
// around it aside); then, holding the store lock, erases every record
// (`keep_settings`, `permanent` ticked when present and not empty). Lands
// on the start page after an erase, complete or not, else on the Erase tab.
web::Response settings_erase(web::Request& req);

// GET and POST /setup (not found unless the workbook tools are on): GET
// shows what a re-import would delete; POST imports the uploaded workbook
// (`workbook`), after a "before workbook import" snapshot when the business
// holds a lot or an order, and goes to the reconciliation; a refusal or a
// failure comes back here with its message, the database as it was unless
// the import got past its commit, when the message names that snapshot.
// The saved upload is removed in every case.
web::Response setup(web::Request& req);
// ---- updates (admin; every one but updates_seen answers 404 while updates
// are off) ----

// POST /settings/updates/check: checks the feed now; "Version {} is
// available." with its stamp, "This is the latest version.", or the
// check's own refusal. Back to the Updates box.
web::Response updates_check(web::Request& req);
// POST /settings/updates/auto: the daily check on for `auto` exactly "1",
// off for anything else.
web::Response updates_auto(web::Request& req);
// POST /settings/updates/install: downloads the update on offer, checks it
// and installs it through _install.
web::Response updates_install(web::Request& req);
// POST /settings/updates/file: installs an uploaded update file (`file`),
// reading at most one byte more than the largest package.
web::Response updates_file(web::Request& req);
// POST /settings/updates/back: at this computer, in the built program with
// a quit hook, exchanges the program with the kept previous version,
// starts it and closes this copy a second after the restart page.
web::Response updates_back(web::Request& req);
// POST /settings/updates/seen: forgets the what's-new note; back to the
// page it was closed from when that is this application's, else home.
web::Response updates_seen(web::Request& req);

// The install flow of both install pages for a checked package: may this
// copy install, at this computer, a newer version; a snapshot first; the
// note recorded, the swap and the restart (each undone when a later step
// fails), then the restart page and the quit a second later. Every refusal
// is flashed and goes back to the Updates box.
web::Response _install(web::Request& req, db::Connection& c, const updates::Json& man, const std::string& exe);

// The what's-new note for the page being drawn: the record for a person
// with `admin` when it belongs to the running version, else none (outside a
// request and on any error too). The template global `update_whats_new`.
Value _whats_new_for_page();

}  // namespace kr::pages::routes_settings
