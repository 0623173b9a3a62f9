// Hashes one file as the joining worker does and prints the seconds it took: checksum-bench.sh
// compares it with sha256sum on the same file.
#include "engine/FileChecksum.h"

#include <atomic>
#include <chrono>
#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_checksum FILE\n");
    return 2;
  }
  const std::atomic<bool> cancelled{false};
  const auto start = std::chrono::steady_clock::now();
  const velmora::TFileHash hash = velmora::HashFile(argv[1], velmora::TChecksumAlgorithm::Sha256, cancelled);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (hash.Hex.empty()) {
    std::fprintf(stderr, "%s\n", hash.Error.c_str());
    return 1;
  }
  std::printf("%s %.3f\n", hash.Hex.c_str(), took.count());
  return 0;
}
