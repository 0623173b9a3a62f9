#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

enum class TChecksumAlgorithm { Md5, Sha1, Sha256, Sha512 };

// The value a downloaded file must hash to. Its text "sha256=hex" is what the command line takes
// and what the record file keeps.
struct TChecksum {
  TChecksumAlgorithm Algorithm = TChecksumAlgorithm::Sha256;
  std::string Hex; // lower case, of the algorithm's length

  std::string Text() const;
  friend bool operator==(const TChecksum &, const TChecksum &) = default;
};

struct TChecksumParse {
  std::optional<TChecksum> Checksum;
  std::string Error; // why not, when Checksum is empty
};

// "ALGO=HEX": sha256, sha512, sha1 or md5 (without case), and as many hex digits as it gives.
TChecksumParse ParseChecksum(std::string_view text);

std::string_view ChecksumAlgorithmName(TChecksumAlgorithm algorithm);

// The value a checksum listing (the output of sha256sum and its kin, "HEX  name" or "HEX *name",
// or the "SHA256 (name) = HEX" form) gives for the file fileName; a listing of one bare value
// gives that. The algorithm comes from the listing's own name (listingName: "SHA512SUMS",
// "x.iso.md5") where it says, else from the length of the value.
TChecksumParse FindListedChecksum(std::string_view listing, std::string_view listingName,
                                  std::string_view fileName);

struct TFileHash {
  std::string Hex; // lower case; empty when the file could not be read
  std::string Error;
};

// Reads the file once, in large blocks, through the library's digest; a set cancelled flag stops it
// between two blocks (with an error). Runs on a worker thread.
TFileHash HashFile(const std::string &path, TChecksumAlgorithm algorithm, const std::atomic<bool> &cancelled);

} // namespace velmora
