/*
 * Tests checksum handling. ParseChecksum turns an algorithm=hex text into a normalised checksum or
 * an error. FindListedChecksum picks the value naming a file out of a checksum listing. HashFile
 * hashes a file on disk and stops when its atomic flag is set. Each parse result carries either a
 * checksum or an error text, and the tables check both sides together.
 */
#include "engine/FileChecksum.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace velmora {
namespace {

using testing::TempDir;
using testing::WriteWholeFile;

TEST(FileChecksum, ParseChecksum) {
  struct Case {
    std::string text;
    std::string parsed; // empty: refused
  };
  const std::string sha256 = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  // The algorithm name matches regardless of case and the hex comes back lower-cased. The digit
  // count must fit the named algorithm exactly, so a 64-digit value under sha512 is refused.
  const Case cases[] = {
      {"sha256=" + sha256, "sha256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA1=a9993e364706816aba3e25717850c26c9cd0d89d", "sha1=a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"md5=900150983cd24fb0d6963f7d28e17f72", "md5=900150983cd24fb0d6963f7d28e17f72"},
      {"sha512=" + std::string(128, 'f'), "sha512=" + std::string(128, 'f')},
      {"sha256=" + sha256.substr(1), ""},     // one digit short
      {"sha256=" + sha256 + "0", ""},         // one too many
      {"sha1=" + std::string(40, 'x'), ""},   // not hex
      {"crc32=00000000", ""},                 // unknown algorithm
      {sha256, ""},                           // no algorithm
      {"sha512=" + std::string(64, '0'), ""}, // the length of another algorithm
      {"sha256= " + sha256.substr(1), ""},    // a blank is no digit
  };
  for (const Case &c : cases) {
    const TChecksumParse parse = ParseChecksum(c.text);
    EXPECT_EQ(parse.Checksum ? parse.Checksum->Text() : std::string(), c.parsed) << c.text;
    EXPECT_EQ(parse.Error.empty(), !c.parsed.empty()) << c.text;
  }
}

TEST(FileChecksum, FindListedChecksum) {
  const std::string a256(64, 'a'), b256(64, 'b'), c512(128, 'c'), d1(40, 'd');
  struct Case {
    std::string listing, listingName, fileName, found; // found empty: not named
  };
  // The algorithm comes from the listing's name when that name gives one, and otherwise from the
  // digit count, as with 40 digits for sha1. A value names a file only when the file name equals
  // the last part of the listed path, so xx.iso does not name x.iso. One bare value is taken, but
  // two name nothing, and comment lines are skipped.
  const Case cases[] = {
      {a256 + "  other.iso\n" + b256 + "  x.iso\n", "SHA256SUMS", "x.iso", "sha256=" + b256},
      {b256 + " *x.iso\r\n", "SHA256SUMS", "x.iso", "sha256=" + b256}, // binary mark, CR LF
      {b256 + "  ./dir/x.iso\n", "SUMS", "x.iso", "sha256=" + b256},   // a path before the name
      {c512 + "  x.iso\n", "x.iso.sha512", "x.iso", "sha512=" + c512},
      {d1 + "  x.iso\n", "CHECKSUMS", "x.iso", "sha1=" + d1}, // algorithm by length
      {"SHA256 (x.iso) = " + b256 + "\n", "x.iso.sum", "x.iso", "sha256=" + b256},
      {b256 + "\n", "x.iso.sha256", "x.iso", "sha256=" + b256}, // a bare value
      {"# made by hand\n" + a256 + "  x.iso\n", "SHA256SUMS", "x.iso", "sha256=" + a256},
      {a256 + "  other.iso\n", "SHA256SUMS", "x.iso", ""},
      {a256 + "  xx.iso\n", "SHA256SUMS", "x.iso", ""},
      {a256 + "\n" + b256 + "\n", "SHA256SUMS", "x.iso", ""},          // two bare values name nothing
      {std::string(64, 'a') + "  x.iso\n", "SHA512SUMS", "x.iso", ""}, // the wrong length for its name
      {"", "SHA256SUMS", "x.iso", ""},
  };
  for (const Case &c : cases) {
    const TChecksumParse found = FindListedChecksum(c.listing, c.listingName, c.fileName);
    EXPECT_EQ(found.Checksum ? found.Checksum->Text() : std::string(), c.found) << c.listing;
    EXPECT_EQ(found.Error.empty(), !c.found.empty()) << c.listing;
  }
}

TEST(FileChecksum, HashFileMatchesTheKnownValues) {
  TempDir dir;
  WriteWholeFile(dir.path() / "abc", "abc");
  // The flag stops hashing when true; false here lets each hash run, and the flag set to true
  // below returns no hex.
  const std::atomic<bool> running{false};
  EXPECT_EQ(HashFile((dir.path() / "abc").string(), TChecksumAlgorithm::Sha256, running).Hex,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HashFile((dir.path() / "abc").string(), TChecksumAlgorithm::Md5, running).Hex,
            "900150983cd24fb0d6963f7d28e17f72");
  // Larger than one read block, so the blocks are chained.
  WriteWholeFile(dir.path() / "big", std::string((std::size_t{1} << 20) + 1, 'a'));
  // A SHA-1 result has 40 hex digits.
  EXPECT_EQ(HashFile((dir.path() / "big").string(), TChecksumAlgorithm::Sha1, running).Hex.size(), 40U);
  const TFileHash missing = HashFile((dir.path() / "none").string(), TChecksumAlgorithm::Sha256, running);
  // A missing file gives no hex and an error naming the path.
  EXPECT_TRUE(missing.Hex.empty());
  EXPECT_NE(missing.Error.find("none"), std::string::npos);
  const std::atomic<bool> cancelled{true};
  // With the flag already set, hashing returns no hex.
  EXPECT_TRUE(HashFile((dir.path() / "big").string(), TChecksumAlgorithm::Sha256, cancelled).Hex.empty());
}

} // namespace
} // namespace velmora
