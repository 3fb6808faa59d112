// The fetch's checks and the fetch itself from outside, through
// `kestrum-dev coa_fetch`: refusals word for word with a failing exit
// status, the fetched document's record as JSON, and the test allowance
// only when asked for on the command line.
#include <gtest/gtest.h>

#include "documents/coa_fetch/fake_lab.h"
#include "support/testing.h"

namespace kr::coa_fetch {
namespace {

namespace t = kr::testing;

t::RunResult dev(const std::string& args) {
  return t::run("'" + std::string(KR_BINARY_DIR) + "/kestrum-dev' coa_fetch " + args + " 2>/dev/null");
}

TEST(DevCoaFetch, ChecksAndFetchesFromTheCommandLine) {
  struct Case {
    const char* url;
    int status;
    const char* out;
  };
  const Case cases[] = {
      {"https://8.8.8.8/coa.pdf", 0, "ok\n"},
      {"http://localhost/", 1,
       "That link points inside your own network (localhost). Only public lab websites can be "
       "fetched.\n"},
      {"http://[::ffff:8.8.8.8]/", 1,
       "That link points inside your own network (::ffff:8.8.8.8). Only public lab "
       "websites can be fetched.\n"},
      {"https://8.8.8.8:8443/", 1,
       "That link names an unusual port (8443). Open it in your browser, download the COA, "
       "then upload it here.\n"},
      {"ftp://8.8.8.8/x.pdf", 1, "Only web links (http:// or https://) can be fetched.\n"},
  };
  for (const Case& c : cases) {
    const t::RunResult r = dev(std::string("check '") + c.url + "'");
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_EQ(r.out, c.out) << c.url;
  }

  testing::Site lab("127.0.0.1");
  lab.server().Get("/Batch%2012.pdf", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(testing::PDF, "application/pdf");
  });
  lab.server().Get("/Batch 12.pdf", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(testing::PDF, "application/pdf");
  });
  lab.start();
  const std::string url = lab.url("/Batch%2012.pdf");
  // Without the allowance the fake is out of reach and sees nothing.
  EXPECT_EQ(dev("fetch '" + url + "'").status, 1);
  EXPECT_TRUE(lab.requests().empty());
  const t::RunResult got =
      dev("fetch '" + url + "' --loopback-port " + std::to_string(lab.port()) + " --resolve lab.example=127.0.0.1");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "{\"filename\": \"Batch 12.pdf\", \"ext\": \".pdf\", \"size\": " +
                         std::to_string(testing::PDF.size()) + ", \"source_url\": \"" + url + "\"}\n");
}

}  // namespace
}  // namespace kr::coa_fetch
