// The real application serving a data folder on loopback, for the page
// benchmarks: the whole program's pages, 8 workers, a free port; stopped
// when the object goes (the listener before the application it serves).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "app/app.h"
#include "synthetic_business.h"
#include "web/app.h"

namespace kr::bench {

struct Serving {
  std::unique_ptr<web::App> app;
  std::unique_ptr<web::Listener> listener;

  explicit Serving(const std::filesystem::path& data_dir) {
    web::AppOptions o;
    o.data_dir = data_dir;
    app = kr::app::make_app(o);
    listener = std::make_unique<web::Listener>(*app, "127.0.0.1", 8);
    listener->bind(0);
    listener->start();
  }
  int port() const { return listener->port(); }
};

// A synthetic business of some size, made once for the whole run and served
// on loopback, with what the benchmark picked from it (`Picked`).
template <typename Picked>
struct Served : Picked {
  std::unique_ptr<SyntheticBusiness> business;
  std::unique_ptr<Serving> server;
};

// The business of `orders` orders under `name`: made, handed to `prepare`
// (to pick its records or add files) and served the first time; the
// program's data folder points at it on every call.
template <typename Picked>
Served<Picked>& served(const char* name, int orders, const std::function<void(SyntheticBusiness&, Picked&)>& prepare) {
  static std::map<int, std::unique_ptr<Served<Picked>>> made;
  auto& s = made[orders];
  if (!s) {
    s = std::make_unique<Served<Picked>>();
    s->business = std::make_unique<SyntheticBusiness>(name, orders);
    prepare(*s->business, *s);
    s->server = std::make_unique<Serving>(s->business->dir);
  }
  use_data_dir(s->business->dir);
  return *s;
}

}  // namespace kr::bench
