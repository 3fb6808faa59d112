// The public address read from a trace page served on loopback.
#include "stores/diagnose.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "support/testing.h"

namespace kr::stores {
namespace {

TEST(MyInternetAddress, TakesTheFirstExactIpLine) {
  struct Row {
    std::string name;
    int status;
    std::string body;
    std::optional<std::string> want;
  };
  const std::string none = "an address Cloudflare didn't report";
  const std::vector<Row> rows = {
      {"address", 200, "fl=1\nh=x\nip=203.0.113.7\nts=1\nip=198.51.100.1\n", "203.0.113.7"},
      {"crlf lines", 200, "fl=1\r\nip=2001:db8::7\r\n", "2001:db8::7"},
      {"no ip line", 200, "fl=1\nh=x\n", none},
      {"blank inside", 200, "ip=203.0.113.7 x\nip=\n", none},
      {"indented", 200, " ip=203.0.113.7\n", none},
      {"past the first 4096 bytes", 200, std::string(4096, 'x') + "\nip=203.0.113.7\n", none},
      {"error status", 500, "ip=203.0.113.7\n", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::PeerServer peer;
    peer.server().Get("/cdn-cgi/trace", [&](const httplib::Request&, httplib::Response& res) {
      res.status = row.status;
      res.set_content(row.body, "text/plain");
    });
    peer.start();
    use_trace_page_for_tests(peer.url("/cdn-cgi/trace"));
    EXPECT_EQ(_my_internet_address(), row.want);
    const auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "Kestrum");
  }
  use_trace_page_for_tests("http://127.0.0.1:" + std::to_string(testing::free_port()) + "/cdn-cgi/trace");
  EXPECT_EQ(_my_internet_address(), std::nullopt);
  use_trace_page_for_tests("");
}

}  // namespace
}  // namespace kr::stores
