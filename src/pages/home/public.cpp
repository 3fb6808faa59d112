// The two public answers of the home pages, held in the program: neither
// reads a file nor the database, so they cost nothing and need no sign-in.
#include "pages/home/routes.h"
#include "site/tables.h"

namespace kr::pages::home {

// The browser's icon: a small flask, so a first load has no failed request.
const std::string& ICON_SVG() {
  static const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\">"
      "<rect width=\"32\" height=\"32\" rx=\"6\" fill=\"#1f3a5f\"/>"
      "<path d=\"M13 6h6v5l5 12a2 2 0 0 1-1.9 2.7H10.9A2 2 0 0 1 9 23l4-12z\" fill=\"none\" stroke=\"#fff\" "
      "stroke-width=\"2\"/>"
      "<path d=\"M11.2 19h9.6\" stroke=\"#7fb3e8\" stroke-width=\"2\"/>"
      "</svg>";
  return svg;
}

web::Response favicon(web::Request&) {
  web::Response r = web::Response::text(ICON_SVG(), 200, "image/svg+xml");
  r.charset.clear();  // a picture: its type alone
  return r;
}

// A private business tool: every crawler, and the AI crawlers by name for
// those that only obey their own entry, are asked to stay away.
const std::string& ROBOTS_TXT() {
  static const std::string text = [] {
    std::string t;
    for (const auto& name : site::AI_CRAWLERS()) t += "User-agent: " + name + "\nDisallow: /\n\n";
    return t + "User-agent: *\nDisallow: /\n";
  }();
  return text;
}

web::Response robots_txt(web::Request&) { return web::Response::text(ROBOTS_TXT(), 200, "text/plain"); }

}  // namespace kr::pages::home
