// Web addresses split, put together, joined and their queries read.
#include "core/url.h"

#include <gtest/gtest.h>

namespace kr::url {
namespace {

TEST(Url, SplitTakesAnAddressApartLeniently) {
  struct Case {
    const char* address;
    const char* scheme;
    const char* netloc;
    const char* path;
    const char* query;
    const char* fragment;
    std::optional<std::string> host;
  };
  // The scheme comes back in lower case and the netloc as typed, while hostname() drops user
  // information, brackets and port and lower-cases the rest. Blanks and control bytes go from the
  // ends, and a tab goes even from inside the path. Without "//" the text before the colon is a
  // scheme, so "lab.example:443/x.pdf" has no netloc; "1http" begins with a digit and stays in the
  // path.
  const Case cases[] = {
      {"HTTPS://User:Pw@Lab.Example:8443/a/b?x=1&y#top", "https", "User:Pw@Lab.Example:8443", "/a/b", "x=1&y", "top",
       "lab.example"},
      {"http://[2001:DB8::1]:80/x", "http", "[2001:DB8::1]:80", "/x", "", "", "2001:db8::1"},
      {" \t\x01http://a.example/p\tq\r\n", "http", "a.example", "/pq", "", "", "a.example"},
      {"lab.example:443/x.pdf", "lab.example", "", "443/x.pdf", "", "", std::nullopt},
      {"//cdn.example/x.png", "", "cdn.example", "/x.png", "", "", "cdn.example"},
      {"../files/coa.pdf?v=2#p", "", "", "../files/coa.pdf", "v=2", "p", std::nullopt},
      {"mailto:lab@example.com", "mailto", "", "lab@example.com", "", "", std::nullopt},
      {"1http://x/", "", "", "1http://x/", "", "", std::nullopt},
      {"http://a.example#f?not-query", "http", "a.example", "", "", "f?not-query", "a.example"},
      {"http://user@/x", "http", "user@", "/x", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const Parts p = split(c.address);
    EXPECT_EQ(p.scheme, c.scheme) << c.address;
    EXPECT_EQ(p.netloc, c.netloc) << c.address;
    EXPECT_EQ(p.path, c.path) << c.address;
    EXPECT_EQ(p.query, c.query) << c.address;
    EXPECT_EQ(p.fragment, c.fragment) << c.address;
    EXPECT_EQ(p.hostname(), c.host) << c.address;
  }
  // An unpaired bracket on either side is refused by split itself, before a host or port is asked
  // for.
  EXPECT_THROW(split("http://[::1/x"), BadUrl);
  EXPECT_THROW(split("http://::1]/x"), BadUrl);
}

TEST(Url, PortsAndUserInformation) {
  EXPECT_EQ(split("http://a.example:0/").port(), 0);
  EXPECT_EQ(split("http://a.example:65535/").port(), 65535);
  // An empty port reads as absent, which must stay distinct from the real port 0 above.
  EXPECT_EQ(split("http://a.example:/").port(), std::nullopt);
  EXPECT_EQ(split("http://[::1]:8080/").port(), 8080);
  EXPECT_EQ(split("http://[::1]/").port(), std::nullopt);
  // In turn: one above the highest port, a letter, a sign, 80000 behind leading zeros, and a digit
  // that isn't ASCII. The check passes whether split or port() throws.
  for (const char* bad : {"http://a.example:65536/", "http://a.example:8o/", "http://a.example:-1/",
                          "http://a.example:0000080000/", "http://a.example:\xd9\xa1/"})
    EXPECT_THROW(split(bad).port(), BadUrl) << bad;
  EXPECT_EQ(split("http://u:p@a.example/").userinfo(), "u:p");
  // The last @ of the netloc ends the user information; an @ after the first slash belongs to the
  // path.
  EXPECT_EQ(split("http://a@b@a.example/").userinfo(), "a@b");
  EXPECT_EQ(split("http://a.example/@x").userinfo(), std::nullopt);
}

TEST(Url, JoinFollowsTheReferenceRules) {
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    const char* ref;
    const char* joined;
  };
  // The normal and abnormal examples of RFC 3986, section 5.4.
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"http:g", "http://a/b/c/g"},
      {"HTTPS://Other.example/x", "HTTPS://Other.example/x"},
  };
  // "../../../g" climbs from /b/c/ to the root in two steps, and the third has nothing left to
  // remove. "http:g" repeats the base's scheme and is read as relative, while another scheme
  // returns the reference untouched, capitals included.
  for (const Case& c : cases) EXPECT_EQ(join(base, c.ref), c.joined) << c.ref;
  EXPECT_EQ(join("https://lab.example", "coa.pdf"), "https://lab.example/coa.pdf");
  EXPECT_EQ(join("", "x.pdf"), "x.pdf");
}

TEST(Url, QueriesDropBlankValues) {
  using Q = std::vector<std::pair<std::string, std::string>>;
  // %2B becomes a plus and a bare + a space, so t is "a+b c". Repeated names stay in order, and
  // the lone byte E9, which isn't valid UTF-8, becomes U+FFFD.
  EXPECT_EQ(parse_query("t=a%2Bb+c&x=&y&t=2&&caf%C3%A9=%E9"),
            (Q{{"t", "a+b c"}, {"t", "2"}, {"café", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(parse_query(""), Q{});
}

TEST(Url, FormEncodingKeepsOrderAndEscapesAllButUnreserved) {
  using Q = std::vector<std::pair<std::string, std::string>>;
  // Unlike parse_query, the encoder keeps a blank value, as "b=".
  EXPECT_EQ(form_encode(Q{{"b", "x y"}, {"a", "caf\xC3\xA9&=+/~_.-"}, {"b", ""}}),
            "b=x+y&a=caf%C3%A9%26%3D%2B%2F~_.-&b=");
  EXPECT_EQ(form_encode(Q{}), "");
  EXPECT_EQ(parse_query(form_encode(Q{{"q", "a b+c"}})), (Q{{"q", "a b+c"}}));
}

}  // namespace
}  // namespace kr::url
