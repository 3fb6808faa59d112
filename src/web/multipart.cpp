/*
 * Turns a body that arrives in arbitrary pieces into begin, data and end calls for each part. feed
 * appends a piece to one buffer and runs step until that needs more input; step moves from state
 * to state and cuts what it has used off the front, so the buffer holds just the unread rest. A
 * part's head goes through parse_head, which shares its header value parser with
 * multipart_boundary. Done and Failed are final: no step leads out of them.
 */
#include "web/multipart.h"

#include <vector>

#include "core/text.h"
#include "web/routing.h"

namespace kr::web {

namespace {

// The parameters of a header value such as `form-data; name="a"; filename="b"`:
// the first item (lower case) and the named values, quotes removed.
struct HeaderValue {
  std::string main;
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> get(std::string_view key) const {
    for (const auto& [k, v] : params)
      if (k == key) return v;
    return std::nullopt;
  }
};

// Works in two passes. The first splits at semicolons outside quotes, so `name="a;b"` stays one
// item; quotes and backslashes are kept. The second cuts each item at its first equals sign and
// only then removes the quotes.
HeaderValue parse_header_value(std::string_view s) {
  HeaderValue out;
  std::vector<std::string> items;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Inside quotes an escaped character is copied along with its backslash, so `\"` doesn't end
    // the quoted text.
    if (quoted && c == '\\' && i + 1 < s.size()) {
      cur += c;
      cur += s[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      items.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  // The last item has no semicolon after it. Pushing it even when empty means items[0] exists for
  // an empty header too.
  items.push_back(cur);
  out.main = text::ascii_lower(text::strip(items[0]));
  for (size_t i = 1; i < items.size(); ++i) {
    std::string item = text::strip(items[i]);
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string key = text::ascii_lower(text::strip(item.substr(0, eq)));
    std::string value = text::strip(item.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      std::string inner = value.substr(1, value.size() - 2);
      value.clear();
      for (size_t k = 0; k < inner.size(); ++k) {
        // A backslash is dropped only before a quote or another backslash. In `"C:\dir"` it stays,
        // so the value is C:\dir.
        if (inner[k] == '\\' && k + 1 < inner.size() && (inner[k + 1] == '"' || inner[k + 1] == '\\')) ++k;
        value += inner[k];
      }
    }
    out.params.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace

// The media type was lowered by the parser, so its case doesn't matter; the boundary keeps its
// case, because it must match the body byte for byte.
std::optional<std::string> multipart_boundary(std::string_view content_type) {
  HeaderValue v = parse_header_value(content_type);
  if (v.main != "multipart/form-data") return std::nullopt;
  auto b = v.get("boundary");
  // RFC 2046: 1 to 70 characters.
  if (!b || b->empty() || b->size() > 70) return std::nullopt;
  return b;
}

MultipartReader::MultipartReader(std::string boundary, Handlers handlers)
    : delimiter_("\r\n--" + boundary), h_(std::move(handlers)) {
  // The first boundary may open the body without a line break before it.
  buf_ = "\r\n";
}

bool MultipartReader::fail() {
  state_ = State::Failed;
  buf_.clear();
  return false;
}

// Lines without a colon are skipped, and a head without a Content-Disposition of form-data refuses
// the body. The begin handler is called last, once all header lines are read into the part; a
// missing handler counts as consent.
bool MultipartReader::parse_head(std::string_view head) {
  Part part;
  bool disposition = false;
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    // On the last line this lands beyond the end of the head, which ends the loop.
    start = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = text::ascii_lower(text::strip(std::string(line.substr(0, colon))));
    std::string value = text::strip(std::string(line.substr(colon + 1)));
    if (name == "content-disposition") {
      HeaderValue v = parse_header_value(value);
      if (v.main != "form-data") return false;
      disposition = true;
      part.name = v.get("name").value_or("");
      // The extended form wins when both are sent. For `UTF-8''a%20b.txt` the text after the
      // second apostrophe, `a%20b.txt`, is decoded; with fewer than two apostrophes the whole
      // value is.
      if (auto star = v.get("filename*")) {
        // charset'language'percent-encoded
        size_t q = star->find('\'');
        size_t q2 = q == std::string::npos ? q : star->find('\'', q + 1);
        part.filename = text::url_unquote(q2 == std::string::npos ? *star : star->substr(q2 + 1));
        part.has_filename = true;
      } else if (auto f = v.get("filename")) {
        part.filename = *f;
        part.has_filename = true;
      }
    } else if (name == "content-type") {
      part.content_type = value;
    }
  }
  if (!disposition) return false;
  return !h_.begin || h_.begin(part);
}

// Does one step of work on the buffer; false when it needs more input (or
// the reading has ended).
bool MultipartReader::step() {
  switch (state_) {
    case State::Preamble: {
      size_t at = buf_.find(delimiter_);
      if (at == std::string::npos) {
        // Text before the first boundary is ignored; keep what may be its start.
        if (buf_.size() >= delimiter_.size()) buf_.erase(0, buf_.size() - (delimiter_.size() - 1));
        return false;
      }
      buf_.erase(0, at + delimiter_.size());
      state_ = State::AfterBoundary;
      return true;
    }
    case State::AfterBoundary: {
      // Two bytes are needed to tell the closing "--" from an ordinary line end.
      if (buf_.size() < 2) return false;
      if (buf_.compare(0, 2, "--") == 0) {
        state_ = State::Done;
        buf_.clear();
        return false;
      }
      size_t eol = buf_.find("\r\n");
      if (eol == std::string::npos) {
        // Without this limit a boundary line that never ends would let the buffer grow with each
        // piece.
        if (buf_.size() > 256) return fail();
        return false;
      }
      for (size_t i = 0; i < eol; ++i)
        if (buf_[i] != ' ' && buf_[i] != '\t') return fail();
      buf_.erase(0, eol + 2);
      state_ = State::Head;
      return true;
    }
    case State::Head: {
      size_t end;
      size_t skip;
      // With no header lines the blank line follows at once, and a search for the double line
      // break would run on into the content. The empty head then fails in parse_head.
      if (buf_.compare(0, 2, "\r\n") == 0) {
        end = 0;
        skip = 2;
      } else {
        end = buf_.find("\r\n\r\n");
        skip = 4;
      }
      if (end == std::string::npos) {
        if (buf_.size() > HEAD_MAX) return fail();
        return false;
      }
      if (end > HEAD_MAX) return fail();
      std::string head = buf_.substr(0, end);
      buf_.erase(0, end + skip);
      if (!parse_head(head)) return fail();
      state_ = State::Content;
      return true;
    }
    case State::Content: {
      size_t at = buf_.find(delimiter_);
      if (at == std::string::npos) {
        // All but what may be the start of the boundary can go on.
        if (buf_.size() >= delimiter_.size()) {
          // For boundary "abc" the delimiter has 7 bytes. With 20 bytes buffered, 14 go to the
          // handler and 6 stay, since at most 6 bytes of an unfinished delimiter can be here.
          size_t n = buf_.size() - (delimiter_.size() - 1);
          if (h_.data && !h_.data(buf_.data(), n)) return fail();
          buf_.erase(0, n);
        }
        return false;
      }
      // A delimiter at position 0 means no content is left to hand over: data is skipped, but end
      // is still called.
      if (at > 0 && h_.data && !h_.data(buf_.data(), at)) return fail();
      if (h_.end && !h_.end()) return fail();
      buf_.erase(0, at + delimiter_.size());
      state_ = State::AfterBoundary;
      return true;
    }
    case State::Done:
    case State::Failed:
      return false;
  }
  return false;
}

bool MultipartReader::feed(const char* data, size_t size) {
  if (state_ == State::Failed) return false;
  if (state_ == State::Done) return true;
  buf_.append(data, size);
  // One piece may hold several parts, so steps go on until one asks for more input or the reading
  // ends.
  while (step()) {
  }
  return state_ != State::Failed;
}

}  // namespace kr::web
