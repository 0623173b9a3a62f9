/*
 * Plans how a download is cut into inclusive byte ranges and reads those ranges back from part
 * files named by their start offset. FreshLayout splits what is left after the first slot's bytes
 * into near-equal ranges. ListPartFiles finds the part files sorted by offset, the order
 * RebuildLayout needs because each part ends where the next begins. CompletePartFiles and
 * AllPartsDone walk the chain from offset 0, and each next name is the sum of the sizes before it.
 */
#include "engine/PartLayout.h"

#include "engine/PartFile.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora {

namespace {

// The offset an extension names, when it is written the way part files are named: decimal digits
// without a sign and without leading zeros, so no two names can stand for the same offset.
std::optional<int64_t> PartOffsetOf(std::string_view extension) {
  // A lone "0" names the first part; "05" or "00" is refused so each offset has one spelling.
  if (extension.empty() || (extension.size() > 1 && extension.front() == '0'))
    return std::nullopt;
  // Rejects signs and any other non-digit, including a leading '-' that from_chars alone would
  // accept.
  if (!std::all_of(extension.begin(), extension.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int64_t offset = 0;
  const auto [end, error] = std::from_chars(extension.data(), extension.data() + extension.size(), offset);
  if (error != std::errc() || end != extension.data() + extension.size())
    return std::nullopt;
  return offset;
}

} // namespace

int64_t DivideRoundHalfEven(int64_t numerator, int64_t denominator) {
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  // Division truncates toward zero: -7 / 2 gives -3 remainder -1, which the next step turns into
  // -4 remainder 1.
  int64_t quotient = numerator / denominator;
  int64_t remainder = numerator % denominator;
  if (remainder < 0) { // floor division, so the remainder below compares one way only
    quotient -= 1;
    remainder += denominator;
  }
  const int64_t twice = remainder * 2;
  // Above half rounds up; exactly half rounds up only from an odd quotient: 7/2 gives 3 r1, twice
  // 2 equals 2, 3 is odd so 4; 5/2 stays 2; -7/2 stays -4.
  if (twice > denominator || (twice == denominator && quotient % 2 != 0))
    quotient += 1;
  return quotient;
}

std::optional<int64_t> ResplitPoint(int64_t position, int64_t endByte, int64_t bytesPerSecond) {
  const int64_t left = endByte - position + 1;
  // An end of 0 or less means the end is unknown, so there is no back half to hand over.
  if (endByte <= 0 || position < 0 || left < kSmallestResplit || left <= bytesPerSecond)
    return std::nullopt;
  const int64_t middle = position + left / 2;
  // Rounds the middle up to a block multiple: position 100, end 3,000,000 gives left 2,999,901,
  // middle 1,500,050 and cut 23 × 65,536 = 1,507,328.
  const int64_t cut = (middle + kResplitBlock - 1) / kResplitBlock * kResplitBlock;
  if (cut <= position || cut > endByte)
    return std::nullopt;
  return cut;
}

std::vector<TPartPlan> FreshLayout(const TFreshLayoutInput &input) {
  const int64_t fileSize = input.FileSize;
  // SmallestSplitSize is in kilobytes: with 1024, a file of 1,048,576 bytes or less is left to the
  // first slot alone.
  if (fileSize <= 0 || input.SmallestSplitSize * 1024 >= fileSize)
    return {};
  const int64_t fetched = std::clamp<int64_t>(input.AlreadyFetched, 0, fileSize);
  const int64_t rest = fileSize - fetched;
  int64_t parts = std::max<int64_t>(1, std::min<int64_t>(input.NumParts, rest));
  // Rest 6 over 4 parts: 1.5 rounds to the even 2, and three parts of 2 leave the fourth nothing,
  // so the loop below settles on 3 parts of 2.
  int64_t length = DivideRoundHalfEven(rest, parts);
  // Rounding up can leave nothing for the last part of a tiny file, and a first part ending at 0
  // would read as "no end": use fewer parts then.
  while (parts > 1 && (length * (parts - 1) >= rest || length + fetched <= 1))
    length = DivideRoundHalfEven(rest, --parts);

  std::vector<TPartPlan> plan;
  plan.reserve(static_cast<std::size_t>(parts));
  for (int64_t i = 1; i <= parts; ++i) {
    TPartPlan part;
    // Later parts sit after the fetched bytes: fetched 10, file size 16 and 3 parts of 2 give
    // [0,11], [12,13], [14,15], the last taking any rounding remainder.
    part.StartByte = i == 1 ? 0 : length * (i - 1) + fetched;
    part.EndByte = i < parts ? length * i + fetched - 1 : fileSize - 1;
    part.PartFileName = PartFileName(input.TempFileName, part.StartByte);
    part.TransferCountCache = i == 1 ? fetched : 0;
    plan.push_back(std::move(part));
  }
  return plan;
}

std::vector<TPartFileEntry> ListPartFiles(const std::string &tempFileName) {
  namespace fs = std::filesystem;
  const fs::path stem(tempFileName);
  const std::string prefix = stem.filename().string() + ".";
  fs::path folder = stem.parent_path();
  if (folder.empty())
    folder = ".";

  std::vector<TPartFileEntry> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::optional<int64_t> offset = PartOffsetOf(std::string_view(name).substr(prefix.size()));
    if (!offset)
      continue;
    const std::string path = (folder / name).string();
    const std::optional<int64_t> size = PartFileSize(path);
    if (size)
      found.push_back({*offset, *size, path});
  }
  std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.Offset < b.Offset; });
  return found;
}

std::vector<TPartPlan> RebuildLayout(const std::string &tempFileName,
                                     const std::vector<TPartFileEntry> &files, int64_t fileSize) {
  std::vector<TPartPlan> plan;
  TPartPlan first;
  // Kept even with no ".0" on disk, so the later parts still get ends.
  first.PartFileName = PartFileName(tempFileName, 0);
  plan.push_back(first);
  // files must come in ascending offset order, as ListPartFiles gives them, since each end is
  // taken from the next part's start.
  for (const TPartFileEntry &file : files) {
    if (fileSize > 0 && file.Offset >= fileSize)
      continue;
    if (file.Offset == 0) {
      plan.front().TransferCountCache = file.Size;
      continue;
    }
    TPartPlan part;
    part.StartByte = file.Offset;
    part.PartFileName = file.FileName;
    part.TransferCountCache = file.Size;
    plan.push_back(std::move(part));
  }

  for (std::size_t i = 0; i < plan.size(); ++i) {
    TPartPlan &part = plan[i];
    const bool last = i + 1 == plan.size();
    // Parts at 0, 1000 and 3000 of a 5000-byte file end at 999, 2999 and 4999; with no known size
    // the last end is 0.
    part.EndByte = last ? (fileSize > 0 ? fileSize - 1 : 0) : plan[i + 1].StartByte - 1;
    if (last && part.EndByte <= 0)
      continue; // no end known: only the transfer can tell when it is complete
    const int64_t length = part.EndByte - part.StartByte + 1;
    if (part.TransferCountCache < length)
      continue;
    // Only pffExact or pffCut marks the part complete, its count capped at the range length.
    const TPartFileFit fit = FitPartFile(part.PartFileName, length);
    if (fit == TPartFileFit::pffExact || fit == TPartFileFit::pffCut) {
      part.TransferCountCache = length;
      part.Complete = true;
    }
  }
  return plan;
}

bool AllPartsDone(const std::string &tempFileName, int64_t fileSize, bool unsizedPartDone) {
  if (fileSize <= 0)
    return unsizedPartDone && PartFileSize(PartFileName(tempFileName, 0)).has_value();
  return CompletePartFiles(tempFileName, fileSize).has_value();
}

std::optional<std::vector<std::string>> CompletePartFiles(const std::string &tempFileName, int64_t fileSize) {
  if (fileSize <= 0)
    return std::nullopt;
  std::vector<std::string> parts;
  int64_t total = 0;
  // Each step adds at least one byte, so the walk ends after at most fileSize steps.
  while (total < fileSize) {
    // The next name is the running total: a 1000-byte ".0" leads to ".1000"; if that holds 2000
    // and fileSize is 3000 the chain is complete, with 2500 the total 3500 misses.
    std::string part = PartFileName(tempFileName, total);
    const std::optional<int64_t> size = PartFileSize(part);
    // An empty file would keep the total from growing, so it breaks the chain like a missing one.
    if (!size || *size <= 0)
      return std::nullopt;
    total += *size;
    parts.push_back(std::move(part));
  }
  if (total != fileSize)
    return std::nullopt; // the last part reaches beyond the end
  return parts;
}

} // namespace velmora
