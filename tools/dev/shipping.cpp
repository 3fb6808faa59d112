// kestrum-dev shipping: the shipping rules from the command line, so the
// queue can be checked before its page exists.
//
//   shipping carrier CARRIER NUMBER      the clean number, the guessed and named carrier, the tracking page
//   shipping ready DB ORDER              the order's readiness reason with its advice, or "ready"
//   shipping queue DB [--address-waiting ID,ID...]   the ship queue: order, box, attention labels, waiting days
//
// DB is a database file or a data folder (its kestrum.db). The ids after
// --address-waiting count as customers whose store sent differing ship-to
// details.
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "core/error.h"
#include "core/text.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "shipping/carriers.h"
#include "shipping/queue.h"
#include "shipping/ready.h"
#include "site/tables.h"
#include "stores/stores.h"
#include "wording/wording.h"

namespace shipping_verbs {

namespace {

using kr::Value;

std::string or_dash(const std::optional<std::string>& v) { return v ? *v : "-"; }

std::unique_ptr<kr::db::Connection> open_db(const std::string& where) {
  std::filesystem::path p(where);
  if (std::filesystem::is_directory(p)) p /= "kestrum.db";
  if (!std::filesystem::exists(p)) throw kr::Error("no database at " + p.string());
  return kr::db::connect(p);
}

int run(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  const std::string& cmd = a[0];
  if (cmd == "carrier") {
    if (a.size() != 3) return 2;
    const Value carrier(a[1]), number(a[2]);
    std::cout << "clean\t" << kr::shipping::clean_tracking(number) << "\nguess\t"
              << or_dash(kr::shipping::guess_carrier(number)) << "\nname\t"
              << or_dash(kr::shipping::carrier_name(carrier)) << "\nurl\t"
              << or_dash(kr::shipping::tracking_url(carrier, number)) << "\n";
    return 0;
  }
  if (a.size() < 2) return 2;
  auto conn = open_db(a[1]);
  kr::wording::RequestScope words([&conn]() -> kr::db::Connection& { return *conn; });
  if (cmd == "ready") {
    if (a.size() != 3) return 2;
    auto row = conn->execute("SELECT order_id, status FROM orders WHERE order_id = ?", {Value(a[2])}).fetchone();
    if (!row) throw kr::Error("no order " + a[2]);
    auto reason = kr::shipping::_not_ready(*conn, row->to_value());
    std::cout << (reason ? kr::shipping::ready_advice(*reason) : std::string("ready")) << "\n";
    return 0;
  }
  if (cmd == "queue") {
    if (auto ids = kr::dev::option(a, "--address-waiting")) {
      std::set<std::string> named;
      std::stringstream in(*ids);
      for (std::string id; std::getline(in, id, ',');)
        if (!id.empty()) named.insert(id);
      kr::stores::name_address_waiting_for_tests(named);
    }
    for (const auto& e : kr::shipping::_ship_queue(*conn)) {
      std::vector<std::string> labels;
      for (const auto& code : e.attention) labels.push_back(*kr::site::lookup(kr::site::ATTENTION_LABEL(), code));
      std::cout << e.o["order_id"].str() << "\t" << e.box << "\t" << kr::text::join(labels, "; ") << "\t"
                << (e.waiting ? std::to_string(*e.waiting) : std::string("-")) << "\n";
    }
    return 0;
  }
  return 2;
}

int shipping_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("shipping", "carrier CARRIER NUMBER\nready DB ORDER\nqueue DB [--address-waiting ID,ID...]",
               shipping_cmd, "carrier", "ready", "queue");

}  // namespace

}  // namespace shipping_verbs
