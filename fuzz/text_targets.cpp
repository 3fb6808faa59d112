// Targets for what reads text: templates, numbers, JSON, the session cookie
// and the form readers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/json.h"
#include "core/num.h"
#include "targets.h"
#include "tmpl/tmpl.h"
#include "web/multipart.h"
#include "web/routing.h"
#include "web/session.h"

namespace kr::fuzz {

namespace {

std::string_view as_text(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

const tmpl::Environment& environment() {
  static const tmpl::Environment env({}, tmpl::Options{});
  return env;
}

Map context() {
  return Map{{"n", Value(int64_t{INT64_MIN})},
             {"m", Value(int64_t{INT64_MAX})},
             {"x", Value(1.5)},
             {"s", Value("a <b> & c")},
             {"l", Value(List{Value(int64_t{3}), Value("two"), Value(0.5)})},
             {"d", Value(Map{{"k", Value("v")}, {"n", Value(int64_t{-1})}})}};
}

void render(std::string_view source) {
  try {
    environment().render_string(source, context());
  } catch (const std::exception&) {
    // A template the engine refuses is fine; a crash, a hang or a runaway
    // allocation is not.
  }
}

}  // namespace

int template_source(const uint8_t* data, size_t size) {
  render(as_text(data, size));
  return 0;
}

// The first byte picks the filter, the second the value; the rest is the
// argument list, written as template source.
int template_filters(const uint8_t* data, size_t size) {
  static const char* const FILTERS[] = {
      "abs",     "attr",      "batch",          "capitalize", "center", "count",  "d",       "default",    "dictsort",
      "e",       "escape",    "filesizeformat", "first",      "float",  "format", "groupby", "indent",     "int",
      "items",   "join",      "last",           "length",     "list",   "lower",  "map",     "max",        "min",
      "replace", "reject",    "rejectattr",     "reverse",    "round",  "safe",   "select",  "selectattr", "slice",
      "sort",    "string",    "striptags",      "sum",        "title",  "tojson", "trim",    "truncate",   "unique",
      "upper",   "urlencode", "wordcount",      "xmlattr"};
  static const char* const VALUES[] = {"n", "m", "x", "s", "l", "d", "none", "''", "'%s %d'", "[n, m, -1]"};
  if (size < 2) return 0;
  std::string filter = FILTERS[data[0] % (sizeof FILTERS / sizeof *FILTERS)];
  std::string value = VALUES[data[1] % (sizeof VALUES / sizeof *VALUES)];
  std::string args(as_text(data + 2, size - 2));
  render("{{ " + value + " | " + filter + (args.empty() ? "" : "(" + args + ")") + " }}");
  return 0;
}

int numbers(const uint8_t* data, size_t size) {
  std::string_view s = as_text(data, size);
  if (auto i = num::parse_int(s)) num::repr(static_cast<double>(*i));
  if (auto d = num::parse_number(s)) {
    num::repr(*d);
    for (int prec : {0, 2, 17}) {
      num::fixed(*d, prec);
      num::fixed_grouped(*d, prec);
    }
  }
  // The printers on the raw bits as a double too.
  if (size >= 8) {
    double d;
    std::memcpy(&d, data, 8);
    num::repr(d);
    if (std::isfinite(d) && std::fabs(d) < 1e300) num::fixed(d, data[0] % 20);
  }
  return 0;
}

int json_reader(const uint8_t* data, size_t size) {
  if (auto j = json::parse(as_text(data, size))) json::dumps(*j);
  return 0;
}

int session_cookie(const uint8_t* data, size_t size) {
  static const web::Signer signer("a fixed secret key for the fuzzer");
  std::string_view s = as_text(data, size);
  // As a cookie that arrives, and as a payload signed properly, so the
  // reading goes past the signature.
  web::decode_session(signer, s);
  web::decode_session(signer, signer.sign(s, web::SESSION_SALT));
  return 0;
}

int form_readers(const uint8_t* data, size_t size) {
  std::string_view s = as_text(data, size);
  web::parse_query(s);
  // The first line names the boundary; the rest is the body, fed in pieces
  // whose size the second byte picks.
  size_t eol = s.find('\n');
  if (eol == std::string_view::npos || eol == 0 || eol > 70) return 0;
  web::MultipartReader reader(std::string(s.substr(0, eol)), {});
  std::string_view body = s.substr(eol + 1);
  size_t step = 1 + (size > 1 ? data[1] % 64 : 0);
  for (size_t at = 0; at < body.size(); at += step)
    if (!reader.feed(body.data() + at, std::min(step, body.size() - at))) break;
  return 0;
}

}  // namespace kr::fuzz
