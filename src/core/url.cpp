/*
 * Takes web addresses apart into Parts, writes them back and resolves references against a base.
 * split peels scheme, network location, fragment and query off a cleaned copy until only the path
 * is left. hostname, port and userinfo read the stored netloc anew on each call, so a bad port
 * shows only when port() is asked. join splits the reference, merges it with the base field by
 * field and finishes in unsplit. The query helpers work on decoded pairs and leave percent coding
 * to the text helpers.
 */
#include "core/url.h"

#include <algorithm>

#include "core/text.h"

namespace kr::url {

namespace {

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The part of the network location after the user information.
std::string_view host_port(std::string_view netloc) {
  // The last "@" counts, so user information may hold one itself: "a@b@host:80" gives "host:80".
  const size_t at = netloc.rfind('@');
  return at == std::string_view::npos ? netloc : netloc.substr(at + 1);
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  // Finished segments move from `in` to `out` with their leading slash, so ".." can drop the last
  // one by cutting there. For "/a/b/../c", `out` grows to "/a/b", "/../c" shrinks it to "/a" and
  // leaves "/c", and the result is "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Without a slash `out` is emptied, so a ".." above the root vanishes: "/../x" gives "/x".
      const size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search skips a leading slash, so n is at least 1 and the loop moves on.
      const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      const size_t n = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> Parts::hostname() const {
  const std::string_view hp = host_port(netloc);
  std::string_view host;
  // Inside brackets colons belong to the host: "[::1]:80" gives "::1".
  if (const size_t open = hp.find('['); open != std::string_view::npos) {
    const size_t close = hp.find(']', open);
    host = hp.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  } else {
    host = hp.substr(0, hp.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return text::lower(host);
}

std::optional<int> Parts::port() const {
  std::string_view hp = host_port(netloc);
  if (const size_t close = hp.find(']'); close != std::string_view::npos) {
    hp = hp.substr(close + 1);
    if (hp.empty() || hp[0] != ':') return std::nullopt;
  } else if (hp.find(':') == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view digits = hp.substr(hp.find(':') + 1);
  if (digits.empty()) return std::nullopt;
  // Checked first because stoi would take a sign or leading blanks.
  if (!text::is_ascii_digits(digits)) throw BadUrl("Port could not be cast to integer value as " + text::repr(digits));
  // With five digits at most, stoi can't overflow an int.
  if (digits.size() > 5) throw BadUrl("Port out of range 0-65535");
  const int n = std::stoi(std::string(digits));
  if (n > 65535) throw BadUrl("Port out of range 0-65535");
  return n;
}

std::optional<std::string> Parts::userinfo() const {
  const size_t at = netloc.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  return netloc.substr(0, at);
}

Parts split(std::string_view address) {
  // The views below point into this copy, so each part is copied out before it goes.
  std::string s;
  s.reserve(address.size());
  size_t i = 0;
  while (i < address.size() && static_cast<unsigned char>(address[i]) <= 0x20) ++i;
  for (; i < address.size(); ++i)
    if (address[i] != '\t' && address[i] != '\r' && address[i] != '\n') s += address[i];
  Parts p;
  std::string_view rest = s;
  // A name before a port passes as a scheme: "localhost:80" gives scheme "localhost" and path
  // "80".
  if (const size_t colon = rest.find(':'); colon != std::string_view::npos && colon > 0 && ascii_letter(rest[0])) {
    bool ok = true;
    for (size_t k = 0; k < colon && ok; ++k) ok = scheme_char(rest[k]);
    if (ok) {
      p.scheme = text::ascii_lower(rest.substr(0, colon));
      rest.remove_prefix(colon + 1);
    }
  }
  if (rest.substr(0, 2) == "//") {
    const size_t end = rest.find_first_of("/?#", 2);
    p.netloc = std::string(rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
    p.has_netloc = true;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    const bool open = p.netloc.find('[') != std::string::npos, close = p.netloc.find(']') != std::string::npos;
    if (open != close) throw BadUrl("Invalid IPv6 URL");
  }
  // The fragment is cut first, since a "?" behind "#" belongs to it: "/a#b?c" has no query.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    p.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    p.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  p.path = std::string(rest);
  return p;
}

std::string unsplit(const Parts& p) {
  std::string out;
  if (!p.scheme.empty()) out += p.scheme + ":";
  if (p.has_netloc || !p.netloc.empty()) {
    out += "//" + p.netloc;
    // Otherwise host "h" and path "x" would run together as "//hx".
    if (!p.path.empty() && p.path[0] != '/') out += '/';
  }
  out += p.path;
  if (!p.query.empty()) out += "?" + p.query;
  if (!p.fragment.empty()) out += "#" + p.fragment;
  return out;
}

std::string join(std::string_view base_text, std::string_view ref_text) {
  if (base_text.empty()) return std::string(ref_text);
  return join(split(base_text), ref_text);
}

std::string join(const Parts& base, std::string_view ref_text) {
  const Parts r = split(ref_text);
  // A reference with another scheme stands on its own, as written; one
  // that repeats the base's scheme is read as relative (the lenient
  // reading browsers keep for http and https).
  if (!r.scheme.empty() && r.scheme != base.scheme) return std::string(ref_text);
  Parts t;
  t.scheme = base.scheme;
  t.fragment = r.fragment;
  if (r.has_netloc) {
    t.netloc = r.netloc;
    t.has_netloc = true;
    t.path = remove_dot_segments(r.path);
    t.query = r.query;
    return unsplit(t);
  }
  t.netloc = base.netloc;
  t.has_netloc = base.has_netloc;
  // A reference with nothing but a fragment (or nothing at all) keeps the
  // base's query; any path or "?" of its own replaces it.
  const bool has_query = ref_text.find('?') != std::string_view::npos &&
                         ref_text.find('?') < std::min(ref_text.find('#'), ref_text.size());
  // With base query "x=1", the reference "#f" keeps it, while a bare "?" clears it.
  if (r.path.empty()) {
    t.path = base.path;
    t.query = has_query ? r.query : base.query;
  } else {
    if (r.path[0] == '/') {
      t.path = remove_dot_segments(r.path);
    } else {
      // The base's last segment gives way: "/a/b" and "c" merge to "/a/c". Without a slash rfind
      // gives npos, and npos + 1 wraps to 0, so nothing of the base path stays.
      std::string merged;
      if (base.has_netloc && base.path.empty())
        merged = "/" + r.path;
      else
        merged = base.path.substr(0, base.path.rfind('/') + 1) + r.path;
      t.path = remove_dot_segments(merged);
    }
    t.query = r.query;
  }
  return unsplit(t);
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  // Fields are cut before decoding, so an escaped "&" or "=" stays inside its name or value.
  for (const std::string& field : text::split(query, "&")) {
    const size_t eq = field.find('=');
    if (eq == std::string::npos || eq + 1 == field.size()) continue;
    // Escapes such as %FF can decode to bytes that aren't UTF-8, hence the replacing afterwards.
    std::string value = text::valid_utf8_or_replaced(text::url_unquote(field.substr(eq + 1), true));
    out.emplace_back(text::valid_utf8_or_replaced(text::url_unquote(field.substr(0, eq), true)), std::move(value));
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += text::url_quote_plus(k);
    out += '=';
    out += text::url_quote_plus(v);
  }
  return out;
}

}  // namespace kr::url
