/*
 * Checks the helpers that make file names from server text and addresses. CleanFileName keeps a
 * server name usable as a file name. SafeServerFileName also strips anything that could lead
 * outside the folder or read as an option. Long names are cut without splitting a UTF-8 character.
 */
#include "management/FileNames.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(FileNamesTest, NamesFromServersBecomeSafeFileNames) {
  const std::string longStem(300, 'x');
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf"},
      {"a/b", "a_b"},
      {"bell\a\r\ntab\t.txt", "belltab.txt"},
      {".", "index.html"},
      {"..", "index.html"},
      {"", "index.html"},
      {"\x01\x02", "index.html"},
      {".hidden", ".hidden"},
      {longStem + ".tar.gz", std::string(237, 'x') + ".gz"},
      {longStem, std::string(240, 'x')},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CleanFileName(c.name), c.expected) << c.name;
}

TEST(FileNamesTest, AServersNameStaysInTheFolder) {
  std::string utf8;
  for (int i = 0; i < 100; ++i)
    utf8 += "\xE2\x82\xAC"; // three bytes each: 300 bytes
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf"},
      {"../../x", "x"},
      {"/etc/x", "x"},
      {"..\\..\\win.ini", "win.ini"},
      {".hidden", "hidden"},
      {"...", "fallback.bin"},
      {"-rf", "rf"},
      {" . -x y ", "x y"},
      {"a\nb\x7f\x01"
       "c.txt",
       "abc.txt"},
      {"dir/", "fallback.bin"},
      {"", "fallback.bin"},
      {"..", "fallback.bin"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(SafeServerFileName(c.name, "fallback.bin"), c.expected) << c.name;
  const std::string cut = SafeServerFileName(utf8, "fallback.bin");
  // 300 bytes of three-byte characters go down to at most 255 bytes, with the cut at a character
  // boundary.
  EXPECT_LE(cut.size(), 255U);
  EXPECT_EQ(cut.size() % 3, 0U) << "cut at a character boundary";
  EXPECT_EQ(cut, utf8.substr(0, cut.size()));
}

TEST(FileNamesTest, ACutNeverSplitsACharacter) {
  std::string name;
  for (int i = 0; i < 100; ++i)
    name += "\xC3\xA4"; // ä, two bytes each
  name = "x" + name + ".txt";
  const std::string cleaned = CleanFileName(name);
  EXPECT_LE(cleaned.size(), kMaxDerivedNameBytes);
  EXPECT_TRUE(cleaned.ends_with(".txt"));
  // The stem between the leading "x" and ".txt" must hold whole two-byte characters.
  const std::string stem = cleaned.substr(1, cleaned.size() - 5);
  EXPECT_EQ(stem.size() % 2, 0u) << "a whole number of two-byte characters";
}

TEST(FileNamesTest, AddressesGiveTheirDecodedFileName) {
  // The query is dropped and "%20" becomes a space, while "%2E" stays as written. An address that
  // ends in a folder gives "index.html".
  EXPECT_EQ(FileNameFromUrl(TUrl("http://h/dir/my%20file%2Ebin?x=1")), "my file%2Ebin");
  EXPECT_EQ(FileNameFromUrl(TUrl("ftp://h/dir/")), "index.html");
  // Repeated trailing slashes collapse to one. "/" and the empty string come back unchanged.
  EXPECT_EQ(WithTrailingSlash("/data//"), "/data/");
  EXPECT_EQ(WithTrailingSlash("/"), "/");
  EXPECT_EQ(WithTrailingSlash(""), "");
}

} // namespace
} // namespace velmora
