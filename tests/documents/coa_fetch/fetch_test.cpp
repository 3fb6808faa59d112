// The certificate fetch against a fake laboratory on loopback: refused by
// default, fetched when the test switch allows loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include "documents/coa_fetch/coa_fetch.h"
#include "support/testing.h"

namespace kr::coa_fetch {
namespace {

namespace t = kr::testing;

const std::string PDF = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";

class FakeLab : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = lab.server();
    s.Get("/c.pdf", [](const httplib::Request&, httplib::Response& r) { r.set_content(PDF, "application/pdf"); });
    s.Get("/download", [](const httplib::Request&, httplib::Response& r) {
      r.set_header("Content-Disposition", "attachment; filename=\"BP10-0412 COA.pdf\"");
      r.set_content(PDF, "application/octet-stream");
    });
    s.Get("/results/page.html", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<html><a href=\"/about.html\">About</a> <a href='files/report.PDF?v=2&amp;x=1'>Report</a></html>",
                    "text/html");
    });
    s.Get("/results/files/report.PDF", [](const httplib::Request& q, httplib::Response& r) {
      r.set_content(q.get_param_value("x") == "1" ? PDF : "wrong query", "application/pdf");
    });
    s.Get("/nothing.html",
          [](const httplib::Request&, httplib::Response& r) { r.set_content("<p>No file here</p>", "text/html"); });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& r) { r.set_content("", "application/pdf"); });
    s.Get("/huge", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string(MAX_BYTES + 1, 'x'), "application/pdf");
    });
    s.Get("/r1", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/r2"); });
    s.Get("/r2", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/c.pdf"); });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/loop"); });
    s.Get("/to-private",
          [](const httplib::Request&, httplib::Response& r) { r.set_redirect("http://10.1.2.3/c.pdf"); });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
    lab.start();
  }
  void TearDown() override { allow_loopback(false); }

  std::string refusal(const std::string& url) {
    try {
      fetch(url);
    } catch (const FetchError& e) {
      return e.what();
    }
    return "(fetched)";
  }

  t::PeerServer lab;
};

TEST_F(FakeLab, LoopbackIsRefusedUnlessTheTestSwitchAllowsIt) {
  EXPECT_FALSE(loopback_allowed());
  EXPECT_EQ(refusal(lab.url("/c.pdf")),
            "That link points at a local or private network address, which this app doesn't fetch from.");
  EXPECT_TRUE(lab.requests().empty()) << "nothing is sent to a refused address";
  allow_loopback(true);
  const Fetched got = fetch("  " + lab.url("/c.pdf") + " ");
  EXPECT_EQ(got.data, PDF);
  EXPECT_EQ(got.filename, "c.pdf");
  EXPECT_EQ(got.ext, ".pdf");
  EXPECT_EQ(got.source_url, lab.url("/c.pdf"));
}

TEST_F(FakeLab, AFileItsPageOrARedirectChain) {
  allow_loopback(true);
  Fetched got = fetch(lab.url("/download"));
  EXPECT_EQ(got.filename, "BP10-0412 COA.pdf") << "the answer's own name";
  got = fetch(lab.url("/results/page.html"));
  EXPECT_EQ(got.data, PDF) << "the first PDF the page links, relative to the page";
  EXPECT_EQ(got.source_url, lab.url("/results/files/report.PDF?v=2&x=1"));
  EXPECT_EQ(got.filename, "report.PDF");
  got = fetch(lab.url("/r1"));
  EXPECT_EQ(got.data, PDF);
  EXPECT_EQ(got.source_url, lab.url("/c.pdf")) << "where the file came from, after the redirects";
}

TEST_F(FakeLab, LinksThatGiveNoCertificate) {
  allow_loopback(true);
  struct Case {
    std::string url, message;
  } cases[] = {
      {lab.url("/empty"), "That link gave an empty file."},
      {lab.url("/huge"), "The file at that link is over the 25 MB limit."},
      {lab.url("/nothing.html"), "No COA file (a PDF or a picture) was found at that link."},
      {lab.url("/gone"), "The link answered with an error (404)."},
      {lab.url("/loop"), "That link sends the app on too many times."},
      {lab.url("/to-private"),
       "That link points at a local or private network address, which this app doesn't fetch from."},
      {"ftp://" + lab.url("/c.pdf").substr(7), "Use a web link that starts with http:// or https://."},
      {"file:///etc/passwd", "Use a web link that starts with http:// or https://."},
      {"c.pdf", "Use a web link that starts with http:// or https://."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.url), c.message) << c.url;
}

TEST(FetchAddresses, OnlyPublicAddressesAreReached) {
  for (const char* ip : {"127.0.0.1", "10.0.0.8", "172.16.4.1", "192.168.1.1", "169.254.169.254", "100.64.0.1",
                         "0.0.0.0", "224.0.0.1", "255.255.255.255", "::", "::1", "fe80::1", "fd00::5", "ff02::1",
                         "::ffff:127.0.0.1", "::ffff:10.0.0.1", "not an address"})
    EXPECT_FALSE(public_address(ip)) << ip;
  for (const char* ip : {"93.184.216.34", "8.8.8.8", "172.32.0.1", "100.128.0.1", "2606:4700::1111", "::ffff:8.8.8.8"})
    EXPECT_TRUE(public_address(ip)) << ip;
}

}  // namespace
}  // namespace kr::coa_fetch
