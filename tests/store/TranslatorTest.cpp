/*
 * Tests the translation loader. A file has header lines of key=value ended by a marker line, then
 * a body in which the line after a matching line is its translation. The tests cover lookup,
 * header parsing, failed loads that keep the current translation, creating and listing the folder,
 * loading the configured language from settings, and the German file against the status words.
 */
#include "store/Translator.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace velmora;
using velmora::platform::SettingsDatabase;
using velmora::testing::TempDir;
using velmora::testing::WriteWholeFile;

namespace {

// CRLF endings with no newline after the last line. "Ready" is in the body twice, "Bereit" is both
// a translation and a line of its own, and "Blank follows" is followed by a line of spaces only.
const char *kFile = "language=Deutsch\r\n"
                    "# FILE INFO END\r\n"
                    "Ready\r\n"
                    "  Bereit  \r\n"
                    "Blank follows\r\n"
                    "   \r\n"
                    "Bereit\r\n"
                    "Fertig\r\n"
                    "Ready\r\n"
                    "Second match never used\r\n"
                    "\r\n"
                    "after empty line\r\n"
                    "Last line";

TEST(Translator, LookupRules) {
  TempDir dir;
  WriteWholeFile(dir.file("de.vmt"), kFile);
  TTranslator translator(dir.path().string());
  // Until a translation is loaded, Translate hands back its input unchanged.
  EXPECT_EQ(translator.Translate("Ready"), "Ready") << "nothing loaded yet";
  ASSERT_TRUE(translator.LoadTranslation("de.vmt"));
  // Trace for "Ready": it matches the first body line, and the next line "  Bereit  " is trimmed
  // to "Bereit". The later "Ready" is never reached because the first match wins.
  const std::pair<const char *, const char *> cases[] = {
      {"Ready", "Bereit"},                      // trimmed, first match wins
      {"READY", "Bereit"},                      // without regard to case
      {"Blank follows", "Blank follows"},       // a blank translation keeps the text
      {"Bereit", "Fertig"},                     // any body line matches, not only the English ones
      {"Last line", "Last line"},               // nothing follows
      {"Not there", "Not there"},               // no match
      {"", ""},                                 // an empty text is never looked up
      {"language=Deutsch", "language=Deutsch"}, // header lines are no body
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(translator.Translate(text), expected) << text;
}

// Each case gives the header fields and the number of body lines that FromText must produce from
// the text alone.
TEST(Translator, HeaderRules) {
  const struct {
    const char *name;
    const char *text;
    const char *language, *author, *email, *date, *comment;
    std::size_t bodyLines;
  } cases[] = {
      {"keys in any case",
       "LANGUAGE=Deutsch\nAuthor=A\nEMail=e@x\ndate=2004\nComment=c\n# file info end\nx\ny\n", "Deutsch", "A",
       "e@x", "2004", "c", 2},
      {"blanks before the key", "  author=Some One\n# FILE INFO END\n", "", "Some One", "", "", "", 0},
      {"rest of the line", "# language=Deutsch author=Me\n# FILE INFO END\n", "Deutsch author=Me", "Me", "",
       "", "", 0},
      {"later line wins", "language=A\nlanguage=B\n# FILE INFO END\n", "B", "", "", "", "", 0},
      {"no marker: all body", "language=Deutsch\nDone\nFertig\n", "", "", "", "", "", 3},
      {"marker needs the whole line", "language=X\n # FILE INFO END\n", "", "", "", "", "", 2},
      {"header up to the last marker", "# FILE INFO END\nlanguage=Z\n# FILE INFO END\nA\n", "Z", "", "", "",
       "", 1},
      {"byte-order mark", "\xEF\xBB\xBFlanguage=Deutsch\r# FILE INFO END\rA\rB", "Deutsch", "", "", "", "",
       2},
  };
  // Traces: with no marker, all 3 lines including "language=Deutsch" are body and no key is read;
  // a marker with a leading space does not count, so 2 body lines; with two markers, "language=Z"
  // lies between them and only "A" is body; lone CR endings after the byte-order mark still split
  // "A" and "B".
  for (const auto &c : cases) {
    const TTranslation t = TTranslation::FromText(c.text, "/f.vmt");
    EXPECT_EQ(t.Language, c.language) << c.name;
    EXPECT_EQ(t.Author, c.author) << c.name;
    EXPECT_EQ(t.Email, c.email) << c.name;
    EXPECT_EQ(t.Date, c.date) << c.name;
    EXPECT_EQ(t.Comment, c.comment) << c.name;
    EXPECT_EQ(t.Lines.size(), c.bodyLines) << c.name;
  }
  // A "# " prefix before the key is accepted here, as in the "rest of the line" case.
  EXPECT_EQ(TTranslation::FromText("language=Deutsch\n# Locale=de_AT\n# FILE INFO END\n", "/f.vmt").Locale,
            "de_AT")
      << "the toolkit's locale, read like the other keys";
}

// A missing name, an empty name and a directory all fail. In each case de.vmt stays loaded, and
// its FileName is the folder joined to the name with "/".
TEST(Translator, LoadingKeepsTheCurrentOneWhenTheFileIsMissing) {
  TempDir dir;
  WriteWholeFile(dir.file("de.vmt"), "# FILE INFO END\nYes\nJa\n");
  TTranslator translator(dir.path().string());
  ASSERT_TRUE(translator.LoadTranslation("de.vmt"));
  EXPECT_FALSE(translator.LoadTranslation("fr.vmt"));
  EXPECT_FALSE(translator.LoadTranslation(""));
  EXPECT_EQ(translator.Translate("yes"), "Ja");
  EXPECT_EQ(translator.Translation()->FileName, dir.path().string() + "/de.vmt");

  std::filesystem::create_directory(dir.path() / "unreadable.vmt");
  EXPECT_FALSE(translator.LoadTranslation("unreadable.vmt")) << "a folder is no translation file";
}

// The constructor creates the folder, and Folder() ends with "/".
TEST(Translator, FolderIsCreatedAndListed) {
  TempDir dir;
  const std::string folder = dir.file("Translations");
  TTranslator translator(folder);
  EXPECT_EQ(translator.Folder(), folder + "/");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  WriteWholeFile(folder + "/nl.vmt", "language=Nederlands\n# FILE INFO END\n");
  WriteWholeFile(folder + "/de.VMT", "language=Deutsch\n# FILE INFO END\n");
  WriteWholeFile(folder + "/none.vmt", "Yes\nJa\n");
  WriteWholeFile(folder + "/readme.txt", "language=Not listed\n# FILE INFO END\n");
  // Only names ending in .vmt in any case are listed, as "language<TAB>file", with an empty
  // language when the header has none. The expected order follows the file names, since the entry
  // with no language comes last.
  EXPECT_EQ(translator.ListTranslations(),
            (std::vector<std::string>{"Deutsch\tde.VMT", "Nederlands\tnl.vmt", "\tnone.vmt"}));
  // LanguageList puts "English <default>" first, then each listed language, including the empty
  // one.
  EXPECT_EQ(translator.LanguageList(),
            (std::vector<std::string>{"English <default>", "Deutsch", "Nederlands", ""}));

  // With the folder gone, listing yields nothing instead of failing, and the language list keeps
  // only the English entry.
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(translator.ListTranslations().empty());
  EXPECT_EQ(translator.LanguageList(), std::vector<std::string>{"English <default>"});
}

TEST(Translator, ConfiguredLanguageIsLoadedAtStartUp) {
  TempDir dir;
  WriteWholeFile(dir.file("de.vmt"), "# FILE INFO END\nYes\nJa\n");
  auto database = SettingsDatabase::OpenInMemory();
  TSettingsStore settings(*database);
  settings.WriteString("Options", "TranslationFile", "de.vmt");

  // TranslationFile is set, but with CurrentLanguage unset the language is English, so no file is
  // loaded.
  TTranslator english(dir.path().string());
  english.LoadConfiguredTranslation(settings);
  EXPECT_EQ(english.Translation(), nullptr) << "CurrentLanguage defaults to English";

  settings.WriteString("Options", "CurrentLanguage", "Deutsch");
  TTranslator german(dir.path().string());
  german.LoadConfiguredTranslation(settings);
  EXPECT_EQ(german.AsFunction()("Yes"), "Ja");
}

TEST(Translator, ShippedGermanTranslatesEverySharedWord) {
  // Uses the translation folder from the source tree.
  TTranslator translator(std::string(VELMORA_SOURCE_DIR) + "/data/Translations");
  ASSERT_TRUE(translator.LoadTranslation("de.vmt"));
  EXPECT_EQ(translator.Translation()->Language, "Deutsch");
  const auto &lines = translator.Translation()->Lines;
  // Every English line must reach its own pair, so no English line may equal an earlier body line:
  // the first match would win and give the wrong translation.
  ASSERT_EQ(lines.size() % 2, 0u) << "the body is pairs of lines";
  for (std::size_t i = 0; i < lines.size(); i += 2)
    EXPECT_EQ(translator.Translate(lines[i]), lines[i + 1]) << "every pair is reached by its English line";

  const TConstants english;
  const TConstants german = InitTranslatedConstants(translator.AsFunction());
  // Member pointers to the status and category words, compared between the default and the
  // translated constants.
  const std::string TConstants::*words[] = {
      &TConstants::Idle,
      &TConstants::Downloading,
      &TConstants::Done,
      &TConstants::CombiningFiles,
      &TConstants::Paused,
      &TConstants::Scheduled,
      &TConstants::Queued,
      &TConstants::ContactingHost,
      &TConstants::GettingFileInfo,
      &TConstants::Timeout,
      &TConstants::FileNotFound,
      &TConstants::ResumeIsNotSupported,
      &TConstants::FilesizeMismatch,
      &TConstants::CouldntConnectToHost,
      &TConstants::LostConnectionToServer,
      &TConstants::CouldntLogin,
      &TConstants::Yes,
      &TConstants::No,
      &TConstants::Unknown,
      &TConstants::All,
      &TConstants::Categories,
      &TConstants::History,
      &TConstants::Hours24,
      &TConstants::Days7,
      &TConstants::Days30,
      &TConstants::Today,
  };
  std::set<std::string> distinct;
  for (const auto word : words) {
    EXPECT_NE(german.*word, english.*word) << english.*word << " is translated";
    distinct.insert(german.*word);
  }
  // StatusToEnglish maps a translated word back by its text, as at the end, where German Paused
  // maps back to "Paused", so two equal German words could not be told apart.
  EXPECT_EQ(distinct.size(), std::size(words)) << "status words are compared as text, so none may repeat";
  EXPECT_EQ(german.ThankYouGreeting, "Vielen Dank für die Nutzung von Velmora!");
  EXPECT_EQ(german.StatusToEnglish(german.Paused), "Paused");
}

} // namespace
