// Body limits: decided before the body is read, big uploads streamed to disk.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json.h"
#include "support/server.h"
#include "web/app.h"

namespace kr::web {
namespace {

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
    bool on_disk = f && f->path().parent_path().parent_path() == r.app().data_dir();
    return Response::json(Map{{"size", f ? Value(static_cast<int64_t>(f->size())) : Value()},
                              {"note", r.form().value("note")},
                              {"on_disk", on_disk}});
  });
  app.route("/flashes", "flashes", {"GET"}, [](Request& r) { return Response::json(Value(get_flashed_messages(r))); });
}

TEST(Uploads, OverTheLimitIsRefusedBeforeTheBodyIsRead) {
  AppServer s(pages);
  Browser b(s);
  std::string code = kr::testing::form_code_in(b.get("/form")->body);
  ASSERT_FALSE(code.empty());
  const uint64_t declared = 120ULL * 1024 * 1024;
  std::string head =
      "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\nCookie: kr_session=" + b.cookie() +
      "\r\nX-CSRF-Token: " + code + "\r\nReferer: " + s.url("/coa/new") +
      "\r\nContent-Type: multipart/form-data; boundary=zzz\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n";
  std::string answer = kr::testing::raw_exchange(s.port(), head, "127.0.0.1", declared, 20000);
  EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find("Location: /coa/new\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  // The message waits in the session the refusal set.
  size_t at = answer.find("kr_session=");
  ASSERT_NE(at, std::string::npos);
  b.set_cookie(answer.substr(at + 11, answer.find(';', at) - at - 11));
  EXPECT_EQ(b.get("/flashes")->body, "[\"That upload is too large: 100 MB at most in one go.\"]\n");
}

TEST(Uploads, BigUploadsStreamToTheDataFolder) {
  AppServer s(pages);
  Browser b(s);
  std::string code = kr::testing::form_code_in(b.get("/form")->body);
  const size_t size = 150u * 1024 * 1024;
  const std::string prefix =
      "--zzz\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
      "--zzz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.zip\"\r\n"
      "Content-Type: application/zip\r\n\r\n";
  const std::string suffix = "\r\n--zzz--\r\n";
  const size_t total = prefix.size() + size + suffix.size();
  std::string block(1 << 20, 'z');
  auto r = b.client().Post(
      "/import", {{"Cookie", "kr_session=" + b.cookie()}, {"X-CSRF-Token", code}}, total,
      [&](size_t offset, size_t length, httplib::DataSink& sink) {
        size_t end = offset + length;
        std::string out;
        for (size_t pos = offset; pos < end && out.size() < block.size();) {
          if (pos < prefix.size()) {
            size_t n = std::min(prefix.size() - pos, end - pos);
            out.append(prefix, pos, n);
            pos += n;
          } else if (pos < prefix.size() + size) {
            size_t n = std::min({prefix.size() + size - pos, end - pos, block.size() - out.size()});
            out.append(block, 0, n);
            pos += n;
          } else {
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
  auto r = b.client().Post(
      "/upload", {{"Cookie", "kr_session=" + b.cookie()}, {"X-CSRF-Token", code}},
      [&](size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        sink.write(body.data() + offset, 500);
        return true;
      },
      "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
}

}  // namespace
}  // namespace kr::web
