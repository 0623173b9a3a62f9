/*
 * Checks FreshAddressRefusal, which decides whether a new address may take over a download. It
 * compares the record's size and stored validators with the facts the probe of the new address
 * returned. It returns an empty string to accept and a refusal text otherwise. For refusals the
 * table matches only a fragment of that text, so the wording around the fragment may change
 * without breaking the test.
 */
#include "engine/AddressProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(AddressProbeTest, OnlyTheSameFileMayTakeOver) {
  TDownloadExtras kept;
  kept.ETag = "\"a-1\"";
  kept.LastModified = "Sun, 13 Dec 2026 10:00:00 GMT";
  TDownloadExtras bare;
  struct Case {
    const char *what;
    int64_t recordSize;
    const TDownloadExtras *extras;
    TAddressFacts facts;
    std::string refusal; // a part of it; empty: taken
  };
  // The first four cases are accepted. A matching ETag wins even when the date differs, a matching
  // date wins over a differing ETag, and missing validators on either side are no reason to
  // refuse. The other cases refuse: another size, an unknown size on either side, a differing
  // validator, or an error text in the facts.
  const std::vector<Case> cases = {
      {"same size, same ETag", 100, &kept, {"", 100, "\"a-1\"", "other date"}, ""},
      {"another ETag, same date (another server of a CDN)",
       100,
       &kept,
       {"", 100, "\"b\"", kept.LastModified},
       ""},
      {"no validators on either side", 100, &bare, {"", 100, "", ""}, ""},
      {"the new address gives none", 100, &kept, {"", 100, "", ""}, ""},
      {"another size", 100, &kept, {"", 101, "\"a-1\"", ""}, "serves 101 bytes, the download has 100"},
      {"no size", 100, &kept, {"", -1, "", ""}, "a file of unknown size"},
      {"another ETag", 100, &kept, {"", 100, "\"b\"", ""}, "another version of the file (ETag \"b\""},
      {"another date", 100, &kept, {"", 100, "", "Mon, 14 Dec 2026 10:00:00 GMT"}, "dated Mon"},
      {"a download of unknown size", 0, &kept, {"", 100, "", ""}, "does not know its size"},
      {"no answer", 100, &kept, {"File not found", -1, "", ""}, "no answer: File not found"},
  };
  for (const Case &c : cases) {
    const std::string refusal = FreshAddressRefusal(c.recordSize, *c.extras, c.facts);
    if (c.refusal.empty())
      EXPECT_EQ(refusal, "") << c.what;
    else
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.what << ": " << refusal;
  }
}

} // namespace
} // namespace velmora
