// kestrum-dev coa_share: certificate sharing on a data folder.
//
//   coa_share clean-base TEXT              the address to store (JSON), or the refusal
//   coa_share token DATA ORDER [--no-make] the order's page key, or null
//   coa_share order-for-token DATA KEY     the order's id, or null
//   coa_share groups DATA (--order ID | --customer ID)
//   coa_share page-url DATA ORDER [--no-make]
//   coa_share email-text DATA (--order ID | --customer ID) [--link URL] [--company NAME]
//                                          {"subject", "body"}
//   coa_share attachments DATA (--order ID | --customer ID)
//                                          {"attached": [names], "too_big", "unreadable", "room"}
//
// DATA is a data folder (or a database file, for the verbs that read no
// files). A refusal prints its exact text and exits 1.
#include "coa_share/coa_share.h"

#include <filesystem>
#include <iostream>

#include "core/json.h"
#include "custom_coa/for_customer.h"
#include "custom_coa/for_order.h"
#include "db/db.h"
#include "dev.h"
#include "files/files.h"
#include "fixtures.h"

namespace coa_share_verbs {

namespace {

namespace cs = kr::coa_share;
namespace fs = std::filesystem;
using kr::Value;

void print(const Value& v) { std::cout << kr::json::dumps(v) << "\n"; }

Value text_or_null(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

kr::List groups_for(kr::db::Connection& c, const std::vector<std::string>& a) {
  if (auto o = kr::dev::option(a, "--order")) return cs::order_groups(c, Value(*o));
  if (auto k = kr::dev::option(a, "--customer")) {
    kr::List with_files;
    for (auto& g : cs::customer_groups(c, Value(*k)))
      if (!g.get("files").as_list().empty()) with_files.push_back(std::move(g));
    return with_files;
  }
  throw kr::Error("name --order ID or --customer ID");
}

int run(const std::vector<std::string>& a) {
  const std::string& verb = a[0];
  try {
    if (verb == "clean-base" && a.size() == 2) {
      print(text_or_null(cs::clean_base(a[1])));
      return 0;
    }
  } catch (const cs::ShareError& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
  if (a.size() < 2) return 2;
  std::optional<kr::files::UseRoots> roots;
  if (fs::is_directory(a[1])) roots.emplace(kr::files::Roots::in_data_folder(fs::absolute(a[1])));
  auto conn = kr::db::connect(kr::dev::db_file(a[1]));
  kr::db::Connection& c = *conn;
  const bool make = !kr::dev::flag(a, "--no-make");
  if (verb == "token" && a.size() >= 3) {
    print(text_or_null(cs::token(c, a[2], make)));
  } else if (verb == "order-for-token" && a.size() == 3) {
    const auto row = cs::order_for_token(c, a[2]);
    print(row ? row->get("order_id") : Value());
  } else if (verb == "groups") {
    print(Value(groups_for(c, a)));
  } else if (verb == "page-url" && a.size() >= 3) {
    print(text_or_null(cs::page_url(c, a[2], make)));
  } else if (verb == "email-text") {
    const kr::List groups = groups_for(c, a);
    std::optional<std::string> name;
    kr::List custom;
    if (auto o = kr::dev::option(a, "--order")) {
      custom = kr::custom_coa::for_order(c, Value(*o));
      const Value n = c.execute(
                           "SELECT c.name FROM orders o LEFT JOIN customers c ON c.customer_id = o.customer_id "
                           "WHERE o.order_id = ?",
                           {Value(*o)})
                          .scalar();
      if (n.truthy()) name = n.str();
    } else {
      const Value id(*kr::dev::option(a, "--customer"));
      custom = kr::custom_coa::for_customer(c, id);
      const Value n = c.execute("SELECT name FROM customers WHERE customer_id = ?", {id}).scalar();
      if (n.truthy()) name = n.str();
    }
    auto [subject, body] =
        cs::email_text(c, groups, name, kr::dev::option(a, "--link"), custom, kr::dev::option(a, "--company"));
    print(Value(kr::Map{{"subject", Value(subject)}, {"body", Value(body)}}));
  } else if (verb == "attachments") {
    const cs::Attachments got = cs::attachments(groups_for(c, a));
    kr::List names, too_big, unreadable;
    for (const auto& p : got.parts) names.emplace_back(p.name);
    for (const auto& n : got.too_big) too_big.emplace_back(n);
    for (const auto& n : got.unreadable) unreadable.emplace_back(n);
    print(Value(kr::Map{{"attached", Value(std::move(names))},
                        {"too_big", Value(std::move(too_big))},
                        {"unreadable", Value(std::move(unreadable))},
                        {"room", Value(got.room)}}));
  } else {
    return 2;
  }
  return 0;
}

int coa_share_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("coa_share",
               "clean-base TEXT\ntoken DATA ORDER [--no-make]\norder-for-token DATA KEY\n"
               "groups DATA (--order ID | --customer ID)\npage-url DATA ORDER [--no-make]\n"
               "email-text DATA (--order ID | --customer ID) [--link URL] [--company NAME]\n"
               "attachments DATA (--order ID | --customer ID)",
               coa_share_cmd, "clean-base", "token", "order-for-token", "groups", "page-url", "email-text",
               "attachments");

}  // namespace

}  // namespace coa_share_verbs
