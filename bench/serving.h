// The real application serving a data folder on loopback, for the page
// benchmarks: the whole program's pages, 8 workers, a free port; stopped
// when the object goes (the listener before the application it serves).
#pragma once

#include <filesystem>
#include <memory>

#include "app/app.h"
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

}  // namespace kr::bench
