// From a pasted link to a certificate, against fake laboratory sites on
// loopback: the link as typed, blocked and known laboratories, pages and
// their candidate links, and the name the file gets.
#include <gtest/gtest.h>

#include "core/text.h"
#include "documents/coa_fetch/coa_fetch.h"
#include "documents/coa_fetch/fake_lab.h"
#include "documents/coa_fetch/internal/policy.h"
#include "support/pki.h"
#include "support/testing.h"

namespace kr::coa_fetch {
namespace {

using testing::inside;
using testing::Names;
using testing::PDF;
using testing::Site;

const std::string NOT_FOUND =
    "Couldn't find a certificate on that page. If the lab shows it only after you click something, open the link, "
    "save the PDF or image, and upload the file instead.";
const std::string JANOSHIK =
    "Janoshik's site doesn't allow automatic downloads. Open the link, right-click the certificate and choose 'Save "
    "image as', then upload that file. (Pasting the certificate picture's own link, ending in .png, also works.)";
const std::string UZORAK =
    "Uzorak's verify page only shows the report inside their site. Open the link, use 'View Report' and download the "
    "PDF, then upload it here.";

std::string png(size_t size) {
  std::string p("\x89PNG\r\n\x1a\n", 8);
  p.resize(size, 'p');
  return p;
}

void page(httplib::Server& s, const std::string& path, const std::string& html) {
  s.Get(path, [html](const httplib::Request&, httplib::Response& r) { r.set_content(html, "text/html"); });
}

void file(httplib::Server& s, const std::string& path, const std::string& bytes, const std::string& type) {
  s.Get(path, [bytes, type](const httplib::Request&, httplib::Response& r) { r.set_content(bytes, type); });
}

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    kr::testing::write_file(dir / "ca.pem", kr::testing::pem(pki.ca.get()));
    auto& s = web.server();
    file(s, "/r.pdf", PDF, "application/pdf");
    file(s, "/cert.png", png(50000), "image/png");
    file(s, "/report.PDF", PDF, "application/pdf");
    page(s, "/plain-page", "<html><p>Nothing to see</p></html>");
    page(s, "/verify", "<html><p>Your result is shown after you log in.</p></html>");
    // A certificate picture among page furniture.
    page(s, "/lab/verify",
         "<html><img src=\"logo.png\"><div style=\"background:url('banner-bg.jpg')\"></div>"
         "<img src='coa_2024.png'></html>");
    for (const char* furniture : {"/lab/logo.png", "/lab/banner-bg.jpg"}) file(s, furniture, png(90000), "image/png");
    file(s, "/lab/coa_2024.png", png(41000), "image/png");
    // PDFs go before pictures, wherever the page has them.
    page(s, "/lab/results/both", "<img src=\"/lab/coa_2024.png\"> <a href=\"../files/coa.pdf\">PDF</a>");
    file(s, "/lab/files/coa.pdf", PDF, "application/pdf");
    // Pictures of 40,960 bytes or less are passed over.
    page(s, "/sizes", "<img src=\"/pics/exact-coa.png\"><img src=\"/pics/bigger-coa.png\">");
    file(s, "/pics/exact-coa.png", png(40960), "image/png");
    file(s, "/pics/bigger-coa.png", png(40961), "image/png");
    // Eight candidates: the first six fail (a 403, a page, four missing), the
    // seventh would do.
    std::string eight;
    for (int i = 1; i <= 8; ++i) eight += "<a href=\"/c/" + std::to_string(i) + ".pdf\">" + std::to_string(i) + "</a>";
    page(s, "/eight", eight);
    s.Get("/c/1.pdf", [](const httplib::Request&, httplib::Response& r) { r.status = 403; });
    page(s, "/c/2.pdf", "<html>not a pdf</html>");
    file(s, "/c/7.pdf", PDF, "application/pdf");
    // Lab 2's certificate pages, for when its data service gives no address.
    for (const char* code : {"bpc-bbbbbb", "bpc-cccccc", "bpc-aaaaaa"})
      page(s, std::string("/coa/") + code, "<a href=\"/r.pdf\">COA</a>");
    web.start();

    auto& t = tls.server();
    file(t, "/r.pdf", PDF, "application/pdf");
    file(t, "/coa/XYZ123", PDF, "application/pdf");
    file(t, "/certs/c2.pdf", PDF, "application/pdf");
    t.Get(R"(/api/coa/([^/]+)/original)", [this](const httplib::Request& q, httplib::Response& r) {
      const std::string code = q.matches[1];
      if (code == "bpc-aaaaaa")
        r.set_content(R"({"url": ")" + tls.url("/certs/c2.pdf") + R"("})", "application/json");
      else if (code == "bpc-bbbbbb")
        r.set_content("<html>busy</html>", "text/html");
      else if (code == "bpc-cccccc")
        r.set_content(R"({"status": "ok"})", "application/json");
      else
        r.status = 404;
    });
    tls.start();

    for (const char* host :
         {"lab.example", "www.purityledger.com", "notpurityledger.com", "vialassay.com", "xvialassay.com",
          "verify.janoshik.com", "janoshik.com", "notjanoshik.com", "uzorak.com", "www.uzorak.com"})
      names->set(host, {{"127.0.0.2"}});
    internal::Policy p = testing::policy_for({web.port(), tls.port()}, names, (dir / "ca.pem").string());
    p.labs.lab1_host = "lab.example:" + std::to_string(tls.port());
    p.labs.lab2_service = "lab.example:" + std::to_string(tls.port());
    internal::set_policy(std::move(p));
  }
  void TearDown() override { internal::reset_policy(); }

  std::string failure(const std::string& url) {
    try {
      fetch(url);
    } catch (const FetchError& e) {
      return e.what();
    }
    return "(fetched)";
  }
  std::string on(const std::string& host, const std::string& path) { return web.url(path, host); }

  kr::testing::Pki pki;
  kr::testing::TempDir dir;
  Site web{"127.0.0.2"};
  Site tls{"127.0.0.2", pki.leaf("DNS:lab.example").get(), pki.leaf_key.get()};
  std::shared_ptr<Names> names = std::make_shared<Names>();
};

TEST_F(Fetch, TheLinkAsTypedBecomesTheSource) {
  const std::string typed = "lab.example:" + std::to_string(tls.port()) + "/r.pdf";
  const Fetched f = fetch("  " + typed + "\n");
  EXPECT_EQ(f.source_url, "https://" + typed);
  EXPECT_EQ(f.data, PDF);
  EXPECT_EQ(f.ext, ".pdf");
  EXPECT_EQ(f.filename, "COA from lab.example.pdf") << "a stem of one letter is no name";

  const std::string upper = "HTTP://lab.example:" + std::to_string(web.port()) + "/report.PDF";
  EXPECT_EQ(fetch(upper).source_url, upper);
  EXPECT_EQ(fetch(upper).filename, "report.pdf");

  EXPECT_EQ(failure(""), "Paste the link to the COA first.");
  EXPECT_EQ(failure(" \t "), "Paste the link to the COA first.");
  for (const std::string& other : {std::string("ftp://lab.example/x.pdf"), std::string("file:report.pdf"),
                                   "javascript:" + on("lab.example", "/r.pdf")})
    EXPECT_EQ(failure(other), "Only web links (http:// or https://) can be fetched.") << other;
  EXPECT_EQ(failure("https://lab.example:99999/x.pdf"), "That link isn't a valid web address.");
  EXPECT_EQ(web.requests().size(), 2u) << "only the two fetches of the upper-case link were sent";
}

TEST_F(Fetch, BlockedLaboratoriesGiveTheirAdviceButTheirFilesAreFetched) {
  EXPECT_EQ(failure(on("verify.janoshik.com", "/tests/1234-abc")), JANOSHIK);
  EXPECT_EQ(failure(on("uzorak.com", "/verify/x")), UZORAK);
  EXPECT_TRUE(web.requests().empty());
  EXPECT_EQ(fetch(on("janoshik.com", "/cert.png")).ext, ".png");
  EXPECT_EQ(fetch(on("www.uzorak.com", "/report.PDF")).ext, ".pdf");
  EXPECT_EQ(failure(on("notjanoshik.com", "/plain-page")), NOT_FOUND) << "only the domain and its sub-domains";
}

TEST_F(Fetch, KnownLaboratoriesLeadToTheirCertificate) {
  const Fetched one = fetch(on("www.purityledger.com", "/verify#/result?t=XYZ123&x="));
  EXPECT_EQ(one.data, PDF);
  EXPECT_EQ(one.source_url, on("www.purityledger.com", "/verify#/result?t=XYZ123&x="));
  // Without the token, or on a host that merely ends with the domain, the
  // link is an ordinary page.
  EXPECT_EQ(failure(on("www.purityledger.com", "/verify#/result?x=1")), NOT_FOUND);
  EXPECT_EQ(failure(on("notpurityledger.com", "/verify#/result?t=XYZ123")), NOT_FOUND);

  EXPECT_EQ(fetch(on("vialassay.com", "/coa/bpc-aaaaaa")).data, PDF);
  EXPECT_EQ(fetch(on("vialassay.com", "/coa/bpc-bbbbbb")).data, PDF) << "not JSON: the link is read as a page";
  EXPECT_EQ(fetch(on("vialassay.com", "/coa/bpc-cccccc")).data, PDF) << "JSON without url: read as a page";
  EXPECT_EQ(failure(on("vialassay.com", "/coa/bpc-dddddd")),
            "The site says that page doesn't exist (404). Check the link.");
  EXPECT_EQ(fetch(on("xvialassay.com", "/coa/bpc-aaaaaa")).data, PDF);

  std::vector<std::string> asked;
  for (const auto& s : tls.requests()) asked.push_back(s.path);
  EXPECT_EQ(asked, (std::vector<std::string>{"/coa/XYZ123", "/api/coa/bpc-aaaaaa/original", "/certs/c2.pdf",
                                             "/api/coa/bpc-bbbbbb/original", "/api/coa/bpc-cccccc/original",
                                             "/api/coa/bpc-dddddd/original"}));
}

TEST_F(Fetch, OnAPageTheCertificateIsFoundTheWayAPersonWould) {
  const Fetched picture = fetch(on("lab.example", "/lab/verify"));
  EXPECT_EQ(picture.filename, "coa_2024.png");
  EXPECT_EQ(picture.source_url, on("lab.example", "/lab/verify"));
  const Fetched pdf = fetch(on("lab.example", "/lab/results/both"));
  EXPECT_EQ(pdf.filename, "coa.pdf");
  EXPECT_EQ(fetch(on("lab.example", "/sizes")).data.size(), 40961u);
  EXPECT_EQ(failure(on("lab.example", "/eight")), NOT_FOUND);
  EXPECT_EQ(failure(on("lab.example", "/plain-page")), NOT_FOUND);

  const std::vector<std::string> asked = web.paths();
  const std::vector<std::string> want = {"/lab/verify",
                                         "/lab/coa_2024.png",
                                         "/lab/results/both",
                                         "/lab/files/coa.pdf",
                                         "/sizes",
                                         "/pics/exact-coa.png",
                                         "/pics/bigger-coa.png",
                                         "/eight",
                                         "/c/1.pdf",
                                         "/c/2.pdf",
                                         "/c/3.pdf",
                                         "/c/4.pdf",
                                         "/c/5.pdf",
                                         "/c/6.pdf",
                                         "/plain-page"};
  EXPECT_EQ(asked, want) << "no logo or background, and never a seventh candidate";
}

TEST(Candidates, ThePatternsTheTestsAndTheOrder) {
  struct Case {
    const char* html;
    const char* base;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"<img src=a.webp><img src=\"b.png\"><img src='report.webp'><a href=\"x.pdf\">",
       "https://lab.example/verify",
       {"https://lab.example/x.pdf", "https://lab.example/report.webp", "https://lab.example/b.png",
        "https://lab.example/a.webp"}},
      {"<a href=\"../files/coa.pdf?a=1&amp;b=2\">",
       "https://lab.example/r/page",
       {"https://lab.example/files/coa.pdf?a=1&b=2"}},
      {"<img src=\"logo.png\"><img src=\"banner-bg.jpg\"><img src=\"coa_2024.png\"><img src=\"flag-us.png\">",
       "https://lab.example/verify",
       {"https://lab.example/coa_2024.png"}},
      {"see https://cdn.example/certs/123.PDF?dl=1 and \"https://cdn.example/img/1.jpeg\"",
       "https://lab.example/",
       {"https://cdn.example/certs/123.PDF?dl=1", "https://cdn.example/img/1.jpeg"}},
      {"background: url(/static/assets/database/abc-coa.png); var x = \"assets/database/r.pdf\"",
       "https://lab.example/v/",
       {"https://lab.example/v/assets/database/r.pdf", "https://lab.example/static/assets/database/abc-coa.png"}},
      {"<a href=\"/download_pdf?id=3\"><a href=\"/view/pdf/3\"><a href=\"mailto:x@y.pdf\"><a href=\"ftp://h/x.pdf\">"
       "<a href=\"/download_pdf?id=3\"><a href=\"  /p.png \">",
       "https://lab.example/",
       {"https://lab.example/download_pdf?id=3", "https://lab.example/view/pdf/3", "https://lab.example/p.png"}},
      {"<link rel=icon href=/favicon.png><meta content=\"https://lab.example/og-result.jpg\">",
       "https://lab.example/",
       {"https://lab.example/og-result.jpg"}},
      {"", "https://lab.example/", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::candidates(c.html, c.base), c.links) << c.html;
  // Ranking words count anywhere in the address, the page's own included.
  EXPECT_EQ(internal::candidates("<img src=a.webp><img src=b.png>", "https://lab.example/results/"),
            (std::vector<std::string>{"https://lab.example/results/b.png", "https://lab.example/results/a.webp"}));
}

TEST(Naming, TheFileNameTellsTheKindFoundInTheBytes) {
  struct Case {
    std::optional<std::string> hint;
    const char* ext;
    const char* final_url;
    const char* name;
  };
  const char* src = "https://lab.example/verify";
  const Case cases[] = {
      {"COA%20Batch%2012.pdf", ".pdf", "https://lab.example/x", "COA Batch 12.pdf"},
      {"My COA (final).pdf", ".pdf", "https://lab.example/x", "My COA _final_.pdf"},
      {"Report_20240131.pdf", ".pdf", "https://lab.example/x", "Report_20240131.pdf"},
      {"20240131.pdf", ".pdf", "https://lab.example/x", "COA from lab.example.pdf"},
      {"ab.pdf", ".pdf", "https://lab.example/x", "COA from lab.example.pdf"},
      {"0123456789abcdef01234567.pdf", ".pdf", "https://lab.example/x", "COA from lab.example.pdf"},
      {std::string(61, 'x') + ".pdf", ".pdf", "https://lab.example/x", "COA from lab.example.pdf"},
      {std::string(60, 'x') + ".pdf", ".pdf", "https://lab.example/x", nullptr},
      {std::nullopt, ".jpg", "https://lab.example/files/batch-label.jpeg", "batch-label.jpg"},
      {std::nullopt, ".pdf", "https://lab.example/files/certificate.png?x=1", "certificate.pdf"},
      {std::nullopt, ".pdf", "https://lab.example/files/", "COA from lab.example.pdf"},
      {"__..Πιστοποιητικό 7.pdf..", ".pdf", "https://lab.example/x", "Πιστοποιητικό 7.pdf"},
      {"a/b\\c:d*e.png", ".png", "https://lab.example/x", "a_b_c_d_e.png"},
  };
  for (const Case& c : cases) {
    const std::string want = c.name ? c.name : std::string(60, 'x') + ".pdf";
    EXPECT_EQ(internal::file_name(c.hint, c.ext, c.final_url, src), want) << c.hint.value_or(c.final_url);
  }
  EXPECT_EQ(internal::file_name(std::string("ab.pdf"), ".pdf", "x", "no host"), "COA from link.pdf");
}

}  // namespace
}  // namespace kr::coa_fetch
