// kestrum-dev site: a page as a limited role sees it, the clean-up of stale
// pending uploads, and the lists' columns.
//
//   site lock ROLE PATH < page.html          the page with the role's locks
//   site clean-pending [HOURS]               removes pending uploads older than HOURS (24)
//   site columns PAGE [detailed|compact]     a list's columns as that view offers them
//   site cards PAGE                          a list's phone card fields
//
// Columns print one row a line: key, label (in the data folder's count
// word), whether it is ticked by default, and what it needs.
#include <iostream>
#include <iterator>

#include "access/access.h"
#include "app/app.h"
#include "dev.h"
#include "paths/paths.h"
#include "site/effects.h"
#include "site/tables.h"
#include "web/app.h"

namespace site_verbs {

namespace {

int print_columns(const kr::site::Columns* cols) {
  if (!cols) {
    std::cerr << "no list of that name\n";
    return 1;
  }
  static const char* shown[] = {"no", "yes", "nomoney"};
  for (const auto& c : *cols) {
    std::cout << c.key << "\t" << c.label.str() << "\t" << shown[static_cast<int>(c.shown)] << "\t"
              << c.needs.value_or("") << "\n";
  }
  return 0;
}

int site_cmd(const std::vector<std::string>& a) {
  if (a.size() == 3 && a[0] == "lock") {
    if (!kr::access::is_role(a[1])) {
      std::cerr << "no such role: " << a[1] << "\n";
      return 2;
    }
    kr::paths::load();
    auto app = kr::app::make_app();
    kr::access::User who(std::nullopt, std::string("dev"), "Dev", a[1]);
    kr::web::Request req(*app, "GET", a[2]);
    std::string html((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::cout << (who.is_full() ? html : kr::site::lock_page(req, who, html));
    return 0;
  }
  if (!a.empty() && a[0] == "clean-pending") {
    kr::paths::load();
    double hours = a.size() > 1 ? std::stod(a[1]) : 24;
    for (const auto& name : kr::site::clean_pending(kr::paths::data_dir(), hours)) std::cout << name << "\n";
    return 0;
  }
  if (a.size() >= 2 && a[0] == "columns")
    return print_columns(kr::site::columns_for(a[1], a.size() > 2 ? a[2] : "detailed"));
  if (a.size() >= 2 && a[0] == "cards") return print_columns(kr::site::lookup(kr::site::CARD_FIELDS(), a[1]));
  return 2;
}

KR_DEV_COMMAND("site", "lock ROLE PATH < page.html\nclean-pending [HOURS]\ncolumns PAGE [detailed|compact]\ncards PAGE",
               site_cmd, "lock", "clean-pending", "columns", "cards");

}  // namespace

}  // namespace site_verbs
