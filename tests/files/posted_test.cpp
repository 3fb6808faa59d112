// A file posted to the real server is filed from its temporary file on
// disk: the record names the sender's cleaned name, the bytes land whole,
// and a refusal's message is the operator's.
#include <gtest/gtest.h>

#include "core/json.h"
#include "files/kinds.h"
#include "store.h"
#include "support/server.h"
#include "web/app.h"

using namespace kr::files;
using namespace kr::files::test;
namespace t = kr::testing;
namespace w = kr::web;

// Runs an upload from end to end: a real server with two routes, a client that fetches the form
// and then posts multipart bodies to it. The form must come first, because each post sends the
// code found in it. Success and refusal both answer 200, so the test tells them apart by the JSON:
// a record when save returns, plain text otherwise.
class Posted : public StoreTest {};

TEST_F(Posted, APostedCoaIsFiledFromItsTemporaryFile) {
  t::AppServer server([](w::App& app) {
    app.route("/form", "form", {"GET"}, [](w::Request&) { return w::Response::html("<form method=post></form>"); });
    app.route("/lots/<lot_id>/coa", "coa_add", {"POST"}, [](w::Request& r) {
      const w::UploadedFile* f = r.file("file");
      if (!f) return w::Response::json(kr::Value("no file"));
      try {
        return w::Response::json(kr::Value(save(r.view_arg("lot_id"), posted(*f)).to_map()));
      } catch (const UploadError& e) {
        return w::Response::json(kr::Value(e.what()));
      }
    });
  });
  t::Browser b(server);
  const std::string code = t::form_code_in(b.get("/form")->body);
  auto post = [&](const std::string& filename, const std::string& bytes) {
    // The line break before the closing boundary belongs to the boundary, so the file is exactly
    // `bytes`, with its own last newline kept. The filename goes in unescaped and must not hold a
    // double quote.
    std::string body = "--zzz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--zzz--\r\n";
    auto r = b.post_body("/lots/L-7/coa", body, "multipart/form-data; boundary=zzz", {{"X-CSRF-Token", code}});
    if (!r) {
      ADD_FAILURE() << "no answer: " << httplib::to_string(r.error());
      return kr::Value();
    }
    EXPECT_EQ(r->status, 200) << r->body;
    return kr::Value::from_json(*kr::json::parse(r->body));
  };
  kr::Value rec = post("C:\\Scans\\COA (L-7).pdf", PDF);
  EXPECT_EQ(rec.get("filename").str(), "COA (L-7).pdf");
  EXPECT_EQ(rec.get("lot_id").str(), "L-7");
  EXPECT_EQ(t::read_file(roots.store / rec.get("stored_name").str()), PDF);
  EXPECT_EQ(post("label.png", PDF).str(),
            "The contents of that file do not look like a png document. It may be renamed or corrupt \xE2\x80\x94 "
            "check it before filing it.");
  // An empty filename makes r.file give null, so the route itself answers and save is not reached.
  EXPECT_EQ(post("", PDF).str(), "no file");
}
