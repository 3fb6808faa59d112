// A multipart/form-data body read as it arrives, in pieces of any size: the
// reader never holds more than one part's head and a boundary's length of
// data, so a big file part passes straight through to whoever stores it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kr::web {

// The boundary named by a Content-Type of multipart/form-data, or nothing.
std::optional<std::string> multipart_boundary(std::string_view content_type);

class MultipartReader {
 public:
  struct Part {
    std::string name;           // the form field's name
    std::string filename;       // empty for a plain field
    bool has_filename = false;  // the head named a file, perhaps an empty name
    std::string content_type;   // as sent, "" when missing
  };
  // Each handler answers false to stop the reading (the body is then refused).
  struct Handlers {
    std::function<bool(const Part&)> begin;                   // a part's head was read
    std::function<bool(const char* data, size_t size)> data;  // some of the part's content
    std::function<bool()> end;                                // the part's content is complete
  };
  // The longest head one part may have.
  static constexpr size_t HEAD_MAX = 16 * 1024;

  MultipartReader(std::string boundary, Handlers handlers);
  // Takes the next piece of the body; false when the body is malformed or a
  // handler stopped it (further pieces are then ignored).
  bool feed(const char* data, size_t size);
  // Whether the closing boundary was read (what follows it is ignored).
  bool complete() const { return state_ == State::Done; }
  bool failed() const { return state_ == State::Failed; }

 private:
  enum class State { Preamble, AfterBoundary, Head, Content, Done, Failed };
  bool fail();
  bool step();
  bool parse_head(std::string_view head);

  std::string delimiter_;  // "\r\n--" + boundary
  Handlers h_;
  State state_ = State::Preamble;
  std::string buf_;  // bytes not yet consumed
};

}  // namespace kr::web
