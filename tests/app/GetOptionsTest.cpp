/*
 * Checks how ParseGetOptions turns command-line arguments into options or an error message, and
 * how TCommandLineCredentials picks the user and password for an address. Each table case is
 * parsed on its own. An error case only needs its expected text to appear somewhere in Error,
 * while an accepted case must have an empty Error and the expected UsesQueue answer. Follow-up
 * checks then read single fields of the parsed options.
 */
#include "app/GetOptions.h"
#include "app/GetEngine.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(GetOptionsTest, SeveralUrlsAndTheQueueOptions) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error; // a part of the message; empty: understood
    bool queue;
  };
  // The queue is used for more than one address, and for -j, --shutdown and --hang-up; -o or -m
  // alone keep a single download. -j rejects both 0 and 65, and -n accepts 32 but not 33.
  const std::vector<Case> cases = {
      {{"http://h/a"}, "", false},
      {{"-o", "x", "http://h/a"}, "", false},
      {{"-m", "http://m/a", "http://h/a"}, "", false},
      {{"http://h/a", "ftp://h/b"}, "", true},
      {{"-j", "2", "http://h/a"}, "", true},
      {{"--shutdown", "http://h/a"}, "", true},
      {{"--hang-up", "-o", "x", "http://h/a"}, "", true},
      {{"-j", "0", "http://h/a"}, "-j needs a number", false},
      {{"-j", "65", "http://h/a"}, "-j needs a number", false},
      {{"-n", "32", "http://h/a"}, "", false},
      {{"-n", "33", "http://h/a"}, "-n needs a number of parts from 1 to 32", false},
      {{"-j"}, "needs a value", false},
      {{"--insecure", "--ca-certificate", "ca.pem", "https://h/a"}, "", false},
      {{"https://h/a", "--ca-certificate"}, "needs a value", false},
      {{"-o", "x", "http://h/a", "http://h/b"}, "-o names one file", false},
      {{"-m", "http://m/a", "http://h/a", "http://h/b"}, "-m and --extract", false},
      {{"--extract", "d", "--shutdown", "http://h/a"}, "-m and --extract", false},
      {{"--proxy", "socks5h://h:1080", "http://h/a"}, "", false},
      {{"--proxy", "socks4://h:1080", "http://h/a"}, "--proxy needs socks5h://", false},
      {{"--proxy", "socks5://h:99999", "http://h/a"}, "--proxy needs socks5h://", false},
  };
  for (const Case &c : cases) {
    const TGetOptionsResult parsed = ParseGetOptions(c.arguments);
    const std::string shown = ::testing::PrintToString(c.arguments);
    if (!c.error.empty()) {
      // The expected text is searched for rather than compared, so a message may carry more words
      // around it; the printed arguments name the failing case.
      EXPECT_NE(parsed.Error.find(c.error), std::string::npos) << shown << ": " << parsed.Error;
      // Error cases stop here, so their queue flag is never compared.
      continue;
    }
    EXPECT_EQ(parsed.Error, "") << shown;
    EXPECT_EQ(UsesQueue(parsed.Options), c.queue) << shown;
  }
  // Options may sit between addresses: -j 3 is read as an option, the first address stays in Url,
  // and both addresses land in Urls in their given order.
  const TGetOptionsResult two = ParseGetOptions({"http://h/a", "-j", "3", "ftp://h/b"});
  EXPECT_EQ(two.Options.Url, "http://h/a");
  EXPECT_EQ(two.Options.Urls, (std::vector<std::string>{"http://h/a", "ftp://h/b"}));
  EXPECT_EQ(two.Options.Jobs, 3);
  const TGetOptionsResult tls = ParseGetOptions({"--insecure", "--ca-certificate", "ca.pem", "https://h/a"});
  EXPECT_TRUE(tls.Options.Insecure);
  EXPECT_EQ(tls.Options.CaCertificate, "ca.pem");
  // Every option with a value keeps to its own field.
  const TGetOptionsResult named = ParseGetOptions({"-o", "x", "-d", "d", "http://h/a"});
  EXPECT_EQ(named.Options.OutputFile, "x");
  EXPECT_EQ(named.Options.Folder, "d");
  EXPECT_EQ(named.Options.ExtractFolder, "");
  EXPECT_FALSE(named.Options.RefreshOnly);
  // A SOCKS5 proxy is no HTTP proxy.
  const TGetOptionsResult socks = ParseGetOptions({"--proxy", "socks5://u:p@h:9050", "http://h/a"});
  // A socks5 address leaves Proxy empty and fills Socks instead, with name, port and the two parts
  // before the @ split apart.
  EXPECT_EQ(socks.Options.Proxy, "");
  ASSERT_TRUE(socks.Options.Socks);
  EXPECT_EQ(*socks.Options.Socks, (TSocksProxy{"h", "9050", "u", "p", false}));
  EXPECT_EQ(ParseGetOptions({"--proxy", "http://p:3128", "http://h/a"}).Options.Proxy, "http://p:3128");
  // --refresh-url takes its value as the output file, like -o, and also sets RefreshOnly.
  const TGetOptionsResult refresh = ParseGetOptions({"--refresh-url", "x", "http://h/new"});
  EXPECT_EQ(refresh.Options.OutputFile, "x");
  EXPECT_TRUE(refresh.Options.RefreshOnly);
}

TEST(GetOptionsTest, LimitRateTakesBytesPerSecondWithSuffixes) {
  // The suffixes k and M count in powers of 1024 in either case: 500k is 500 × 1024 = 512000 and
  // 4M is 4 × 1048576 = 4194304. Zero, negatives, a bare suffix, G, fractions and a product too
  // large to hold are all refused.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"1000", 1000},
      {"500k", 512000},
      {"4M", 4194304},
      {"4m", 4194304},
      {"2K", 2048},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"k", std::nullopt},
      {"4G", std::nullopt},
      {"1.5M", std::nullopt},
      {"99999999999M", std::nullopt},
  };
  for (const auto &[text, bytes] : cases) {
    const TGetOptionsResult parsed = ParseGetOptions({"--limit-rate", text, "http://h/a"});
    EXPECT_EQ(parsed.Options.LimitRate, bytes) << text;
    // A refused rate leaves LimitRate empty and sets an error; an accepted one sets the value and
    // no error.
    EXPECT_EQ(parsed.Error.empty(), bytes.has_value()) << text << ": " << parsed.Error;
  }
}

// The command line's user and password come before the address's; the address's password only
// ever goes with the address's own user.
TEST(GetOptionsTest, CredentialsOfTheCommandLineBeforeThoseOfTheAddress) {
  struct Case {
    std::optional<std::string> user, password;
    std::string url, expectedUser, expectedPassword;
  };
  // Without a command-line user or password, an ftp address falls back to anonymous with
  // kAnonymousFtpPassword. A command-line user that differs from the address's drops the address's
  // password and gives an empty one. A matching user keeps it, and a command-line password alone
  // pairs with the address's user.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "ftp://h/f", "anonymous", std::string(kAnonymousFtpPassword)},
      {std::nullopt, std::nullopt, "http://a:pa@h/f", "a", "pa"},
      {"b", "pb", "ftp://a:pa@h/f", "b", "pb"},
      {"b", std::nullopt, "ftp://h/f", "b", ""},
      {"b", std::nullopt, "http://a:pa@h/f", "b", ""},
      {"a", std::nullopt, "http://a:pa@h/f", "a", "pa"},
      {std::nullopt, "pb", "ftp://a:pa@h/f", "a", "pb"},
  };
  for (const Case &c : cases) {
    TCommandLineCredentials credentials(c.user, c.password);
    const TUrl url(c.url);
    EXPECT_EQ(credentials.GetUser(url, ""), c.expectedUser) << c.url;
    EXPECT_EQ(credentials.GetPassword(url, ""), c.expectedPassword) << c.url;
  }
}

} // namespace
} // namespace velmora
