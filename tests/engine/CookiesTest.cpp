/*
 * Tests the cookie support. ReadCookiesFile parses tab-separated cookie-file text into kept lines
 * plus one warning per skipped line. CookieHeaderFor builds the Cookie header a URL gets from a
 * jar at a given time, applying the domain, host-only, path, secure and expiry fields of each
 * line.
 */
#include "engine/Cookies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(Cookies, ReadCookiesFileSkipsBrokenLinesWithAWarning) {
  const TCookiesFile file = ReadCookiesFile("# Netscape HTTP Cookie File\n"
                                            "\n"
                                            ".a.example\tTRUE\t/\tFALSE\t0\tsid\t1\r\n"
                                            "#HttpOnly_a.example\tFALSE\t/\tTRUE\t99\th\t2\n"
                                            "a.example\tTRUE\t/\tFALSE\t0\tsid\n"        // six fields
                                            "a.example\tMAYBE\t/\tFALSE\t0\tsid\t1\n"    // no flag
                                            "a.example\tTRUE\tnoslash\tFALSE\t0\ts\t1\n" // no path
                                            "a.example\tTRUE\t/\tFALSE\tsoon\ts\t1\n"    // no expiry
                                            "a.example\tTRUE\t/\tFALSE\t0\ts\tx;y\n");   // ";" in the value
  EXPECT_EQ(file.Lines.size(), 2U);
  ASSERT_EQ(file.Warnings.size(), 5U);
  EXPECT_EQ(file.Warnings.front(), "line 5 is no cookie and is skipped");
}

TEST(Cookies, OnlyMatchingCookiesAreSent) {
  const std::vector<std::string> jar{
      "example.org\tTRUE\t/\tFALSE\t0\tall\t1",       // the domain and its subdomains
      "www.example.org\tFALSE\t/\tFALSE\t0\tonly\t2", // that host only
      "example.org\tTRUE\t/dl\tFALSE\t0\tdl\t3",      // below /dl
      "example.org\tTRUE\t/\tTRUE\t0\tsecure\t4",     // https only
      "example.org\tTRUE\t/\tFALSE\t1000\told\t5",    // expired at 1000
      "other.org\tTRUE\t/\tFALSE\t0\tother\t6",
      ".0.0.1\tTRUE\t/\tFALSE\t0\tpart\t7", // no domain of an address
      "127.0.0.1\tTRUE\t/\tFALSE\t0\tip\t8",
  };
  struct Case {
    std::string url, header;
  };
  const Case cases[] = {
      {"http://www.example.org/dl/x.iso", "all=1; only=2; dl=3"},
      {"https://www.example.org/dl/x.iso", "all=1; only=2; dl=3; secure=4"},
      {"http://example.org/dlx/x.iso", "all=1"}, // /dlx is not below /dl
      {"http://cdn.example.org/dl", "all=1; dl=3"},
      {"http://badexample.org/", ""}, // a suffix is no subdomain
      {"http://other.org/", "other=6"},
      {"http://EXAMPLE.org/", "all=1"},
      {"http://127.0.0.1/", "ip=8"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CookieHeaderFor(jar, TUrl(c.url), 1000), c.header) << c.url;
  // At time 999 the cookie expiring at 1000 is still sent, while at 1000 it was not. A cookie
  // therefore lapses once the time reaches its expiry, and an expiry of 0 is sent at any time.
  EXPECT_EQ(CookieHeaderFor(jar, TUrl("http://example.org/"), 999), "all=1; old=5");
}

} // namespace
} // namespace velmora
