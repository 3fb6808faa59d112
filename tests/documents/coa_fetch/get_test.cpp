// One download against a fake laboratory on loopback: the answers and their
// messages, the caps, the redirects and their checks, the headers sent,
// the pinned connection and TLS.
#include <gtest/gtest.h>

#include <condition_variable>

#include "core/text.h"
#include "documents/coa_fetch/coa_fetch.h"
#include "documents/coa_fetch/fake_lab.h"
#include "documents/coa_fetch/internal/policy.h"
#include "net/certs.h"
#include "support/pki.h"
#include "support/testing.h"

namespace kr::coa_fetch {
namespace {

using testing::inside;
using testing::Names;
using testing::PDF;
using testing::Site;

const std::string UNREADABLE = "That link isn't a valid web address, or the site's answer couldn't be read.";

// Holds a handler until the test lets it go.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class FakeLab : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = lab.server();
    s.Get("/r.pdf", [](const httplib::Request&, httplib::Response& r) { r.set_content(PDF, "application/pdf"); });
    s.Get("/exact", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string(MAX_BYTES, 'x'), "application/octet-stream");
    });
    s.Get("/over", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string(MAX_BYTES + 1, 'x'), "application/octet-stream");
    });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
      r.status = std::stoi(q.matches[1]);
      if (r.status != 204) r.set_content("body " + std::string(q.matches[1]), "Text/HTML; Charset=UTF-8");
    });
    // The head promises 100,000 bytes; the connection ends after five.
    s.Get("/cut", [](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(100000, "application/pdf", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        sink.write("%PDF-", 5);
        return true;
      });
    });
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& r) {
      gate.wait();
      r.set_content(PDF, "application/pdf");
    });
    s.Get(R"(/hop/(\d+)/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
      const int at = std::stoi(q.matches[1]), last = std::stoi(q.matches[2]);
      r.set_redirect(at < last ? "/hop/" + std::to_string(at + 1) + "/" + q.matches[2].str() : "/r.pdf");
    });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/loop", 301); });
    s.Get("/to-inside", [this](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("http://inside.example:" + std::to_string(inner.port()) + "/r.pdf");
    });
    s.Get("/to-other-site", [this](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("http://other.example:" + std::to_string(lab.port()) + "/r.pdf", 307);
    });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("ftp://lab.example/r.pdf"); });
    s.Get("/by-uri", [](const httplib::Request&, httplib::Response& r) {
      r.status = 303;
      r.set_header("URI", "/r.pdf");
    });
    s.Get("/odd redirect", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/r.pdf"); });
    s.Get("/spaced", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/odd redirect"); });
    s.Get("/named", [](const httplib::Request& q, httplib::Response& r) {
      r.set_header("Content-Disposition", q.get_param_value("cd"));
      r.set_content(PDF, "application/pdf");
    });
    lab.start();
    inner.server().Get(".*",
                       [](const httplib::Request&, httplib::Response& r) { r.set_content(PDF, "application/pdf"); });
    inner.start();
    names->set("lab.example", {{"127.0.0.2"}});
    names->set("other.example", {{"127.0.0.2"}});
    names->set("inside.example", {{"127.0.0.3"}});
    names->set("mixed.example", {{"127.0.0.2", "10.0.0.1"}});
    names->set("flip.example", {{"127.0.0.2"}, {"127.0.0.3"}});
    use_policy();
  }
  void TearDown() override {
    gate.open();
    internal::reset_policy();
  }
  void use_policy(long timeout = 25, const std::string& ca = "") {
    internal::set_policy(testing::policy_for({lab.port(), inner.port()}, names, ca, timeout));
  }

  std::string failure(const std::string& url) {
    try {
      internal::get(url);
    } catch (const FetchError& e) {
      return e.what();
    }
    return "(fetched)";
  }

  Gate gate;  // outlives the sites, whose handlers may wait on it
  Site lab{"127.0.0.2"};
  Site inner{"127.0.0.3"};
  std::shared_ptr<Names> names = std::make_shared<Names>();
};

TEST_F(FakeLab, EachAnswerGivesItsMessage) {
  const std::string refused =
      "The site refused the download ({}). Open the link in your browser, save the certificate, and upload the file "
      "instead.";
  struct Case {
    int status;
    std::string message;
  };
  const Case cases[] = {
      {401, text::fill(refused, {"401"})},
      {403, text::fill(refused, {"403"})},
      {404, "The site says that page doesn't exist (404). Check the link."},
      {410, "The site answered with an error (410)."},
      {429, "The site answered with an error (429)."},
      {500, "The site answered with an error (500)."},
      {302, "The site answered with an error (302)."},  // no Location
  };
  for (const Case& c : cases) EXPECT_EQ(failure(lab.url("/status/" + std::to_string(c.status))), c.message);

  EXPECT_EQ(internal::get(lab.url("/status/204")).body, "");
  const internal::Got ok = internal::get(lab.url("/status/203"));
  EXPECT_EQ(ok.body, "body 203");
  EXPECT_EQ(ok.content_type, "text/html; charset=utf-8");
}

TEST_F(FakeLab, TheBodyCapCountsTheBytesThatCame) {
  EXPECT_EQ(internal::get(lab.url("/exact")).body.size(), MAX_BYTES);
  EXPECT_EQ(failure(lab.url("/over")), "That file is over 25 MB, the limit for a document.");
}

TEST_F(FakeLab, ABodyThatStopsHalfWayLeavesNothing) {
  EXPECT_EQ(failure(lab.url("/cut")), "The download stopped before the whole file arrived. Try again.");
}

TEST_F(FakeLab, AnAnswerThatNeverComesTakesTooLong) {
  use_policy(1);
  EXPECT_EQ(failure(lab.url("/slow")), "The site took too long to answer. Try again, or download the file yourself.");
  gate.open();
}

TEST_F(FakeLab, RedirectsAreFollowedFiveTimesThroughDifferentAddressesAndEachIsChecked) {
  const internal::Got five = internal::get(lab.url("/hop/1/5"));
  EXPECT_EQ(five.body, PDF);
  EXPECT_EQ(five.final_url, lab.url("/r.pdf"));
  EXPECT_EQ(failure(lab.url("/hop/1/6")), "The site answered with an error (302).");
  EXPECT_EQ(failure(lab.url("/loop")), "The site answered with an error (301).");
  const std::vector<std::string> paths = lab.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/loop"), 5) << "four repeats are followed";
  EXPECT_EQ(internal::get(lab.url("/by-uri")).body, PDF);
  EXPECT_EQ(internal::get(lab.url("/spaced")).body, PDF) << "a blank in the target is escaped";
  EXPECT_EQ(failure(lab.url("/to-ftp")), "Only web links (http:// or https://) can be fetched.");

  EXPECT_EQ(failure(lab.url("/to-inside")), inside("inside.example"));
  EXPECT_EQ(failure(lab.url("/r.pdf", "mixed.example")), inside("mixed.example"));
  // Public at the check, inside when the connection is opened.
  EXPECT_EQ(failure(lab.url("/r.pdf", "flip.example")), inside("flip.example"));
  EXPECT_TRUE(inner.requests().empty());
}

TEST_F(FakeLab, TheRequestCarriesOnlyItsOwnHeadersAndTheFirstLinksReferer) {
  kr::testing::EnvVar proxy("http_proxy", "http://127.0.0.3:" + std::to_string(inner.port()));
  kr::testing::EnvVar all("ALL_PROXY", "http://127.0.0.3:" + std::to_string(inner.port()));
  internal::get(lab.url("/to-other-site"));
  internal::get(lab.url("/r.pdf"), "application/json");
  const auto seen = lab.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].path, "/r.pdf");
  for (size_t i = 0; i < seen.size(); ++i) {
    std::map<std::string, std::string> sent;
    for (const auto& [k, v] : seen[i].headers)
      if (!text::starts_with(k, "REMOTE_") && !text::starts_with(k, "LOCAL_")) sent[text::ascii_lower(k)] = v;
    const std::string host = i == 1 ? "other.example" : "lab.example";
    const std::map<std::string, std::string> want = {
        {"user-agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 "
         "Safari/537.36 Kestrum"},
        {"accept", i == 2 ? "application/json" : "text/html,application/xhtml+xml,application/pdf,image/*,*/*;q=0.8"},
        {"accept-language", "en-US,en;q=0.9"},
        {"referer", "http://lab.example:" + std::to_string(lab.port()) + "/"},
        {"connection", "close"},
        {"accept-encoding", "identity"},
        {"host", host + ":" + std::to_string(lab.port())},
    };
    EXPECT_EQ(sent, want) << i;
  }
  EXPECT_TRUE(inner.requests().empty()) << "the proxy variables changed nothing";
}

TEST_F(FakeLab, LinksThatCantBeSentAsWrittenReachNothing) {
  EXPECT_EQ(failure(lab.url("/a b.pdf")), UNREADABLE);
  EXPECT_EQ(failure(lab.url("/caf\xc3\xa9.pdf")), UNREADABLE);
  EXPECT_EQ(failure("http://user:secret@lab.example:" + std::to_string(lab.port()) + "/r.pdf"), UNREADABLE);
  EXPECT_EQ(failure("http://user@lab.example:" + std::to_string(lab.port()) + "/r.pdf"),
            "Couldn't find user@lab.example -- check the link, and that this computer is online.");
  EXPECT_TRUE(lab.requests().empty());
  // The host goes out as it is looked up, whatever its letter case.
  EXPECT_EQ(internal::get("http://LAB.Example:" + std::to_string(lab.port()) + "/r.pdf").body, PDF);
  EXPECT_EQ(lab.requests().size(), 1u);
}

TEST_F(FakeLab, TheFileNameHintOfContentDisposition) {
  struct Case {
    const char* header;
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {"attachment; filename=\"BP10 0412 COA.pdf\"", "BP10 0412 COA.pdf"},
      {"attachment; filename=coa.pdf; size=10", "coa.pdf"},
      {"attachment; filename*=UTF-8''caf%C3%A9%20coa.pdf; filename=\"cafe.pdf\"", "café coa.pdf"},
      {"attachment; filename=\"first.pdf\"; filename*=utf-8''second.pdf", "first.pdf"},
      {"attachment; filename*=iso-8859-1'en'caf%E9.pdf", "iso-8859-1'en'caf\xEF\xBF\xBD.pdf"},
      {"attachment; myfilename=inner.pdf", "inner.pdf"},
      {"FILENAME=%FFbad.pdf",
       "\xEF\xBF\xBD"
       "bad.pdf"},
      {"attachment", std::nullopt},
      {"attachment; filename=\"\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::disposition_name(c.header), c.hint) << c.header;
  const internal::Got g = internal::get(lab.url("/named?cd=attachment%3B%20filename%3D%22My%20COA.pdf%22"));
  EXPECT_EQ(g.name, std::optional<std::string>("My COA.pdf"));
}

TEST(Kind, TheFirstBytesTellTheKind) {
  struct Case {
    std::string data;
    std::string kind;
  };
  const Case cases[] = {
      {"%PDF-1.7 ...", ".pdf"},
      {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", ".png"},
      {"\xFF\xD8\xFF\xE0 jpeg", ".jpg"},
      {"GIF87a....", ".gif"},
      {"GIF89a....", ".gif"},
      {"RIFF\x10\x20\x30\x40WEBPVP8 ", ".webp"},
      {"RIFFxxxxWAVE", ""},
      {"RIFFxxxxWEB", ""},
      {"%PDF", ""},
      {"<!doctype html>", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::kind(c.data), c.kind) << c.data;
}

// TLS with the fake's certificate from a test authority, checked for the
// link's name although the connection goes to the pinned address.
class FakeTlsLab : public ::testing::Test {
 protected:
  void SetUp() override {
    kr::testing::write_file(dir / "ca.pem", kr::testing::pem(pki.ca.get()));
    names->set("lab.example", {{"127.0.0.2"}});
  }
  void TearDown() override { internal::reset_policy(); }

  std::string outcome(X509* cert) {
    Site site("127.0.0.2", cert, pki.leaf_key.get());
    site.server().Get("/r.pdf",
                      [](const httplib::Request&, httplib::Response& r) { r.set_content(PDF, "application/pdf"); });
    site.start();
    internal::set_policy(testing::policy_for({site.port()}, names, (dir / "ca.pem").string()));
    try {
      return internal::get(site.url("/r.pdf")).body == PDF ? "fetched" : "wrong body";
    } catch (const FetchError& e) {
      return e.what();
    }
  }

  kr::testing::Pki pki;
  kr::testing::TempDir dir;
  std::shared_ptr<Names> names = std::make_shared<Names>();
};

TEST_F(FakeTlsLab, TheNameIsCheckedAndEachCertificateFailureIsWorded) {
  EXPECT_EQ(outcome(pki.leaf("DNS:lab.example").get()), "fetched");

  kr::testing::Key stranger_key{EVP_EC_gen("P-256")};
  kr::testing::Cert stranger = kr::testing::make_cert(stranger_key.get(), "Unknown Authority", -3600, 86400, true);
  kr::testing::Cert unknown = kr::testing::make_cert(pki.leaf_key.get(), "lab.example", -3600, 86400, false,
                                                     stranger.get(), stranger_key.get(), "DNS:lab.example");
  EXPECT_EQ(outcome(unknown.get()), net::cert_words("lab.example"));

  kr::testing::Cert expired = kr::testing::make_cert(pki.leaf_key.get(), "lab.example", -7 * 86400, -86400, false,
                                                     pki.ca.get(), pki.ca_key.get(), "DNS:lab.example");
  const std::string old = outcome(expired.get());
  EXPECT_TRUE(text::starts_with(old, "Couldn't reach the site: ") && text::ends_with(old, ".")) << old;
  EXPECT_TRUE(text::contains(old, "expired")) << old;

  const std::string misnamed = outcome(pki.leaf("DNS:elsewhere.example").get());
  EXPECT_TRUE(text::starts_with(misnamed, "Couldn't reach the site: ")) << misnamed;
  EXPECT_NE(misnamed, old);
}

}  // namespace
}  // namespace kr::coa_fetch
