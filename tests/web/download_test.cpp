// Downloads over a real connection: names built from outside text arrive in
// one unsplit Content-Disposition with a plain ASCII fallback and the exact
// name percent-encoded, the whole file at once, never cached.
#include <gtest/gtest.h>

#include "core/text.h"
#include "support/server.h"
#include "support/testing.h"
#include "web/app.h"

namespace kr::web {
namespace {

using kr::testing::AppServer;
using kr::testing::raw_exchange;

TEST(Download, HostileNamesArriveInOneSafeHeader) {
  // A slash or backslash becomes "_" in both forms, a quote only in the fallback. CR and LF vanish
  // from the fallback but stay in the star form as %0D%0A. A letter outside ASCII costs one "_"
  // however many bytes it has: "è" is C3 A8, yet gives "Cr_me". A name with nothing printable left
  // falls back to "download".
  struct Case {
    std::string name, fallback, star;
  } cases[] = {
      {"Receipt INV-1001.pdf", "Receipt INV-1001.pdf", "Receipt%20INV-1001.pdf"},
      {"Invoice INV/2026#7.pdf", "Invoice INV_2026#7.pdf", "Invoice%20INV_2026#7.pdf"},
      {"Invoice \"Q\".pdf", "Invoice _Q_.pdf", "Invoice%20%22Q%22.pdf"},
      {"Statement A\\B.pdf", "Statement A_B.pdf", "Statement%20A_B.pdf"},
      {"Statement Crème\r\nX-Evil: 1.pdf", "Statement Cr_meX-Evil: 1.pdf",
       "Statement%20Cr%C3%A8me%0D%0AX-Evil%3A%201.pdf"},
      {"Statement Zoë Ölund 2026-03-05.pdf", "Statement Zo_ _lund 2026-03-05.pdf",
       "Statement%20Zo%C3%AB%20%C3%96lund%202026-03-05.pdf"},
      {"\x01\x7f", "download", "%01%7F"},
  };
  AppServer server([](App& app) {
    app.route("/dl", "dl", {"GET"}, [](Request& req) {
      return Response::download(text::url_unquote(req.args.value("n")), "application/pdf", "%PDF-1.4 whole");
    });
  });
  for (const auto& c : cases) {
    // The answer is checked as raw bytes, because a client that parses headers would hide how the
    // lines were really split.
    const std::string raw = raw_exchange(server.port(), "GET /dl?n=" + text::url_quote(c.name) +
                                                            " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                            "Connection: close\r\n\r\n");
    const auto head_end = raw.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << c.name;
    // Keeps the CRLF that ends the last header, so the searches below match a header in any
    // position.
    const std::string head = raw.substr(0, head_end + 2);
    EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << c.name;
    EXPECT_NE(head.find("\r\nContent-Disposition: attachment; filename=\"" + c.fallback + "\"; filename*=UTF-8''" +
                        c.star + "\r\n"),
              std::string::npos)
        << head;
    // "X-Evil" itself rightly appears inside the fallback name; only a newline before it would
    // mean the header was split.
    EXPECT_EQ(head.find("\nX-Evil"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Type: application/pdf\r\n"), std::string::npos) << head;
    // Skips the four bytes of the blank line; the exact match also fails on a cut body or chunk
    // framing.
    EXPECT_EQ(raw.substr(head_end + 4), "%PDF-1.4 whole");
  }
}

// A text file is sent with one charset: the framework's own, or the one its
// stored type already names.
TEST(Download, AFileNamesOneCharset) {
  // Declared before the server, so it is destroyed after it: the handler holds a reference to it.
  const kr::testing::TempDir dir;
  kr::testing::write_file(dir.path() / "a.txt", "plain");
  AppServer server([&](App& app) {
    app.route("/f", "f", {"GET"},
              [&](Request& req) { return Response::send_file(req, dir.path() / "a.txt", req.args.value("t")); });
  });
  // Only a text type without a charset gains one. "Charset" in the third case shows that the
  // parameter's name is matched in any letter case.
  struct Case {
    std::string type, sent;
  } cases[] = {
      {"text/plain", "text/plain; charset=utf-8"},
      {"text/plain; charset=iso-8859-1", "text/plain; charset=iso-8859-1"},
      {"text/csv; Charset=UTF-8", "text/csv; Charset=UTF-8"},
      {"application/pdf", "application/pdf"},
  };
  for (const auto& c : cases) {
    const std::string raw = raw_exchange(server.port(), "GET /f?t=" + text::url_quote(c.type) +
                                                            " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                            "Connection: close\r\n\r\n");
    // The closing CRLF matters: a second charset added after the first would otherwise still
    // match.
    EXPECT_NE(raw.find("\r\nContent-Type: " + c.sent + "\r\n"), std::string::npos) << c.type << "\n" << raw;
  }
}

}  // namespace
}  // namespace kr::web
