// Body limits: decided before the body is read, big uploads streamed to disk.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "core/json.h"
#include "core/log.h"
#include "support/server.h"
#include "web/app.h"

namespace kr::web {
namespace uploads_test {

using kr::testing::AppServer;
using kr::testing::Browser;

void pages(App& app) {
  app.set_renderer([](const std::string& name, const Map&) { return "<title>" + name + "</title><form method=post>"; });
  app.route("/form", "form", {"GET"}, [](Request&) { return Response::html("<form method=post></form>"); });
  app.route("/upload", "upload", {"POST"}, [](Request& r) {
    const UploadedFile* f = r.file("file");
    return Response::json(Map{{"size", f ? Value(static_cast<int64_t>(f->size())) : Value()}});
  });
  // A page with a raised limit, as the form-import page has.
  app.route("/import", "jotform_import", {"POST"}, [](Request& r) {
    const UploadedFile* f = r.file("file");
    // A spooled file lies two levels down, data folder / spool folder / file, so the parent of its
    // parent must be the data folder. With no file the && stops first and on_disk is false.
    bool on_disk = f && f->path().parent_path().parent_path() == r.app().data_dir();
    return Response::json(Map{{"size", f ? Value(static_cast<int64_t>(f->size())) : Value()},
                              {"note", r.form().value("note")},
                              {"on_disk", on_disk}});
  });
  // Hands the waiting messages over as a JSON array, so a test can compare the whole list and
  // notice a missing or a doubled message.
  app.route("/flashes", "flashes", {"GET"}, [](Request& r) { return Response::json(Value(get_flashed_messages(r))); });
}

TEST(Uploads, OverTheLimitIsRefusedBeforeTheBodyIsRead) {
  AppServer s(pages);
  Browser b(s);
  std::string code = kr::testing::form_code_in(b.get("/form")->body);
  ASSERT_FALSE(code.empty());
  // 120 MiB is past the 100 MB this app allows when a test sets no max_content_length of its own.
  const uint64_t declared = 120ULL * 1024 * 1024;
  // The request is written by hand so that Content-Length can declare a size with no body built to
  // match. The Referer carries a query, which the redirect below has to keep.
  std::string head =
      "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\nCookie: kr_session=" + b.cookie() +
      "\r\nX-CSRF-Token: " + code + "\r\nReferer: " + s.url("/form?from=menu") +
      "\r\nContent-Type: multipart/form-data; boundary=zzz\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n";
  std::string answer = kr::testing::raw_exchange(s.port(), head, "127.0.0.1", declared, 20000);
  EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find("Location: /form?from=menu\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  // The message waits in the session the refusal set.
  size_t at = answer.find("kr_session=");
  ASSERT_NE(at, std::string::npos);
  // The raw exchange went round the browser's cookie jar, so the new session is copied in by hand.
  // "kr_session=" is 11 characters: the value starts at at + 11 and ends before the next
  // semicolon.
  b.set_cookie(answer.substr(at + 11, answer.find(';', at) - at - 11));
  EXPECT_EQ(b.get("/flashes")->body, "[\"That upload is too large: 100 MB at most in one go.\"]\n");
}

TEST(Uploads, BigUploadsStreamToTheDataFolder) {
  AppServer s(pages);
  Browser b(s);
  std::string code = kr::testing::form_code_in(b.get("/form")->body);
  // 150 MiB would be refused on /upload, where 120 MiB already is, so a 200 here shows that the
  // import page's own limit applies.
  const size_t size = 150u * 1024 * 1024;
  const std::string prefix =
      "--zzz\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
      "--zzz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.zip\"\r\n"
      "Content-Type: application/zip\r\n\r\n";
  const std::string suffix = "\r\n--zzz--\r\n";
  // This overload of Post sends the total as Content-Length before any data, so the three parts
  // together must come to exactly this many bytes.
  const size_t total = prefix.size() + size + suffix.size();
  std::string block(1 << 20, 'z');
  auto r = b.client().Post(
      "/import", {{"Cookie", "kr_session=" + b.cookie()}, {"X-CSRF-Token", code}}, total,
      [&](size_t offset, size_t length, httplib::DataSink& sink) {
        // httplib calls this again and again with the offset reached so far and the length still
        // to send. Each call may write less than asked; the loop below stops at about 1 MiB, so
        // the client never holds the whole upload in memory.
        size_t end = offset + length;
        std::string out;
        // A position falls in the prefix, the file or the suffix, and one call may cross from one
        // to the next. The first call, for example, sends the whole prefix and then fills the
        // block up with file bytes.
        for (size_t pos = offset; pos < end && out.size() < block.size();) {
          if (pos < prefix.size()) {
            size_t n = std::min(prefix.size() - pos, end - pos);
            out.append(prefix, pos, n);
            pos += n;
          } else if (pos < prefix.size() + size) {
            // The least of three: file bytes left, bytes asked for, and room left in this block.
            // The last also keeps n within block.size(). As every file byte is 'z', copying from
            // the start of the block is right at any position.
            size_t n = std::min({prefix.size() + size - pos, end - pos, block.size() - out.size()});
            out.append(block, 0, n);
            pos += n;
          } else {
            // Here k is the position inside the suffix, so a call that begins partway through the
            // closing boundary goes on from the right byte.
            size_t k = pos - prefix.size() - size;
            size_t n = std::min(suffix.size() - k, end - pos);
            out.append(suffix, k, n);
            pos += n;
          }
        }
        sink.write(out.data(), out.size());
        return true;
      },
      "multipart/form-data; boundary=zzz");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The keys come out in alphabetical order, not in the order the handler lists them.
  EXPECT_EQ(r->body, "{\"note\":\"hello\",\"on_disk\":true,\"size\":" + std::to_string(size) + "}\n");
  // The temporary file went with the request.
  EXPECT_TRUE(std::filesystem::is_empty(s.app().data_dir() / ".incoming"));
}

TEST(Uploads, ChunkedBodiesAreCountedAsTheyCome) {
  AppServer s([](App& app) {
    pages(app);
    app.max_content_length = 1000;
  });
  Browser b(s);
  std::string code = kr::testing::form_code_in(b.get("/form")->body);
  std::string body(5000, 'a');
  // This overload is given no length, so the body goes out chunked without a Content-Length. The
  // limit can't be judged from the headers and has to be counted during the read.
  auto r = b.client().Post(
      "/upload", {{"Cookie", "kr_session=" + b.cookie()}, {"X-CSRF-Token", code}},
      [&](size_t offset, httplib::DataSink& sink) {
        // A chunked body has no known end, so done() must be called to send the closing chunk.
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        // Ten pieces of 500 bytes: the second brings the count to exactly 1000, which is still
        // allowed, and the third passes the limit. 5000 divides evenly by 500, so no piece reads
        // past the end of body.
        sink.write(body.data() + offset, 500);
        return true;
      },
      "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  // With no page to go back to, the error page answers.
  EXPECT_EQ(r->status, 413);
}

constexpr uint64_t MiB = 1024 * 1024;

// A body of exactly `size` bytes: a url-encoded form of one field, or a
// multipart form of one file.
std::string body_of(bool form, uint64_t size) {
  // "a=" takes two of the bytes. The size is unsigned, so anything below 2 would wrap round to a
  // huge length; the multipart branch likewise needs room for its head and tail.
  if (form) return "a=" + std::string(size - 2, 'x');
  const std::string head =
      "--zzz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n--zzz--\r\n";
  return head + std::string(size - head.size() - tail.size(), 'z') + tail;
}

// Each body is sent whole before the answer is read, as a browser sends a
// form: a server that closed on a body still coming would reset the
// connection and the answer would be lost.
TEST(Uploads, EveryBodyPastItsLimitIsAnsweredNeverReset) {
  AppServer s([](App& app) {
    pages(app);
    app.route("/save", "save", {"POST"},
              [](Request& r) { return Response::html("saved " + std::to_string(r.form().value("a").size())); });
    // Two limits are in play: a url-encoded form stops at FORM_MEMORY_MAX, a file upload at this
    // one. The file cases below sit exactly on it and one byte past it.
    app.max_content_length = 6 * MiB;
  });
  // A reset must fail the case, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  kr::testing::TempDir logs;
  kr::log::setup(logs / "test.log", false);
  Browser b(s);
  std::string code = kr::testing::form_code_in(b.get("/form")->body);
  // A body of exactly the limit fits and one byte more is refused, for both kinds. The larger
  // sizes leave much more of the body still to come when the refusal is decided.
  struct Case {
    bool form;
    uint64_t size;
    bool fits;
  } cases[] = {
      {true, FORM_MEMORY_MAX, true}, {true, FORM_MEMORY_MAX + 1, false}, {true, 4'400'000, false},
      {true, 5'000'000, false},      {true, 20'000'000, false},          {false, 6 * MiB, true},
      {false, 6 * MiB + 1, false},   {false, 20'000'000, false},
  };
  int refused = 0;
  for (const auto& c : cases) {
    const std::string what = std::string(c.form ? "a form" : "a file") + " of " + std::to_string(c.size) + " bytes";
    auto r = b.post_body(c.form ? "/save" : "/upload", body_of(c.form, c.size),
                         c.form ? "application/x-www-form-urlencoded" : "multipart/form-data; boundary=zzz",
                         {{"X-CSRF-Token", code}, {"Referer", s.url("/form")}});
    ASSERT_TRUE(r) << what << ": no answer (" << httplib::to_string(r.error()) << ")";
    if (c.fits) {
      EXPECT_EQ(r->status, 200) << what;
      continue;
    }
    ++refused;
    EXPECT_EQ(r->status, 302) << what;
    EXPECT_EQ(r->get_header_value("Location"), "/form") << what;
    // Reading the messages also empties the list, so each case starts clean. The number names the
    // limit that was passed: 4 for a form, 6 for a file.
    EXPECT_EQ(b.get("/flashes")->body,
              std::string("[\"That upload is too large: ") + (c.form ? "4" : "6") + " MB at most in one go.\"]\n")
        << what;
  }
  const std::string log = kr::testing::read_file(logs / "test.log");
  int lines = 0;
  for (size_t at = log.find("refused a request body over its limit"); at != std::string::npos;
       at = log.find("refused a request body over its limit", at + 1))
    ++lines;
  // One log line for each refusal and none for the bodies that fit.
  EXPECT_EQ(lines, refused) << log;
  // The log file is in a temporary folder that goes at the end of this scope, so logging is closed
  // first.
  kr::log::shutdown();
}

TEST(Uploads, ABigFormWithNoPageToGoBackToGetsTheFramedErrorPage) {
  std::signal(SIGPIPE, SIG_IGN);
  AppServer s([](App& app) {
    app.route("/form", "form", {"GET"}, [](Request&) { return Response::html("<form method=post></form>"); });
    app.route("/save", "save", {"POST"}, [](Request& r) { return Response::html(r.form().value("a")); });
  });
  Browser b(s);
  std::string code = kr::testing::form_code_in(b.get("/form")->body);
  // Four ways to have no page to return to: no Referer, another site, an address that answers only
  // POST, and an address with no route.
  const char* referers[] = {"", "https://elsewhere.example/form", "/save", "/nowhere"};
  for (const std::string ref : referers) {
    httplib::Headers h{{"X-CSRF-Token", code}};
    // Paths become full addresses on this server, while the foreign one is sent as it stands. The
    // test for empty comes first, so that case sends no header.
    if (!ref.empty()) h.emplace("Referer", ref[0] == '/' ? s.url(ref) : ref);
    auto r = b.post_body("/save", body_of(true, 5'000'000), "application/x-www-form-urlencoded", h);
    ASSERT_TRUE(r) << ref << ": no answer (" << httplib::to_string(r.error()) << ")";
    EXPECT_EQ(r->status, 413) << ref;
    EXPECT_NE(r->body.find("<h1>That Was Too Large to Send</h1>"), std::string::npos) << ref << r->body;
    EXPECT_NE(r->body.find("That upload is too large: 4 MB at most in one go. Nothing was saved."), std::string::npos)
        << ref;
    EXPECT_NE(r->body.find("class=\"topbar"), std::string::npos) << ref << ": not in the application's frame";
  }
  // A client that waits to be told to send the body is answered at once,
  // and never told to send it.
  std::string head = "POST /save HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                     "\r\nCookie: kr_session=" + b.cookie() + "\r\nX-CSRF-Token: " + code +
                     "\r\nContent-Type: application/x-www-form-urlencoded\r\nExpect: 100-continue"
                     "\r\nContent-Length: 5000000\r\n\r\n";
  std::string answer = kr::testing::raw_exchange(s.port(), head, "127.0.0.1", 0, 5000);
  // The 413 has to be the very first thing in the answer; a "100 Continue" sent before it would
  // fail this check.
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 120);
}

TEST(Uploads, TheSpoolSweepTakesOnlyUploadsCutShort) {
  kr::testing::TempDir data;
  const auto spool = spool_dir(data.path());
  std::filesystem::create_directories(spool);
  // The time is set after the write, because writing would move it back to now.
  auto file_aged = [&](const std::string& name, int hours) {
    kr::testing::write_file(spool / name, "part of an upload");
    std::filesystem::last_write_time(spool / name,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(hours));
  };
  file_aged("upload-cut-short.part", 25);
  file_aged("upload-being-read.part", 1);
  file_aged("notes.txt", 25);
  file_aged("upload-x.zip", 25);
  // Of the three files older than 24 hours, only one has both the "upload-" start and the ".part"
  // ending, so the count is 1.
  EXPECT_EQ(sweep_spool(data.path(), std::chrono::hours(24)), 1u);
  EXPECT_FALSE(std::filesystem::exists(spool / "upload-cut-short.part"));
  EXPECT_TRUE(std::filesystem::exists(spool / "upload-being-read.part"));
  // At start every upload is one cut short; nothing else there is touched.
  EXPECT_EQ(sweep_spool(data.path(), std::chrono::seconds(0)), 1u);
  EXPECT_FALSE(std::filesystem::exists(spool / "upload-being-read.part"));
  EXPECT_TRUE(std::filesystem::exists(spool / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(spool / "upload-x.zip"));
  // No spool yet: nothing to do.
  kr::testing::TempDir empty;
  EXPECT_EQ(sweep_spool(empty.path(), std::chrono::seconds(0)), 0u);
}

}  // namespace uploads_test
}  // namespace kr::web
