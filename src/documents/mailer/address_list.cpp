#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "documents/mailer/send.h"

namespace kr::mailer {

namespace {

// One entry of the list as read so far.
struct Entry {
  std::string plain;  // the entry outside angle brackets, comments dropped
  std::string angle;  // inside the last pair of angle brackets
  bool has_angle = false;
};

}  // namespace

std::vector<std::string> address_list(std::string_view text) {
  std::vector<std::string> out;
  std::vector<Entry> entries(1);
  size_t i = 0;
  bool in_angle = false;
  while (i < text.size()) {
    const char c = text[i];
    Entry& e = entries.back();
    if (c == '"') {
      // A quoted string: a display name or a quoted local part; commas and
      // brackets inside it are text.
      std::string quoted = "\"";
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        quoted += text[i++];
      }
      quoted += '"';
      ++i;
      (in_angle ? e.angle : e.plain) += quoted;
      continue;
    }
    if (c == '(') {
      // A comment, which may nest; it is no part of the address.
      int depth = 0;
      while (i < text.size()) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          i += 2;
          continue;
        }
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) {
          ++i;
          break;
        }
        ++i;
      }
      (in_angle ? e.angle : e.plain) += ' ';
      continue;
    }
    if (c == '<' && !in_angle) {
      in_angle = true;
      e.has_angle = true;
      e.angle.clear();
    } else if (c == '>' && in_angle) {
      in_angle = false;
    } else if (c == ',' && !in_angle) {
      entries.emplace_back();
    } else {
      (in_angle ? e.angle : e.plain) += c;
    }
    ++i;
  }
  for (const auto& e : entries) {
    std::string addr = text::strip(e.has_angle ? e.angle : e.plain);
    if (!addr.empty()) out.push_back(std::move(addr));
  }
  return out;
}

}  // namespace kr::mailer
