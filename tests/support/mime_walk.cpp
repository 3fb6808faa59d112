/*
 * Parses a mail message into a tree of parts that tests can inspect. Headers are split off and
 * unfolded first, because the content type and transfer encoding they give decide how the body is
 * read. A multipart body is cut at its boundary and each piece goes through the same parser,
 * leaving the parent's own body empty; other bodies are kept as they are or decoded from base64.
 */
#include "support/mime_walk.h"

#include <strings.h>

#include "core/crypto.h"

namespace kr::testing {

// When a header is repeated, the first one wins.
std::string MimePart::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

// "Text/HTML; charset=utf-8" gives "text/html"; a part with no content type counts as
// "text/plain", the MIME default.
std::string MimePart::type() const {
  std::string t = header("Content-Type");
  t = t.substr(0, t.find(';'));
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t.empty() ? "text/plain" : t;
}

std::string MimePart::tree() const {
  std::string out = type();
  if (parts.empty()) return out;
  out += "(";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i].tree();
  return out + ")";
}

MimePart parse_mime(const std::string& message) {
  MimePart p;
  size_t end = message.find("\r\n\r\n");
  // Keeps the CRLF of the last header, so the loop below finds an end for that line too.
  std::string head = message.substr(0, end == std::string::npos ? message.size() : end + 2);
  std::string body = end == std::string::npos ? "" : message.substr(end + 4);
  if (message.rfind("\r\n", 0) == 0) {  // no headers at all
    head.clear();
    body = message.substr(2);
  }
  size_t at = 0;
  while (at < head.size()) {
    size_t eol = head.find("\r\n", at);
    std::string line = head.substr(at, eol - at);
    at = eol + 2;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !p.headers.empty()) {
      p.headers.back().second += line;  // unfolding drops only the CRLF
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    p.headers.emplace_back(line.substr(0, colon), value);
  }
  std::string ct = p.header("Content-Type");
  if (p.type().rfind("multipart/", 0) == 0) {
    // The boundary must be in double quotes; 10 is the length of the text searched for.
    size_t b = ct.find("boundary=\"");
    std::string boundary = ct.substr(b + 10, ct.find('"', b + 10) - b - 10);
    std::string delim = "--" + boundary;
    size_t pos = body.find(delim);
    while (pos != std::string::npos) {
      size_t start = pos + delim.size();
      // Two dashes straight after the delimiter mark the closing one; what follows it is ignored.
      if (body.compare(start, 2, "--") == 0) break;
      start += 2;  // CRLF after the delimiter
      // The CRLF before a delimiter belongs to the delimiter, so the part's text ends ahead of it.
      // A part with no delimiter after it is dropped.
      size_t next = body.find("\r\n" + delim, start);
      if (next == std::string::npos) break;
      p.parts.push_back(parse_mime(body.substr(start, next - start)));
      pos = next + 2;
    }
  } else if (strcasecmp(p.header("Content-Transfer-Encoding").c_str(), "base64") == 0) {
    std::string compact;
    for (char c : body)
      if (c != '\r' && c != '\n') compact += c;
    p.body = crypto::b64decode_lenient(compact).value_or("(bad base64)");
  } else {
    p.body = body;
  }
  return p;
}

}  // namespace kr::testing
