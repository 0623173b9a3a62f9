/*
 * Checks ContentDispositionFileName, which takes a Content-Disposition header value and gives the
 * file name it names or nothing, and IsValidUtf8 on well-formed and malformed byte sequences.
 */
#include "net/ContentDisposition.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(ContentDispositionTest, TheNameAsTheServerGaveIt) {
  struct Case {
    std::string value;
    std::optional<std::string> name;
  };
  // Parameter names match regardless of case, and an unquoted value ends at ; with blanks trimmed.
  // Backslash escapes are undone, and percent escapes are decoded only where they give valid
  // UTF-8, so 100%.txt stays as it is. ISO-8859-1 is converted, %E9 becoming C3 A9, and path parts
  // are kept. An empty quoted name gives an empty string, not nothing.
  const std::vector<Case> cases = {
      {"attachment; filename=\"report.pdf\"", "report.pdf"},
      {"attachment; filename=report.pdf", "report.pdf"},
      {"attachment; filename=report.pdf;", "report.pdf"},
      {"attachment;filename=\"a \\\"quoted\\\" name.txt\"; size=3", "a \"quoted\" name.txt"},
      {"inline; FILENAME=plain name with blanks.txt ; creation-date=x", "plain name with blanks.txt"},
      // The extended form wins wherever it stands; a language tag is skipped.
      {"attachment; filename=\"fallback.txt\"; filename*=UTF-8''%C3%A4rger%20%E2%82%AC.txt",
       "\xC3\xA4rger \xE2\x82\xAC.txt"},
      {"attachment; filename*=utf-8'de'Gr%C3%BC%C3%9Fe.txt; filename=x.txt", "Gr\xC3\xBC\xC3\x9F"
                                                                             "e.txt"},
      {"attachment; filename*=iso-8859-1''caf%E9.txt", "caf\xC3\xA9.txt"},
      // An extended value that cannot be read leaves the plain one.
      {"attachment; filename*=UTF-8''%FF%FE.txt; filename=plain.txt", "plain.txt"},
      {"attachment; filename*=koi8-r''x.txt; filename=\"plain.txt\"", "plain.txt"},
      {"attachment; filename=\"na%20me%C3%A4.txt\"", "na me\xC3\xA4.txt"},
      {"attachment; filename=\"100%.txt\"", "100%.txt"},
      {"attachment; filename=\"../../x\"", "../../x"},
      {"attachment; filename=\"\"", ""},
      {"attachment; filename=\"unterminated", "unterminated"},
      {"attachment", std::nullopt},
      {"attachment; size=3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ContentDispositionFileName(c.value), c.name) << c.value;
}

TEST(ContentDispositionTest, Utf8Validity) {
  EXPECT_TRUE(IsValidUtf8("plain \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  // A cut-off sequence, an overlong encoding, a surrogate, a code point above U+10FFFF, a lone
  // continuation byte and FF. The size is printed because the bytes themselves are not readable.
  for (const std::string bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xFF"})
    EXPECT_FALSE(IsValidUtf8(bad)) << bad.size();
}

} // namespace
} // namespace velmora
