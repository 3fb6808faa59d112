// Which links and addresses a certificate fetch may reach: the link rules,
// the address blocks at and just past their edges, the look-up's answers.
#include <gtest/gtest.h>

#include "core/text.h"
#include "documents/coa_fetch/coa_fetch.h"
#include "documents/coa_fetch/fake_lab.h"
#include "documents/coa_fetch/internal/policy.h"
#include "net/address.h"

namespace kr::coa_fetch {
namespace {

using internal::check_host;
using testing::inside;

// Stands for "no exception" in the expected outcomes, so one string comparison covers both
// accepted links and the exact wording of a refusal.
const std::string OK = "ok";
const std::string INVALID = "That link isn't a valid web address.";
const std::string ONLY_WEB = "Only web links (http:// or https://) can be fetched.";
std::string unusual(int port) {
  return "That link names an unusual port (" + std::to_string(port) +
         "). Open it in your browser, download the COA, then upload it here.";
}

// Turns the check's result into a string for the tables below. Only FetchError is caught; an
// exception of another type leaves this function and fails the test.
std::string checked(const std::string& url) {
  try {
    check_host(url);
    return OK;
  } catch (const FetchError& e) {
    return e.what();
  }
}

// The policy is state shared by the whole process. Resetting it before each test gives the default
// resolver, and resetting it afterwards keeps one test's fake names from reaching the next, even
// when an assertion has failed.
class LinkCheck : public ::testing::Test {
 protected:
  void SetUp() override { internal::reset_policy(); }
  void TearDown() override { internal::reset_policy(); }
};

TEST(PublicAddress, EachBlockAtAndJustPastItsEdges) {
  struct Case {
    const char* ip;
    bool is_public;
  };
  const Case cases[] = {
      {"0.0.0.0", false},
      {"0.255.255.255", false},
      {"1.0.0.0", true},
      {"9.255.255.255", true},
      {"10.0.0.0", false},
      {"10.255.255.255", false},
      {"11.0.0.0", true},
      {"100.63.255.255", true},
      {"100.64.0.0", false},
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      {"126.255.255.255", true},
      {"127.0.0.1", false},
      {"128.0.0.0", true},
      {"169.253.255.255", true},
      {"169.254.1.1", false},
      {"169.255.0.0", true},
      {"172.15.255.255", true},
      {"172.16.0.0", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      {"191.255.255.255", true},
      {"192.0.0.0", false},
      {"192.0.0.8", false},
      {"192.0.0.9", true},
      {"192.0.0.10", true},
      {"192.0.0.11", false},
      {"192.0.0.255", false},
      {"192.0.1.0", true},
      {"192.0.2.0", false},
      {"192.0.2.255", false},
      {"192.0.3.0", true},
      {"192.167.255.255", true},
      {"192.168.0.0", false},
      {"192.168.255.255", false},
      {"192.169.0.0", true},
      {"198.17.255.255", true},
      {"198.18.0.0", false},
      {"198.19.255.255", false},
      {"198.20.0.0", true},
      {"198.51.99.255", true},
      {"198.51.100.0", false},
      {"198.51.101.0", true},
      {"203.0.112.255", true},
      {"203.0.113.0", false},
      {"203.0.114.0", true},
      {"223.255.255.255", true},
      {"224.0.0.0", false},
      {"224.0.0.1", false},
      {"239.255.255.255", false},
      {"240.0.0.0", false},
      {"255.255.255.254", false},
      {"255.255.255.255", false},
      {"8.8.8.8", true},
      // IPv6
      {"::", false},
      {"::1", false},
      {"::2", false},
      {"::ffff:8.8.8.8", false},
      {"::8.8.8.8", false},
      {"::1:0:0", true},
      {"64:ff9b::808:808", false},
      {"64:ff9b:1::1", false},
      {"64:ff9b:2::1", true},
      {"100::1", false},
      {"100:0:0:1::", true},
      {"2001::1", false},
      {"2001:0:4136:e378::1", false},
      {"2001:1::1", true},
      {"2001:1::2", true},
      {"2001:1::3", false},
      {"2001:2::1", false},
      {"2001:3::1", true},
      {"2001:4:112::1", true},
      {"2001:4:113::1", false},
      {"2001:10::1", false},
      {"2001:20::1", true},
      {"2001:2f:ffff::1", true},
      {"2001:30::1", true},
      {"2001:3f::1", true},
      {"2001:40::1", false},
      {"2001:1ff::1", false},
      {"2001:200::1", true},
      {"2001:db8::1", false},
      {"2001:db9::1", true},
      {"2002:808:808::1", false},
      {"2003::1", true},
      {"3ffe:ffff::1", true},
      {"3fff::1", false},
      {"3fff:fff::1", false},
      {"3fff:1000::1", true},
      {"fbff::1", true},
      {"fc00::1", false},
      {"fdff::1", false},
      {"fe00::1", true},
      {"fe80::1", false},
      {"febf::1", false},
      {"fec0::1", true},
      {"ff02::1", false},
      {"ff00::", false},
      {"2606:4700::1111", true},
      {"not an address", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(net::public_address(c.ip), c.is_public) << c.ip;
}

// Nearly all hosts here are literal addresses, so the default resolver gives the same answers on
// any machine without asking a name server. The exception is localhost, which the system resolves
// itself.
TEST_F(LinkCheck, TheLinkRulesWithTheSystemResolverOnLiterals) {
  struct Case {
    const char* url;
    std::string outcome;
  };
  // The scheme is matched without regard to case, and ports 80 and 443 are accepted with either
  // scheme. Ports 0 and 65535 can be read as ports and are reported as unusual, whereas 65536 does
  // not fit in 16 bits and makes the link invalid. A link with no host gets the same message as
  // one with a wrong scheme. For IPv6 hosts the message shows the address without its brackets.
  const Case cases[] = {
      {"http://8.8.8.8/", OK},
      {"HTTPS://8.8.8.8/x.pdf", OK},
      {"http://8.8.8.8:443/", OK},
      {"https://8.8.8.8:80/", OK},
      {"http://8.8.8.8:81/", unusual(81)},
      {"https://8.8.8.8:0/", unusual(0)},
      {"http://8.8.8.8:65535/", unusual(65535)},
      {"http://8.8.8.8:65536/", INVALID},
      {"http://8.8.8.8:8x/", INVALID},
      {"http://[::1/", INVALID},
      {"ftp://8.8.8.8/x.pdf", ONLY_WEB},
      {"file:///etc/passwd", ONLY_WEB},
      {"mailto:lab@example.com", ONLY_WEB},
      {"http:///x.pdf", ONLY_WEB},
      {"8.8.8.8/x.pdf", ONLY_WEB},
      {"http://localhost/", inside("localhost")},
      {"http://127.0.0.1/", inside("127.0.0.1")},
      {"http://10.1.2.3/", inside("10.1.2.3")},
      {"http://192.168.1.1/", inside("192.168.1.1")},
      {"http://169.254.1.1/", inside("169.254.1.1")},
      {"http://100.64.0.1/", inside("100.64.0.1")},
      {"http://192.0.0.8/", inside("192.0.0.8")},
      {"http://192.0.0.9/", OK},
      {"http://192.0.0.10/", OK},
      {"http://224.0.0.1/", inside("224.0.0.1")},
      {"http://[::1]/", inside("::1")},
      {"http://[fe80::1]/", inside("fe80::1")},
      {"http://[fc00::1]/", inside("fc00::1")},
      {"http://[ff02::1]/", inside("ff02::1")},
      {"http://[::ffff:8.8.8.8]/", inside("::ffff:8.8.8.8")},
      {"http://[2002:808:808::1]/", inside("2002:808:808::1")},
      {"http://[2001:0:4136:e378::1]/", inside("2001:0:4136:e378::1")},
      {"http://[64:ff9b::808:808]/", inside("64:ff9b::808:808")},
      {"http://[2001:4860:4860::8888]/", OK},
      {"http://user@8.8.8.8/", OK},  // the check itself looks at the host; the request refuses the user
  };
  for (const Case& c : cases) EXPECT_EQ(checked(c.url), c.outcome) << c.url;
}

TEST_F(LinkCheck, EveryAddressOfANameIsCheckedAndTheFirstIsConnectedTo) {
  auto names = std::make_shared<testing::Names>();
  // The public address comes first on purpose: a check that stopped after one answer would let
  // this name through. One inside address is enough to refuse the whole name.
  names->set("mixed.example", {{"8.8.8.8", "10.0.0.1"}});
  names->set("public.example", {{"2606:4700::1111", "8.8.8.8"}});
  names->set("zoned.example", {{"fe80::1%eth0"}});
  // A zone suffix must neither hide an inside address nor spoil a public one. Here "%eth0" is
  // dropped from the address that public_ip returns, while fe80::1%eth0 above is still refused.
  names->set("zoned-public.example", {{"2606:4700::1111%eth0"}});
  names->set("empty.example", {{}});
  // Only the IDNA form is registered, so the lookup of BÜCHER.example below succeeds only if the
  // name was lowercased and converted first. Looked up as typed, it would end in the "Couldn't
  // find" message.
  names->set("xn--bcher-kva.example", {{"8.8.8.8"}});
  // Must come before the first check, since the names above exist only in this fake resolver.
  // TearDown puts the default policy back.
  internal::set_policy(testing::policy_for({}, names));
  EXPECT_EQ(checked("https://mixed.example/coa.pdf"), inside("mixed.example"));
  // Both addresses are public, so the order decides: the first answer is the one returned, not the
  // IPv4 one.
  EXPECT_EQ(internal::public_ip("public.example", 443), "2606:4700::1111");
  EXPECT_EQ(checked("https://zoned.example/"), inside("zoned.example"));
  EXPECT_EQ(internal::public_ip("zoned-public.example", 443), "2606:4700::1111");
  const std::string lost = "Couldn't find {} -- check the link, and that this computer is online.";
  // A name that is known but has no address gives the same message as the next one, which was
  // never registered.
  EXPECT_EQ(checked("https://empty.example/"), text::fill(lost, {"empty.example"}));
  EXPECT_EQ(checked("https://nowhere.example/"), text::fill(lost, {"nowhere.example"}));
  // A name outside ASCII is looked up in its IDNA form; one that has none
  // is no web address.
  EXPECT_EQ(checked("https://BÜCHER.example/"), OK);
  // A DNS label holds at most 63 characters, so 64 is one too many. The outcome is INVALID and not
  // "Couldn't find", which shows that the name is rejected before any lookup. The empty label in
  // the next case ends the same way.
  EXPECT_EQ(checked("https://" + std::string(64, 'a') + ".example/"), INVALID);
  EXPECT_EQ(checked("https://a..example/"), INVALID);
}

}  // namespace
}  // namespace kr::coa_fetch
