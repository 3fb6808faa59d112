/*
 * Turns request paths into endpoints and endpoints back into paths, and splits and joins query
 * strings. Router::add() parses a rule into parts once and stores it in rules_; the other tables
 * hold only indexes into that vector. match() looks for a literal path first, then tries the rules
 * with variables from most to least specific. build() reads the same parts in the other direction
 * and hands back the values the path didn't use, in the form encode_query() takes. add() changes
 * the tables without a lock, so it must not run alongside match() or build().
 */
#include "web/routing.h"

#include <algorithm>

#include "core/text.h"

namespace kr::web {

namespace {

// How a value of a rule variable is written into an address.
const std::string_view SEGMENT_SAFE = "!$&'()*+,/:;=@";

}  // namespace

// Splits before decoding, so an encoded & or = stays inside its key or value. Empty items are
// dropped and only the first = divides: "a=b=c&&d" gives (a, "b=c") and (d, "").
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start <= q.size()) {
    size_t amp = q.find('&', start);
    if (amp == std::string_view::npos) amp = q.size();
    std::string_view item = q.substr(start, amp - start);
    if (!item.empty()) {
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(text::url_unquote(item, true), std::string());
      } else {
        out.emplace_back(text::url_unquote(item.substr(0, eq), true), text::url_unquote(item.substr(eq + 1), true));
      }
    }
    start = amp + 1;
  }
  return out;
}

// A None inside a list is skipped like a single one, and an empty list writes nothing. The &
// depends on what has been written so far, so skipped values leave no stray separator.
std::string encode_query(const Map& values) {
  std::string out;
  auto add = [&](const std::string& k, const Value& v) {
    if (v.is_none()) return;
    if (!out.empty()) out += '&';
    out += text::url_quote_plus(k);
    out += '=';
    out += text::url_quote_plus(v.str());
  };
  for (const auto& [k, v] : values) {
    if (v.is_list()) {
      for (const auto& item : v.as_list()) add(k, item);
    } else {
      add(k, v);
    }
  }
  return out;
}

// Every check that throws kr::Error comes before the first change to a member, so a refused rule
// leaves the router as it was. "/items/<int:id>/edit" becomes three parts: the literal "/items/",
// the int variable id and the literal "/edit".
size_t Router::add(const std::string& rule, const std::string& endpoint, std::vector<std::string> methods,
                   bool another_rule) {
  if (by_endpoint_.count(endpoint) != 0 && !another_rule)
    throw kr::Error("endpoint " + endpoint + " is registered twice");
  if (by_endpoint_.count(endpoint) == 0 && another_rule)
    throw kr::Error("endpoint " + endpoint + " has no first rule to add to");
  if (rule.empty() || rule[0] != '/') throw kr::Error("a rule must begin with /: " + rule);
  Rule r;
  r.rule = rule;
  r.endpoint = endpoint;
  if (methods.empty()) methods.push_back("GET");
  for (auto& m : methods) m = text::ascii_upper(m);
  if (std::find(methods.begin(), methods.end(), "GET") != methods.end() &&
      std::find(methods.begin(), methods.end(), "HEAD") == methods.end()) {
    methods.push_back("HEAD");
  }
  r.methods = std::move(methods);
  size_t i = 0;
  std::string literal;
  while (i < rule.size()) {
    if (rule[i] == '<') {
      size_t close = rule.find('>', i);
      if (close == std::string::npos) throw kr::Error("unclosed variable in rule " + rule);
      // The clear() is needed because a moved-from string has unspecified contents, and the next
      // literal is appended to it.
      if (!literal.empty()) r.parts.push_back(Part{false, std::move(literal), ""}), literal.clear();
      std::string inner = rule.substr(i + 1, close - i - 1);
      Part p;
      p.variable = true;
      size_t colon = inner.find(':');
      if (colon == std::string::npos) {
        p.text = inner;
      } else {
        p.converter = inner.substr(0, colon);
        p.text = inner.substr(colon + 1);
        // "string" is stored as the empty default, so matching and building need to tell apart
        // only "int" and "path".
        if (p.converter == "string") p.converter.clear();
        if (!p.converter.empty() && p.converter != "int" && p.converter != "path") {
          throw kr::Error("unknown converter in rule " + rule);
        }
      }
      if (p.text.empty()) throw kr::Error("unnamed variable in rule " + rule);
      if (!r.parts.empty() && r.parts.back().variable) throw kr::Error("two variables in a row in rule " + rule);
      r.has_path = r.has_path || p.converter == "path";
      r.variables++;
      r.parts.push_back(std::move(p));
      i = close + 1;
    } else {
      literal += rule[i++];
    }
  }
  if (!literal.empty()) r.parts.push_back(Part{false, std::move(literal), ""});
  // Rules are only ever appended, so an index stays valid in all the tables; a pointer would not
  // survive the vector growing.
  size_t index = rules_.size();
  rules_.push_back(std::move(r));
  by_endpoint_[endpoint].push_back(index);
  if (rules_[index].variables == 0) {
    statics_[rule].push_back(index);
  } else {
    dynamic_.push_back(index);
    // More specific rules first: catch-all paths last; among the others
    // fewer variables first, then more literal text. Among catch-all paths
    // more literal text comes first, so /lots/<path:id>/reports/<int:n>
    // is tried before /lots/<path:id> would swallow it. Registration order
    // breaks ties.
    auto weight = [this](size_t k) {
      const Rule& x = rules_[k];
      long lit = 0;
      for (const auto& p : x.parts)
        if (!p.variable) lit += static_cast<long>(p.text.size());
      const long vars = static_cast<long>(x.variables);
      // Literal length is negated so that more text sorts first. The two example rules weigh (1,
      // -15, 2, k) and (1, -6, 1, k), so the longer one wins despite its extra variable.
      return x.has_path ? std::make_tuple(1L, -lit, vars, k) : std::make_tuple(0L, vars, -lit, k);
    };
    std::stable_sort(dynamic_.begin(), dynamic_.end(), [&](size_t a, size_t b) { return weight(a) < weight(b); });
  }
  return index;
}

bool Router::match_rule(const Rule& r, std::string_view path, ViewArgs& out) const {
  // Backtracking over the parts; rules are short, so this stays cheap.
  struct Walker {
    const std::vector<Part>& parts;
    ViewArgs& out;
    bool go(size_t pi, std::string_view rest) {
      // The whole path must be used up; text left after the last part makes the walker go back and
      // try a shorter value.
      if (pi == parts.size()) return rest.empty();
      const Part& p = parts[pi];
      if (!p.variable) {
        if (rest.substr(0, p.text.size()) != p.text) return false;
        return go(pi + 1, rest.substr(p.text.size()));
      }
      size_t max = rest.size();
      if (p.converter != "path") {
        size_t slash = rest.find('/');
        if (slash != std::string_view::npos) max = slash;
      }
      // Try the longest value first, as a greedy pattern would.
      for (size_t n = max; n >= 1; --n) {
        std::string_view v = rest.substr(0, n);
        // For an int variable followed by ".csv", the path text "12.csv" is cut down until "12" is
        // all digits, and ".csv" is left for the literal.
        if (p.converter == "int" && !text::is_ascii_digits(v)) continue;
        if (p.converter == "path" && v[0] == '/') continue;
        out.emplace_back(p.text, std::string(v));
        if (go(pi + 1, rest.substr(n))) return true;
        // Undoes the value just tried, so a failed match leaves no stale entries in out.
        out.pop_back();
      }
      return false;
    }
  };
  out.clear();
  Walker w{r.parts, out};
  return w.go(0, path);
}

RouteMatch Router::match(std::string_view path, std::string_view method) const {
  RouteMatch m;
  // A rule that fits the path but not the method only adds to the allowed methods, and the search
  // goes on, since a later rule may accept the method.
  auto consider = [&](size_t index, ViewArgs& args) -> bool {
    const Rule& r = rules_[index];
    if (std::find(r.methods.begin(), r.methods.end(), method) != r.methods.end()) {
      m.result = RouteMatch::Result::Found;
      m.rule = index;
      m.endpoint = r.endpoint;
      m.view_args = std::move(args);
      return true;
    }
    for (const auto& x : r.methods)
      if (std::find(m.allowed.begin(), m.allowed.end(), x) == m.allowed.end()) m.allowed.push_back(x);
    return false;
  };
  auto it = statics_.find(std::string(path));
  if (it != statics_.end()) {
    for (size_t index : it->second) {
      ViewArgs none;
      if (consider(index, none)) return m;
    }
  }
  ViewArgs args;
  for (size_t index : dynamic_) {
    if (match_rule(rules_[index], path, args) && consider(index, args)) return m;
  }
  // With no allowed methods, no rule fitted the path and the result stays NotFound. An OPTIONS
  // request to a path with only a GET rule ends here with GET, HEAD and OPTIONS.
  if (!m.allowed.empty()) {
    m.result = RouteMatch::Result::MethodNotAllowed;
    if (std::find(m.allowed.begin(), m.allowed.end(), "OPTIONS") == m.allowed.end()) m.allowed.push_back("OPTIONS");
  }
  return m;
}

// `rest` is written only once the path is complete, so a BuildError leaves it untouched. It must
// not be the same object as `values`, which is still read after `rest` is emptied.
std::string Router::build(const std::string& endpoint, const Map& values, Map& rest) const {
  auto it = by_endpoint_.find(endpoint);
  if (it == by_endpoint_.end()) throw BuildError("no page is named " + endpoint);
  // The first rule whose values are all given; when none is, the first
  // rule's missing value is the one named.
  const Rule* chosen = nullptr;
  for (size_t index : it->second) {
    const Rule& r = rules_[index];
    bool all = true;
    for (const auto& p : r.parts) {
      const Value* v = p.variable ? values.find(p.text) : nullptr;
      if (p.variable && (!v || v->is_none())) all = false;
    }
    if (all) {
      chosen = &r;
      break;
    }
  }
  const Rule& r = chosen ? *chosen : rules_[it->second.front()];
  std::string out;
  std::vector<std::string> used;
  for (const auto& p : r.parts) {
    if (!p.variable) {
      out += p.text;
      continue;
    }
    const Value* v = values.find(p.text);
    if (!v || v->is_none()) throw BuildError("the address of " + endpoint + " needs " + p.text);
    std::string s = v->str();
    // A value that isn't an integer may still be given as text: "12" passes, "12a" throws.
    if (p.converter == "int" && !v->is_int() && !text::is_ascii_digits(s)) {
      throw BuildError("the address of " + endpoint + " needs a whole number for " + p.text);
    }
    out += text::url_quote(s, SEGMENT_SAFE);
    used.push_back(p.text);
  }
  rest = Map();
  // For /items/<item_id> with item_id 5 and page 2, the path is "/items/5" and page alone goes to
  // `rest`.
  for (const auto& [k, v] : values) {
    if (std::find(used.begin(), used.end(), k) == used.end()) rest.set(k, v);
  }
  return out;
}

// Lists the rules in registration order; sorting for specificity reorders dynamic_, not rules_.
std::vector<Router::RuleInfo> Router::rules() const {
  std::vector<RuleInfo> out;
  for (const auto& r : rules_) out.push_back({r.rule, r.endpoint, r.methods});
  return out;
}

}  // namespace kr::web
