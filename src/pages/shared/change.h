// kr::pages::Change, the steps every handler that changes an order takes,
// in this order, so that each handler reads as its own rules:
//
//   Change ch(req);
//   if (auto again = ch.claim()) return *again;  // the one-time code first
//   ch.lock();          // from reading the figures checked to the commit
//   if (problem) return ch.refuse(message, back);
//   ... the writes ...
//   ch.commit(target);  // the rows, and the code marked done with target
//   ch.rebuild({order_id});  // the movement log of the orders touched
//   ch.tell_woo(); ch.tell_ezformz(order_id);  // where the change concerns them
//   ch.say(message); return ch.go(target);
//
// The claim is the change's first write, so it takes the write lock (lock()
// then has nothing more to do) and is committed with the rows or not at
// all: a refusal's rollback, or a crash before the commit, gives the code
// back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "calc/stock/movements.h"
#include "db/connection.h"
#include "web/app.h"

namespace kr::pages {

class Change {
 public:
  explicit Change(web::Request& req);

  web::Request& req() { return req_; }
  db::Connection& conn() { return conn_; }

  // Claims the posted one-time code (none posted: nothing to do). A form
  // sent before is answered with its first sending's redirect.
  std::optional<web::Response> claim();
  // The database write lock, held until the commit or the rollback.
  void lock();
  // Rolls back what the change wrote, gives a claimed code back, flashes
  // `message` as "error", marks the request refused and redirects to `to`.
  web::Response refuse(const std::string& message, const std::string& to);
  // Commits the rows and, with a claimed code, records `target` for it in
  // the same commit.
  void commit(const std::string& target);
  // Makes the movement log of these orders again (commits itself).
  void rebuild(const calc::Ids& orders);
  // The store pushes: they run on the application's background worker
  // after this request and never fail it.
  void tell_woo();
  void tell_ezformz(std::string_view order_id);
  // Flashes a message (category ok, warn or error).
  void say(const std::string& message, const std::string& category = "ok");
  web::Response go(const std::string& target);

 private:
  web::Request& req_;
  db::Connection& conn_;
};

}  // namespace kr::pages
