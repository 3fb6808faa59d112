// The multipart reader: any split of the body gives the same parts; heads
// it can't read refuse the body.
#include "web/multipart.h"

#include <gtest/gtest.h>

namespace kr::web {
namespace {

// Runs the multipart reader over bodies held in memory and compares a flat text log of its
// callbacks with the expected text. read() cuts a body into pieces, feeds them in order until one
// is refused, and returns the log together with the last feed result and whether the reader
// reached the closing boundary. The tests vary the piece size, the malformed heads and the
// Content-Type the boundary is taken from.
struct Seen {
  std::string log;
  bool ok = true;
  bool complete = false;
};

// Feeds `body` in pieces of `step` bytes and writes down what came out.
Seen read(const std::string& body, size_t step, const std::string& boundary = "zz") {
  Seen seen;
  MultipartReader::Handlers h;
  h.begin = [&](const MultipartReader::Part& p) {
    seen.log += "[" + p.name + (p.has_filename ? "|" + p.filename : "") + "|" + p.content_type + "]";
    return true;
  };
  h.data = [&](const char* d, size_t n) {
    seen.log.append(d, n);
    return true;
  };
  // The ";" marks the end of a part, so a part with no data still shows in the log, as the last
  // one does with "[u|é.pdf|];".
  h.end = [&] {
    seen.log += ";";
    return true;
  };
  MultipartReader r(boundary, h);
  for (size_t at = 0; at < body.size() && seen.ok; at += step)
    seen.ok = r.feed(body.data() + at, std::min(step, body.size() - at));
  seen.complete = r.complete();
  return seen;
}

TEST(Multipart, EverySplitReadsTheSameParts) {
  const std::string body =
      "preamble\r\n--zz\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n--zz\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".txt\"\r\nContent-Type: text/plain\r\n\r\n"
      "line\r\n--z not yet\r\n--zz\r\nContent-Disposition: form-data; name=\"u\"; filename*=UTF-8''%C3%A9.pdf\r\n\r\n"
      "\r\n--zz--\r\nepilogue";
  // The line break before a boundary belongs to the boundary, so "hello" ends without it. "\r\n--z
  // not yet" starts like a boundary but must come out as data.
  const std::string want = "[note|]hello;[file|a \"b\".txt|text/plain]line\r\n--z not yet;[u|\xC3\xA9.pdf|];";
  // Step 1 cuts inside each boundary, head and escape; the last step hands over the whole body at
  // once.
  for (size_t step = 1; step <= body.size(); ++step) {
    Seen s = read(body, step);
    ASSERT_TRUE(s.ok) << step;
    ASSERT_TRUE(s.complete) << step;
    ASSERT_EQ(s.log, want) << step;
  }
}

TEST(Multipart, MalformedBodiesAreRefused) {
  struct Case {
    const char* why;
    std::string body;
  } cases[] = {
      {"no disposition", "--zz\r\nContent-Type: text/plain\r\n\r\nx\r\n--zz--"},
      {"not form data", "--zz\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--zz--"},
      {"junk after a boundary", "--zz junk\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--zz--"},
      {"a head past its limit",
       "--zz\r\nContent-Disposition: form-data; name=\"a\"\r\nX: " + std::string(20000, 'h') + "\r\n\r\nx\r\n--zz--"},
  };
  for (const auto& c : cases) EXPECT_FALSE(read(c.body, 7).ok) << c.why;
  // Cut short: read so far, but never complete.
  Seen cut = read("--zz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc", 5);
  EXPECT_TRUE(cut.ok);
  EXPECT_FALSE(cut.complete);
}

TEST(Multipart, TheBoundaryComesFromTheContentType) {
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b\""), "a b");
  EXPECT_EQ(multipart_boundary("multipart/mixed; boundary=abc"), std::nullopt);
  EXPECT_EQ(multipart_boundary("multipart/form-data"), std::nullopt);
  // RFC 2046 allows a boundary 70 characters at most, so 71 is one too many.
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'b')), std::nullopt);
}

}  // namespace
}  // namespace kr::web
