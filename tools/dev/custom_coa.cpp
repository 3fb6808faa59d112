// kestrum-dev custom_coa: the custom COA records, their states and the
// matching of a file to the lines waiting for one, on a data folder. Each
// prints what it gives as JSON (records in their field order), or the
// exact message with status 1. Verbs that write commit.
//
//   custom_coa resolve DATA_DIR [--line ID] [--order ID] [--customer ID]
//   custom_coa add DATA_DIR FILE [--line ID] [--order ID] [--customer ID]
//                  [--who NAME] [--notes TEXT] [--name FILENAME]
//   custom_coa relink DATA_DIR FID [--line ID] [--order ID] [--customer ID]
//   custom_coa delete DATA_DIR FID       the stored name removed, or null
//   custom_coa records DATA_DIR [all|not-sent|sent|not-linked]
//   custom_coa for-order DATA_DIR ORDER | for-customer DATA_DIR CUSTOMER
//   custom_coa status DATA_DIR ORDER     line id -> state
//   custom_coa waiting DATA_DIR [--days N] [--today YYYY-MM-DD]
//   custom_coa handled DATA_DIR
//   custom_coa set-handled DATA_DIR on|off LINE... [--who NAME]
//   custom_coa set-sent DATA_DIR FID on|off [--who NAME]
//   custom_coa mark-sent DATA_DIR FID... --to ADDRESS [--to ADDRESS...]
//   custom_coa attachments DATA_DIR FID...  [filename, mime, bytes] each
//   custom_coa suggest DATA_DIR FILENAME [--path HELD] [--limit N]
#include "custom_coa/custom_coa.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "coa_share/coa_share.h"
#include "coa_share/custom.h"
#include "core/json.h"
#include "core/num.h"
#include "custom_coa/for_customer.h"
#include "custom_coa/for_order.h"
#include "custom_coa/records.h"
#include "custom_coa/sent.h"
#include "custom_coa/states.h"
#include "db/db.h"
#include "dev.h"
#include "files/files.h"
#include "fixtures.h"
#include "paths/paths.h"

namespace custom_coa_verbs {

namespace {

using kr::List;
using kr::Map;
using kr::Value;

Value opt(const std::vector<std::string>& a, const std::string& name) {
  auto v = kr::dev::option(a, name);
  return v ? Value(*v) : Value();
}

int64_t whole(const std::string& s) {
  auto n = kr::num::parse_int(s);
  if (!n) throw kr::Error("Not a whole number: " + s);
  return *n;
}

// The arguments after `from` up to the first option.
std::vector<std::string> plain_args(const std::vector<std::string>& a, size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < a.size(); ++i) {
    if (a[i].rfind("--", 0) == 0) break;
    out.push_back(a[i]);
  }
  return out;
}

void print(const Value& v) { std::cout << kr::json::dumps(v) << "\n"; }

List rows_value(const std::vector<kr::db::Row>& rows) {
  List out;
  for (const auto& r : rows) out.push_back(r.to_value());
  return out;
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string verb = a[0];
  ::setenv("KR_DATA_DIR", a[1].c_str(), 1);
  kr::paths::load();
  auto pin = kr::dev::pin_today(a);
  auto conn = kr::db::connect();
  auto& c = *conn;
  const Value line = opt(a, "--line"), order = opt(a, "--order"), customer = opt(a, "--customer");
  try {
    if (verb == "resolve") {
      const auto link = kr::custom_coa::resolve(c, line, order, customer);
      print(Value(List{link.line_id, link.order_id, link.customer_id}));
    } else if (verb == "add" && a.size() >= 3) {
      const std::string name = kr::dev::option(a, "--name").value_or(std::filesystem::path(a[2]).filename().string());
      auto who = kr::dev::option(a, "--who");
      const int64_t id = kr::coa_share::add_custom_coa(c, kr::files::on_disk(a[2], name), line, order, customer, who,
                                                       kr::dev::option(a, "--notes"));
      c.commit();
      print(Value(id));
    } else if (verb == "relink" && a.size() >= 3) {
      kr::custom_coa::relink(c, whole(a[2]), line, order, customer);
      c.commit();
      print(Value(kr::custom_coa::get(c, whole(a[2])) ? Value(*kr::custom_coa::get(c, whole(a[2]))) : Value()));
    } else if (verb == "delete" && a.size() == 3) {
      const auto gone = kr::custom_coa::remove(c, whole(a[2]));
      c.commit();
      if (gone) kr::coa_share::drop_custom_file(*gone);
      print(gone ? Value(*gone) : Value());
    } else if (verb == "records") {
      const std::string which = a.size() >= 3 ? a[2] : "all";
      using W = kr::custom_coa::Where;
      const W w = which == "not-sent"     ? W::not_sent
                  : which == "sent"       ? W::sent
                  : which == "not-linked" ? W::not_linked
                                          : W::all;
      print(Value(kr::custom_coa::files_where(c, w)));
    } else if (verb == "for-order" && a.size() == 3) {
      print(Value(kr::custom_coa::for_order(c, Value(a[2]))));
    } else if (verb == "for-customer" && a.size() == 3) {
      print(Value(kr::custom_coa::for_customer(c, Value(a[2]))));
    } else if (verb == "status" && a.size() == 3) {
      print(Value(kr::custom_coa::line_status(c, Value(a[2]))));
    } else if (verb == "waiting") {
      auto days = kr::dev::option(a, "--days");
      print(Value(rows_value(
          kr::custom_coa::waiting_lines(c, days ? std::optional<int>(static_cast<int>(whole(*days))) : std::nullopt))));
    } else if (verb == "handled") {
      print(Value(rows_value(kr::custom_coa::handled_lines(c))));
    } else if (verb == "set-handled" && a.size() >= 4) {
      std::vector<int64_t> ids;
      for (const auto& s : plain_args(a, 3)) ids.push_back(whole(s));
      kr::custom_coa::set_handled(c, ids, a[2] == "on", kr::dev::option(a, "--who"));
      c.commit();
      print(Value(rows_value(kr::custom_coa::handled_lines(c))));
    } else if (verb == "set-sent" && a.size() >= 4) {
      kr::custom_coa::set_sent(c, whole(a[2]), a[3] == "on", kr::dev::option(a, "--who"));
      c.commit();
      print(Value(*kr::custom_coa::get(c, whole(a[2]))));
    } else if (verb == "mark-sent" && a.size() >= 3) {
      std::vector<int64_t> ids;
      for (const auto& s : plain_args(a, 2)) ids.push_back(whole(s));
      std::vector<std::string> to;
      for (size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == "--to") to.push_back(a[i + 1]);
      kr::custom_coa::mark_sent(c, ids, to);
      c.commit();
      List out;
      for (auto id : ids) out.push_back(Value(*kr::custom_coa::get(c, id)));
      print(Value(out));
    } else if (verb == "attachments") {
      List rows;
      for (const auto& s : plain_args(a, 2))
        if (auto r = kr::custom_coa::get(c, whole(s))) rows.push_back(Value(*r));
      List out;
      for (const auto& p : kr::coa_share::custom_attachments(rows).parts)
        out.push_back(Value(List{Value(p.name), Value(p.mime), Value(static_cast<int64_t>(p.bytes.size()))}));
      print(Value(out));
    } else if (verb == "suggest" && a.size() >= 3) {
      auto path = kr::dev::option(a, "--path");
      auto limit = kr::dev::option(a, "--limit");
      List out;
      for (const auto& h :
           kr::coa_share::suggest_custom(c, a[2], path ? std::optional<std::filesystem::path>(*path) : std::nullopt,
                                         limit ? static_cast<size_t>(whole(*limit)) : 5))
        out.push_back(Value(List{Value(static_cast<int64_t>(h.score)), h.line.to_value()}));
      print(Value(out));
    } else {
      return 2;
    }
  } catch (const kr::custom_coa::LinkError& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
  return 0;
}

int custom_coa_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("custom_coa",
               "resolve DATA_DIR [--line ID] [--order ID] [--customer ID]\n"
               "add DATA_DIR FILE [--line ID] [--order ID] [--customer ID] [--who NAME] [--notes TEXT]\n"
               "relink DATA_DIR FID [--line ID] [--order ID] [--customer ID]\n"
               "delete DATA_DIR FID\n"
               "records DATA_DIR [all|not-sent|sent|not-linked]\n"
               "for-order DATA_DIR ORDER\n"
               "for-customer DATA_DIR CUSTOMER\n"
               "status DATA_DIR ORDER\n"
               "waiting DATA_DIR [--days N] [--today YYYY-MM-DD]\n"
               "handled DATA_DIR\n"
               "set-handled DATA_DIR on|off LINE... [--who NAME]\n"
               "set-sent DATA_DIR FID on|off [--who NAME]\n"
               "mark-sent DATA_DIR FID... --to ADDRESS...\n"
               "attachments DATA_DIR FID...\n"
               "suggest DATA_DIR FILENAME [--path HELD] [--limit N]",
               custom_coa_cmd, "resolve", "add", "relink", "delete", "records", "for-order", "for-customer", "status",
               "waiting", "handled", "set-handled", "set-sent", "mark-sent", "attachments", "suggest");

}  // namespace

}  // namespace custom_coa_verbs
