// The address map of the application: rules such as /items/<item_id> with
// their endpoint names, matched against a request path and built back into
// addresses by endpoint.
//
// Converters: <name> (default: one path segment, no "/"), <int:name> (digits)
// and <path:name> (the rest, slashes included). HEAD is implied wherever GET
// is allowed. A path with no trailing slash never redirects to one with a
// slash (or back): the rule has to match as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "core/value.h"

namespace kr::web {

// Building an address failed (unknown endpoint, missing value).
class BuildError : public kr::Error {
 public:
  using kr::Error::Error;
};

using ViewArgs = std::vector<std::pair<std::string, std::string>>;

struct RouteMatch {
  enum class Result { Found, NotFound, MethodNotAllowed } result = Result::NotFound;
  size_t rule = 0;                   // index of the rule that matched (Found)
  std::string endpoint;              // Found
  ViewArgs view_args;                // Found, in rule order
  std::vector<std::string> allowed;  // MethodNotAllowed and OPTIONS: methods the path accepts
};

class Router {
 public:
  // Adds a rule. Throws kr::Error when the endpoint name is taken or the rule
  // is malformed. Methods are upper case; empty means GET. With
  // `another_rule` the endpoint must exist already and gains one more rule
  // (building its address takes the first rule whose values are all given).
  size_t add(const std::string& rule, const std::string& endpoint, std::vector<std::string> methods,
             bool another_rule = false);

  // Matches a decoded path and a method.
  RouteMatch match(std::string_view path, std::string_view method) const;

  // The path of `endpoint` with its rule filled from `values`; the values the
  // rule doesn't use are returned in `rest` (for the query string).
  // Throws BuildError.
  std::string build(const std::string& endpoint, const Map& values, Map& rest) const;

  bool has(const std::string& endpoint) const { return by_endpoint_.count(endpoint) != 0; }
  struct RuleInfo {
    std::string rule, endpoint;
    std::vector<std::string> methods;
  };
  std::vector<RuleInfo> rules() const;

 private:
  struct Part {
    bool variable = false;
    std::string text;       // literal text, or the variable's name
    std::string converter;  // "", "int" or "path"
  };
  struct Rule {
    std::string rule, endpoint;
    std::vector<std::string> methods;
    std::vector<Part> parts;
    int variables = 0;
    bool has_path = false;
  };
  bool match_rule(const Rule& r, std::string_view path, ViewArgs& out) const;
  std::vector<Rule> rules_;
  std::unordered_map<std::string, std::vector<size_t>> statics_;      // literal path -> rules
  std::vector<size_t> dynamic_;                                       // most specific first
  std::unordered_map<std::string, std::vector<size_t>> by_endpoint_;  // rules in registration order
};

// Parses "a=1&b=2&a=3" into ordered pairs (blank-valued keys kept).
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view q);
// Builds a query string from a map: None skipped, lists repeated.
std::string encode_query(const Map& values);

}  // namespace kr::web
