/*
 * Turns the velmora-get argument list into a TGetOptions record plus an error text, and holds the
 * usage text for the same options. ParseGetOptions walks the arguments once. For each option that
 * needs a value it takes the next argument, checking numbers, rates, headers, proxies and
 * checksums through small helpers as it goes; the first problem ends the walk with an error. After
 * the walk it checks how the options combine, using UsesQueue to tell a queued run from a single
 * download, so callers read Error before trusting Options.
 */
#include "app/GetOptions.h"

#include "engine/FileChecksum.h"
#include "store/SettingDefinitions.h"
#include "store/TextChecks.h"

#include <charconv>

namespace velmora {

// Every option named here is accepted by ParseGetOptions, and the "one URL only" notes match the
// checks made after its argument loop.
const char *const kGetUsage =
    "Usage: velmora-get [options] URL...\n"
    "       velmora-get --stats\n"
    "Downloads each URL (http://, https:// or ftp://) in several parts at once, resuming from the part "
    "files\n"
    "of an earlier run of the same command. Several URLs wait in a queue; failed ones are retried\n"
    "after a countdown (the RetryTimes and RetryDelay settings).\n"
    "\n"
    "  -o FILE          save as FILE (one URL only); an unfinished download of FILE from another\n"
    "                   address goes on from URL when URL serves the same file\n"
    "  --refresh-url FILE\n"
    "                   go on with the unfinished download of FILE from URL (same file only)\n"
    "  -d DIR           save into DIR (default: the current folder)\n"
    "  -n N             number of parts (default: the SplitParts setting)\n"
    "  -m URL           another server with the same file (repeatable; one URL only)\n"
    "  -j N             downloads at a time (default: the MaxSimultaneousDownloads setting)\n"
    "  --limit-rate RATE\n"
    "                   receive at most RATE bytes per second for each download (suffix k or M)\n"
    "  --proxy URL      proxy for this run: an HTTP proxy, or a SOCKS5 proxy as\n"
    "                   socks5h://[USER:PASS@]HOST:PORT (it looks names up) or socks5://...\n"
    "  --ca-certificate FILE\n"
    "                   trust the CA certificates in FILE (PEM) besides the system's\n"
    "  --insecure       do not check the certificates of https servers\n"
    "  --user NAME      user name (default: the URL's)\n"
    "  --password TEXT  password (default: the URL's)\n"
    "  --checksum ALGO=HEX\n"
    "                   check the file against this value (sha256, sha512, sha1, md5)\n"
    "  --checksum-url URL\n"
    "                   check the file against its line in this list (SHA256SUMS, x.sha256)\n"
    "  --header \"Name: value\"\n"
    "                   send this header with every request (repeatable)\n"
    "  --referer URL    send this Referer\n"
    "  --user-agent TEXT\n"
    "                   send this User-Agent\n"
    "  --load-cookies FILE\n"
    "                   send the matching cookies of this cookies.txt file\n"
    "  --extract DIR    unpack the downloaded zip archive into DIR (one URL only)\n"
    "  --hang-up        hang up the dial-up connections after the last download\n"
    "  --shutdown       switch the machine off after the last download\n"
    "  --stats          write the server statistics pages and print their paths\n"
    "  -q               quiet: only errors\n"
    "  -h, --help       this text\n";

namespace {

// Parses whole decimal text within an inclusive range: "8" with 1..64 gives 8, while "8x", " 8",
// "+8", "" and "65" give nothing, because from_chars stops at any character it cannot read.
std::optional<int32_t> NumberFrom(const std::string &text, int32_t minimum, int32_t maximum) {
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check is what rejects trailing text; from_chars alone would accept the leading digits
  // of "8x".
  if (error != std::errc() || end != text.data() + text.size() || value < minimum || value > maximum)
    return std::nullopt;
  return value;
}

// Bytes per second: a whole number, times 1024 with the suffix k, times 1048576 with M.
std::optional<int64_t> RateFrom(const std::string &text) {
  std::string_view digits(text);
  int64_t factor = 1;
  // Only the last character is read as a suffix, so "4M" and "4m" both give 4 * 1048576 = 4194304
  // and "500k" gives 512000. "4MB" fails because 'B' is no suffix and "4MB" is then not all
  // digits.
  if (digits.ends_with('k') || digits.ends_with('K'))
    factor = 1024;
  else if (digits.ends_with('M') || digits.ends_with('m'))
    factor = int64_t{1024} * 1024;
  if (factor != 1)
    digits.remove_suffix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The ceiling is 2^40 bytes per second; dividing it by the factor before comparing keeps value *
  // factor from passing it or overflowing. With M, for example, the number may be at most 1048576.
  constexpr int64_t kMostPerSecond = int64_t{1} << 40;
  // Zero and negative rates are refused, and so is a bare suffix such as "k", which leaves digits
  // empty.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 1 ||
      value > kMostPerSecond / factor)
    return std::nullopt;
  return value * factor;
}

// A header line the server must read as one "Name: value" line.
std::string HeaderError(const std::string &header) {
  // Returns an empty string when the header is acceptable, otherwise the message to show. Only the
  // first colon splits name from value, so a value may itself hold colons, but ":x" with an empty
  // name is refused.
  const std::size_t colon = header.find(':');
  if (colon == std::string::npos || colon == 0)
    return "--header needs \"Name: value\", not \"" + header + "\"";
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(header[i]);
    // Each name byte must be visible ASCII and none of the listed separators, so "X-Id: 1" passes
    // and "X Id: 1" fails on the space.
    if (c <= 0x20 || c >= 0x7F ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos)
      return "--header: \"" + header.substr(0, colon) + "\" is no header name";
  }
  return {};
}

} // namespace

TGetOptionsResult ParseGetOptions(const std::vector<std::string> &arguments) {
  TGetOptionsResult result;
  TGetOptions &options = result.Options;
  // Every error path returns through here, so the caller gets the options parsed so far together
  // with the message.
  const auto fail = [&](std::string error) {
    result.Error = std::move(error);
    return result;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    // Moves the loop index past the value it returns, so the value is not read again as an
    // argument; gives null when the option is the last argument.
    const auto value = [&]() -> const std::string * {
      return i + 1 < arguments.size() ? &arguments[++i] : nullptr;
    };
    // The branch chain below ends in a plain else that only --extract reaches, so a new value
    // option needs both a name here and its own branch before that else.
    const bool takesValue =
        argument == "-o" || argument == "-d" || argument == "-n" || argument == "-m" || argument == "-j" ||
        argument == "--proxy" || argument == "--user" || argument == "--password" ||
        argument == "--extract" || argument == "--ca-certificate" || argument == "--checksum" ||
        argument == "--checksum-url" || argument == "--header" || argument == "--referer" ||
        argument == "--user-agent" || argument == "--load-cookies" || argument == "--refresh-url" ||
        argument == "--limit-rate";
    if (takesValue) {
      const std::string *given = value();
      if (given == nullptr)
        return fail("option " + argument + " needs a value");
      // Every value goes through this check before its option's own check.
      if (HoldsLineBreak(*given))
        return fail("the value of " + argument + " holds a line break, which no request may carry");
      // Both options name the file. RefreshOnly is only ever switched on, so "--refresh-url a -o
      // b" keeps it on and saves to b.
      if (argument == "-o" || argument == "--refresh-url") {
        options.OutputFile = *given;
        options.RefreshOnly |= argument == "--refresh-url";
      } else if (argument == "-d")
        options.Folder = *given;
      else if (argument == "-n") {
        // As many parts as the SplitParts setting allows.
        const TIntegerSetting &parts = setting::SplitParts;
        // The accepted range comes from the SplitParts setting definition, so it follows that
        // definition's bounds.
        options.Parts = NumberFrom(*given, parts.Minimum, parts.Maximum);
        if (!options.Parts)
          return fail("-n needs a number of parts from " + std::to_string(parts.Minimum) + " to " +
                      std::to_string(parts.Maximum) + ", not \"" + *given + "\"");
      } else if (argument == "-j") {
        options.Jobs = NumberFrom(*given, 1, 64);
        if (!options.Jobs)
          return fail("-j needs a number of downloads from 1 to 64, not \"" + *given + "\"");
      } else if (argument == "--limit-rate") {
        options.LimitRate = RateFrom(*given);
        if (!options.LimitRate)
          return fail("--limit-rate needs bytes per second, such as 500k or 4M, not \"" + *given + "\"");
      } else if (argument == "-m")
        options.Mirrors.push_back(*given);
      else if (argument == "--proxy") {
        // Any value starting with "socks" must parse as a SOCKS URL; every other value is kept
        // unchecked as an HTTP proxy.
        if (given->starts_with("socks")) {
          options.Socks = ParseSocksUrl(*given);
          if (!options.Socks)
            return fail("--proxy needs socks5h://[user:password@]host[:port] or socks5://..., not \"" +
                        *given + "\"");
        } else
          options.Proxy = *given;
      } else if (argument == "--user")
        options.User = *given;
      else if (argument == "--password")
        options.Password = *given;
      else if (argument == "--ca-certificate")
        options.CaCertificate = *given;
      else if (argument == "--checksum") {
        const TChecksumParse checksum = ParseChecksum(*given);
        if (!checksum.Checksum)
          return fail(checksum.Error);
        // What is kept is the parsed checksum's own Text(), not the text as typed.
        options.Checksum = checksum.Checksum->Text();
      } else if (argument == "--checksum-url")
        options.ChecksumUrl = *given;
      else if (argument == "--header") {
        if (std::string error = HeaderError(*given); !error.empty())
          return fail(error);
        options.Headers.push_back(*given);
      } else if (argument == "--referer")
        options.Referer = *given;
      else if (argument == "--user-agent")
        options.UserAgent = *given;
      else if (argument == "--load-cookies")
        options.CookiesFile = *given;
      else
        options.ExtractFolder = *given;
    } else if (argument == "--shutdown") {
      options.Shutdown = true;
    } else if (argument == "--insecure") {
      options.Insecure = true;
    } else if (argument == "--hang-up") {
      options.HangUp = true;
    } else if (argument == "-q") {
      options.Quiet = true;
    } else if (argument == "--stats") {
      options.Statistics = true;
    } else if (argument == "-h" || argument == "--help") {
      options.Help = true;
    } else if (!argument.empty() && argument[0] == '-') {
      return fail("unknown option " + argument);
    } else {
      // The first plain argument is also kept as Url, which single downloads read.
      if (options.Urls.empty())
        options.Url = argument;
      options.Urls.push_back(argument);
    }
  }
  // --stats and --help are the only options that make a URL optional.
  if (options.Url.empty() && !options.Statistics && !options.Help)
    return fail("no URL given");
  if (options.Urls.size() > 1 && !options.OutputFile.empty())
    return fail("-o names one file; give only one URL with it");
  // Each of these options, once given with any value, rules out a queued run.
  const bool singleOnly = !options.Mirrors.empty() || !options.ExtractFolder.empty() ||
                          !options.Checksum.empty() || !options.ChecksumUrl.empty() ||
                          !options.Headers.empty() || !options.Referer.empty() ||
                          !options.UserAgent.empty() || !options.CookiesFile.empty();
  // For example, two URLs with --header, or one URL with both -j 2 and -m, end in this error.
  if (UsesQueue(options) && singleOnly)
    return fail("-m and --extract, and the checksum, header and cookie options, work on a single download, "
                "without -j, --shutdown and --hang-up");
  // Both would set the one checksum the file is checked against, so only one may be given.
  if (!options.Checksum.empty() && !options.ChecksumUrl.empty())
    return fail("give either --checksum or --checksum-url");
  return result;
}

// Giving -j at all, even -j 1, sends a single URL through the queue, and so do --shutdown and
// --hang-up.
bool UsesQueue(const TGetOptions &options) {
  return options.Urls.size() > 1 || options.Jobs || options.Shutdown || options.HangUp;
}

} // namespace velmora
