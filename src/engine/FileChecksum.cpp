/*
 * Turns checksum texts of the form ALGO=HEX into checked values, finds the value a checksum
 * listing gives for one file, and hashes a file through OpenSSL's EVP digest. The kAlgorithms
 * table ties each algorithm to its name and hex length, and parsing, name lookup and guessing from
 * a bare value's length all go through it. Each value found in a listing is rebuilt as "name=hex"
 * and passed to ParseChecksum, so it gets the same checks as a typed one. HashFile reads in 1 MiB
 * blocks and looks at the cancel flag before each block.
 */
#include "engine/FileChecksum.h"

#include "platform/SystemError.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace {

// hexLength serves both to check a value and to guess the algorithm from a bare value; the four
// lengths differ, so the guess has one answer.
struct TAlgorithmInfo {
  TChecksumAlgorithm algorithm;
  std::string_view name;
  std::size_t hexLength;
};

constexpr std::array kAlgorithms{
    TAlgorithmInfo{TChecksumAlgorithm::Md5, "md5", 32},
    TAlgorithmInfo{TChecksumAlgorithm::Sha1, "sha1", 40},
    TAlgorithmInfo{TChecksumAlgorithm::Sha256, "sha256", 64},
    TAlgorithmInfo{TChecksumAlgorithm::Sha512, "sha512", 128},
};

// 1 << 20 = 1048576 bytes per read.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

// Each of the four enumerators is in kAlgorithms, so for any of them find_if stops on a real
// entry.
const TAlgorithmInfo &InfoOf(TChecksumAlgorithm algorithm) {
  return *std::find_if(kAlgorithms.begin(), kAlgorithms.end(),
                       [algorithm](const TAlgorithmInfo &info) { return info.algorithm == algorithm; });
}

// Lowers only ASCII A-Z, whatever the locale; other bytes pass unchanged.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

// Empty text is not hex, so "sha256=" fails; either case of a-f passes.
bool IsHex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Strips '\r' too, so lines of a CRLF listing still compare equal to the file name.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

// The last path component: listings often name "./x.iso" or "dir/x.iso".
std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

const EVP_MD *Digest(TChecksumAlgorithm algorithm) {
  switch (algorithm) {
  case TChecksumAlgorithm::Md5:
    return EVP_md5();
  case TChecksumAlgorithm::Sha1:
    return EVP_sha1();
  case TChecksumAlgorithm::Sha256:
    return EVP_sha256();
  case TChecksumAlgorithm::Sha512:
    return EVP_sha512();
  }
  // Reached only for a value outside the four enumerators.
  return EVP_sha256();
}

// The algorithm a listing's name tells ("SHA256SUMS", "x.iso.sha512", "MD5SUMS"), the longest
// name first so that "sha512" is not read as "sha1".
std::optional<TChecksumAlgorithm> AlgorithmOfListingName(std::string_view listingName) {
  // Only the last path component is searched, so a directory name cannot decide. Example:
  // "SHA512SUMS" becomes "sha512sums", which contains "sha512".
  const std::string lower = Lower(BaseName(listingName));
  for (TChecksumAlgorithm algorithm : {TChecksumAlgorithm::Sha512, TChecksumAlgorithm::Sha256,
                                       TChecksumAlgorithm::Sha1, TChecksumAlgorithm::Md5})
    if (lower.find(InfoOf(algorithm).name) != std::string::npos)
      return algorithm;
  return std::nullopt;
}

// A named algorithm wins: a 64-digit value in "MD5SUMS" fails ParseChecksum's length check.
// Without a name, 64 digits picks sha256.
TChecksumParse FromListedValue(std::string_view hex, std::optional<TChecksumAlgorithm> named) {
  if (named)
    return ParseChecksum(std::string(InfoOf(*named).name) + "=" + std::string(hex));
  for (const TAlgorithmInfo &info : kAlgorithms)
    if (info.hexLength == hex.size())
      return ParseChecksum(std::string(info.name) + "=" + std::string(hex));
  return {std::nullopt, "the listed value \"" + std::string(hex) + "\" is no checksum of a known length"};
}

} // namespace

std::string_view ChecksumAlgorithmName(TChecksumAlgorithm algorithm) { return InfoOf(algorithm).name; }

std::string TChecksum::Text() const { return std::string(ChecksumAlgorithmName(Algorithm)) + "=" + Hex; }

// Splits at the first '='; the name and the hex are both lowered, so "SHA256=AB…" yields the
// algorithm sha256 and lower-case hex.
TChecksumParse ParseChecksum(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos)
    return {std::nullopt, "a checksum is written ALGO=HEX (sha256, sha512, sha1 or md5), not \"" +
                              std::string(text) + "\""};
  const std::string name = Lower(text.substr(0, equals));
  const std::string_view hex = text.substr(equals + 1);
  const auto known = std::find_if(kAlgorithms.begin(), kAlgorithms.end(),
                                  [&name](const TAlgorithmInfo &info) { return info.name == name; });
  if (known == kAlgorithms.end())
    return {std::nullopt, "unknown checksum algorithm \"" + name + "\" (sha256, sha512, sha1 or md5)"};
  if (!IsHex(hex) || hex.size() != known->hexLength)
    return {std::nullopt, "a " + name + " checksum is " + std::to_string(known->hexLength) +
                              " hex digits, not \"" + std::string(hex) + "\""};
  return {TChecksum{known->algorithm, Lower(hex)}, {}};
}

TChecksumParse FindListedChecksum(std::string_view listing, std::string_view listingName,
                                  std::string_view fileName) {
  const std::optional<TChecksumAlgorithm> named = AlgorithmOfListingName(listingName);
  // bareValues holds lines that are a hex value alone; lines counts every line that is neither
  // blank nor a '#' comment.
  std::vector<std::string_view> bareValues;
  std::size_t lines = 0;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    const std::string_view line = Trim(listing.substr(0, end));
    // A last line without '\n' takes the rest of the text and empties the listing, which ends the
    // loop.
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    if (line.empty() || line.front() == '#')
      continue;
    ++lines;
    // "SHA256 (name) = HEX"
    if (const std::size_t open = line.find(" ("), close = line.rfind(") = ");
        open != std::string_view::npos && close != std::string_view::npos && close > open) {
      // Example "SHA256 (x.iso) = ab12": open is 6, close is 13, so the name is the 5 characters
      // "x.iso" and the hex is "ab12".
      const std::string_view name = line.substr(open + 2, close - open - 2);
      const std::string_view hex = Trim(line.substr(close + 4));
      // A match takes its algorithm from the word before " (", not from the listing's name; an
      // unknown word returns ParseChecksum's error instead of searching on.
      if (BaseName(name) == fileName && IsHex(hex)) {
        const std::string algorithm = Lower(line.substr(0, open));
        return ParseChecksum(algorithm + "=" + std::string(hex));
      }
      // A line of this form for another file is skipped, not read again as "HEX name".
      continue;
    }
    // "HEX  name", "HEX *name", or a value alone
    const std::size_t blank = line.find_first_of(" \t");
    const std::string_view hex = line.substr(0, blank);
    if (!IsHex(hex))
      continue;
    if (blank == std::string_view::npos) {
      bareValues.push_back(hex);
      continue;
    }
    std::string_view name = Trim(line.substr(blank));
    // sha256sum and its kin mark a binary-mode entry with '*' before the name.
    if (!name.empty() && name.front() == '*')
      name.remove_prefix(1);
    // Compared by base name, exactly and with case.
    if (BaseName(name) == fileName)
      return FromListedValue(hex, named);
  }
  // A bare value counts only when it is the listing's single meaningful line; one bare value among
  // other lines is not accepted.
  if (lines == 1 && bareValues.size() == 1)
    return FromListedValue(bareValues.front(), named);
  return {std::nullopt, "the checksum list " + std::string(BaseName(listingName)) + " does not name " +
                            std::string(fileName)};
}

TFileHash HashFile(const std::string &path, TChecksumAlgorithm algorithm,
                   const std::atomic<bool> &cancelled) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {{}, platform::DescribeSystemError("Couldn't open", path, errno)};
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::vector<unsigned char> block(kReadBlock);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // A failed context allocation or init leaves ok false, which leads to the generic message below.
  bool ok = context && EVP_DigestInit_ex(context.get(), Digest(algorithm), nullptr) == 1;
  std::string error;
  while (ok) {
    if (cancelled) {
      error = "The check of " + path + " was stopped.";
      ok = false;
      break;
    }
    const ssize_t got = ::read(fd, block.data(), block.size());
    // A read cut short by a signal is retried, not reported.
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      error = platform::DescribeSystemError("Couldn't read", path, errno);
      ok = false;
      break;
    }
    if (got == 0)
      break;
    ok = EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) == 1;
  }
  ::close(fd);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Short-circuit: EVP_DigestFinal_ex runs only when every step so far worked.
  if (!ok || EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
    return {{}, error.empty() ? "The checksum of " + path + " could not be computed." : error};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Two hex digits per digest byte: sha256's 32 bytes give 64 digits, its hexLength.
  hex.reserve(std::size_t{length} * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so byte 0xa5 becomes "a5".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return {hex, {}};
}

} // namespace velmora
