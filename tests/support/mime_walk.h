// A small MIME reader for the tests: headers unfolded, multipart bodies
// split at their boundaries, base64 bodies decoded.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kr::testing {

struct MimePart {
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as written
  std::string body;                                          // decoded when base64
  std::vector<MimePart> parts;
  std::string header(const std::string& name) const;  // case-insensitive; "" when absent
  std::string type() const;                           // lower-cased type/subtype
  // "multipart/mixed(text/plain,application/pdf)"
  std::string tree() const;
};

MimePart parse_mime(const std::string& message);

}  // namespace kr::testing
