/*
 * Turns JSON text into Values in one pass. read_json hands the parser a Builder, whose callbacks
 * keep a stack of open containers. A scalar goes into the container on top of the stack, or
 * becomes the root when none is open; a container that ends is popped and then placed the same
 * way. A callback that returns false stops the parse, and read_json then answers none.
 */
#include "exchange/ezforms/document.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kr::ezforms {

namespace {

using Sax = nlohmann::json;

// Builds Values as the parser reports them: one frame per open container.
class Builder {
 public:
  std::optional<Value> root;
  size_t failed_at = 0;

  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(Sax::number_integer_t n) { return put(Value(static_cast<int64_t>(n))); }
  bool number_unsigned(Sax::number_unsigned_t n) {
    // Value is given signed 64-bit integers, so 9223372036854775807 stays a number and
    // 9223372036854775808 becomes text.
    if (n > static_cast<Sax::number_unsigned_t>(INT64_MAX)) return put(Value(std::to_string(n)));
    return put(Value(static_cast<int64_t>(n)));
  }
  bool number_float(Sax::number_float_t x, const Sax::string_t& lexeme) {
    // A whole number past 64 bits arrives here: its digits are its value.
    if (lexeme.find_first_of(".eE") == std::string::npos) return put(Value(lexeme));
    return put(Value(static_cast<double>(x)));
  }
  bool string(Sax::string_t& s) { return put(Value(std::move(s))); }
  bool binary(Sax::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value(Map{})); }
  bool key(Sax::string_t& k) {
    // The key waits in its object's frame until the value is complete. A nested container gets a
    // frame of its own, so its keys can't overwrite this one.
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value(List{})); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    failed_at = position;
    return false;
  }

 private:
  struct Frame {
    Value container;
    std::string key;
  };
  std::vector<Frame> stack_;

  bool put(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.container.is_list())
      top.container.as_list().push_back(std::move(v));
    else
      top.container.as_map().set(std::move(top.key), std::move(v));
    return true;
  }
  bool open(Value v) {
    if (stack_.size() >= MAX_DEPTH) return false;
    stack_.push_back(Frame{std::move(v), {}});
    return true;
  }
  bool close() {
    // The container is moved out before the pop destroys its frame, and the pop comes before put
    // so that put sees the parent on top.
    Value done = std::move(stack_.back().container);
    stack_.pop_back();
    return put(std::move(done));
  }
};

}  // namespace

std::optional<Value> read_json(std::string_view text, size_t* failed_at) {
  // The parser would step over a byte-order mark; JSON text has none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    if (failed_at) *failed_at = 0;
    return std::nullopt;
  }
  Builder b;
  bool ok = false;
  try {
    // The last argument makes the parse strict: text left over after the first value is a failure.
    ok = Sax::sax_parse(text.begin(), text.end(), &b, Sax::input_format_t::json, true);
  } catch (...) {
    ok = false;
  }
  if (!ok || !b.root) {
    if (failed_at) *failed_at = b.failed_at;
    return std::nullopt;
  }
  return std::move(b.root);
}

}  // namespace kr::ezforms
