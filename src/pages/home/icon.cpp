// The browser's icon: a small flask held in the program, so no file and no
// network is needed for it and a first load has no failed request.
#include "pages/home/routes.h"

namespace kr::pages::home {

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

}  // namespace kr::pages::home
