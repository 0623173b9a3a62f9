/*
 * Tests small presenters and helpers behind dialogs: the category form's Ok validation and folder
 * creation, the extension list it merges into the settings, the fields its add and edit modes
 * fill, AddUrlAddress's address normalisation, and the capped, line-broken text of LoadViewerText.
 * The category tests share a fixture that builds an in-memory settings database, a category list
 * holding a Music category and a presenter over both. ScriptedCategoryQuestions stands in for the
 * yes/no and warning dialogs, answering from a queue and logging every question so cases can
 * compare what the user would have seen.
 */
#include "management/AddUrlAddress.h"
#include "management/CategoryForm.h"
#include "management/ViewerText.h"
#include "platform/SettingsDatabase.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace velmora::testing {
namespace {

struct ScriptedCategoryQuestions : ICategoryQuestions {
  bool AskYesNo(const std::string &question) override {
    log.push_back("ask " + question);
    // Pops one scripted answer per question; once the queue is empty every further question is
    // answered No.
    const bool yes = !answers.empty() && answers.front();
    if (!answers.empty())
      answers.pop_front();
    return yes;
  }
  void Warn(const std::string &text) override { log.push_back("warn " + text); }
  std::deque<bool> answers;
  std::vector<std::string> log;
};

class CategoryFormTest : public ::testing::Test {
protected:
  CategoryFormTest() {
    settings.WriteString("Options", "DefaultDownloadDirectory", dir.file("dl"));
    auto music = std::make_unique<TCategory>();
    music->SetName("Music");
    music->SetExtensions("mp3");
    music->SetSaveFolder(dir.file("music"));
    EXPECT_TRUE(categories.Add(std::move(music), false));
    // A plain file standing where a folder would go makes the D/plain/sub case unable to create
    // its folder.
    WriteWholeFile(dir.file("plain"), "a file where a folder would go");
  }
  // Members are built in declaration order: the folder, the database, the settings over it, the
  // category list, and last the presenter, which is given the settings and categories.
  TempDir dir;
  std::unique_ptr<platform::SettingsDatabase> database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings{*database};
  TCategoryList categories{dir.file("cat.dat"), {}};
  // The last field is the test folder, which the home-folder case expects ~ to expand to.
  TCategoryFormPresenter presenter{{settings, categories, nullptr, dir.file("unused"), dir.path().string()}};
};

std::string Replaced(std::string text, const std::string &from, const std::string &to) {
  // Replaces every occurrence and resumes the search after the inserted text, so a replacement
  // that itself contains from is not replaced again. For example, Replaced("D/m", "D", "/t") gives
  // "/t/m".
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST_F(CategoryFormTest, OkChecksTheNameAndMakesTheFolder) {
  struct Case {
    const char *name;
    TCategoryFields fields; // "D" in the folder stands for the test's folder
    bool edit;              // the Music category is edited
    std::deque<bool> answers;
    bool accepted;
    std::string folder; // the field afterwards
    std::vector<std::string> log;
    std::string nameHint = {}, folderHint = {};
  };
  // The relative folder is joined to the DefaultDownloadDirectory set in the fixture (D/dl) and
  // loses its trailing slash. "  music " matches the existing Music despite case and blanks, while
  // an edit may keep its own name.
  const Case cases[] = {
      {"empty name and folder",
       {"", "x", ""},
       false,
       {},
       false,
       "",
       {},
       "Please type a category name.",
       "Please choose a directory."},
      {"existing name, blanks around",
       {"  music ", "x", "D/m"},
       false,
       {},
       false,
       "D/m",
       {"warn A category named music already exists."}},
      {"edit keeps its name",
       {"Music", "mp3", "D/music"},
       true,
       {true},
       true,
       "D/music",
       {"ask The directory D/music doesn't exist. Do you want to create it?"}},
      {"relative folder lands below the download folder",
       {"Docs", "pdf", "papers/"},
       false,
       {true},
       true,
       "D/dl/papers",
       {"ask The directory D/dl/papers doesn't exist. Do you want to create it?"}},
      {"home folder",
       {"Home", "iso", "~/isos"},
       false,
       {true},
       true,
       "D/isos",
       {"ask The directory D/isos doesn't exist. Do you want to create it?"}},
      {"missing folder, No",
       {"Docs", "pdf", "D/new"},
       false,
       {false},
       false,
       "D/new",
       {"ask The directory D/new doesn't exist. Do you want to create it?"}},
      {"folder that cannot be made",
       {"Docs", "pdf", "D/plain/sub"},
       false,
       {true},
       false,
       "D/plain/sub",
       {"ask The directory D/plain/sub doesn't exist. Do you want to create it?",
        "warn The directory couldn't be created."}},
  };
  const std::string D = dir.path().string();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets the mode again, so the add or edit state of one case does not carry into the
    // next.
    if (c.edit)
      presenter.EditMode(*categories.GetByName("Music"));
    else
      presenter.AddMode();
    TCategoryFields fields = c.fields;
    // Folders are rewritten on a bare "D", since no folder string in the table holds another
    // capital D.
    fields.Folder = Replaced(fields.Folder, "D", D);
    ScriptedCategoryQuestions questions;
    questions.answers = c.answers;
    const TCategoryVerdict verdict = presenter.Ok(fields, questions);
    EXPECT_EQ(verdict.Accepted, c.accepted);
    EXPECT_EQ(fields.Folder, Replaced(c.folder, "D", D));
    std::vector<std::string> log;
    for (const std::string &line : c.log)
      log.push_back(Replaced(line, "D/", D + "/"));
    EXPECT_EQ(questions.log, log);
    EXPECT_EQ(verdict.NameHint, c.nameHint);
    EXPECT_EQ(verdict.FolderHint, c.folderHint);
    if (c.accepted) {
      // An accepted case must leave the folder existing, created after the scripted Yes.
      EXPECT_TRUE(std::filesystem::is_directory(fields.Folder));
    }
  }
}

TEST_F(CategoryFormTest, ExtensionsJoinTheSettingUnlessFoundInside) {
  settings.WriteString("Options", "Extensions", "zip mp3");
  TCategoryFields fields{"Sound", "mp WAV  zip Flac", dir.path().string()};
  ScriptedCategoryQuestions questions;
  presenter.AddMode();
  ASSERT_TRUE(presenter.Ok(fields, questions).Accepted);
  // mp counts as present because it is found inside mp3, and zip is already there; WAV and Flac
  // are appended in lower case in the order typed.
  EXPECT_EQ(settings.ReadString("Options", "Extensions", ""), "zip mp3 wav flac");

  // Without a setting the default list is the start.
  settings.WriteString("Options", "Extensions", "");
  fields = {"Disk", "iso", dir.path().string()};
  ASSERT_TRUE(presenter.Ok(fields, questions).Accepted);
  // With an empty setting the merge starts from kDefaultExtensionList, so iso is appended to it.
  EXPECT_EQ(settings.ReadString("Options", "Extensions", ""), std::string(kDefaultExtensionList) + " iso");
}

TEST_F(CategoryFormTest, ModesFillTheFields) {
  settings.WriteBool("Options", "ShowSaveDialog", false);
  settings.WriteBool("Options", "ShowCompletedDialog", false);
  const TCategoryFields added = presenter.AddMode();
  // AutoSave is the inverse of ShowSaveDialog, while ShowCompleteDialog follows
  // ShowCompletedDialog directly.
  EXPECT_TRUE(added.AutoSave);
  EXPECT_FALSE(added.ShowCompleteDialog);
  EXPECT_TRUE(presenter.Adding());
  const TCategoryFields edited = presenter.EditMode(*categories.GetByName("Music"));
  EXPECT_EQ(edited.Name, "Music");
  // The edit fields show the stored extension list with a trailing blank.
  EXPECT_EQ(edited.Extensions, "mp3 ");
  EXPECT_EQ(edited.Folder, dir.file("music")); // no trailing separator
  EXPECT_FALSE(presenter.Adding());
}

TEST(AddUrlAddress, TextsBecomeAddressesOfDownloadableProtocols) {
  const std::pair<const char *, std::optional<std::string>> cases[] = {
      {"example.org/file.zip", "http://example.org/file.zip"},
      {"  ftp://host/pub/a.iso ", "ftp://host/pub/a.iso"},
      {"https://host/x", "https://host/x"},
      {"mailto:someone@example.org", std::nullopt},
      {"host:8080/file", "http://host:8080/file"},
      {"news://host/group", std::nullopt},
      {"   ", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto &[typed, expected] : cases)
    EXPECT_EQ(AddUrlAddress(typed), expected) << typed;
}

TEST(ViewerText, ReadsAtMostTheLimitAndSaysWhenItCut) {
  TempDir dir;
  const std::pair<std::size_t, bool> sizes[] = {
      {0, false}, {99, false}, {100, false}, {101, true}, {5000, true}};
  // Around the limit of 100, files up to 100 bytes load whole with Cut false, and larger ones give
  // their first 100 bytes with Cut true. An empty file still counts as loaded.
  for (const auto &[size, cut] : sizes) {
    std::string bytes(size, 'x');
    WriteWholeFile(dir.file("f"), bytes);
    const TViewerText text = LoadViewerText(dir.file("f"), 100);
    ASSERT_TRUE(text.Loaded) << size;
    EXPECT_EQ(text.Cut, cut) << size;
    EXPECT_EQ(text.Text, bytes.substr(0, 100)) << size;
  }
  // A big file is cut at the real bound (4 MiB), sparse so the test writes little.
  {
    std::ofstream big(dir.file("big"));
    // Seeking past the limit and writing one byte makes a file of kViewerReadLimit + 11 bytes
    // whose gap reads as NUL bytes.
    big.seekp(static_cast<std::streamoff>(kViewerReadLimit) + 10);
    big << 'e';
  }
  const TViewerText big = LoadViewerText(dir.file("big"));
  EXPECT_TRUE(big.Cut);
  // Every byte a NUL, each shown as U+FFFD, with a break after every kViewerLineLimit of them.
  EXPECT_EQ(big.Text.size(), kViewerReadLimit * 3 + (kViewerReadLimit - 1) / kViewerLineLimit);

  // Endless lines break at the limit, never inside a character; short lines stay as they are.
  const std::string euro = "\xE2\x82\xAC";
  // The euro sign is the line's kViewerLineLimit-th character but ends three bytes later. The
  // break comes after its last byte and tail starts the next line, so the limit counts characters,
  // not bytes.
  std::string wide(kViewerLineLimit - 1, 'w');
  wide += euro + "tail\nshort\n";
  WriteWholeFile(dir.file("wide"), wide);
  std::string expected(kViewerLineLimit - 1, 'w');
  expected += euro + "\ntail\nshort\n";
  EXPECT_EQ(LoadViewerText(dir.file("wide")).Text, expected);

  // The embedded NUL becomes the three-byte U+FFFD between a and b.
  WriteWholeFile(dir.file("binary"), std::string("a\0b", 3));
  EXPECT_EQ(LoadViewerText(dir.file("binary")).Text, "a\xEF\xBF\xBD"
                                                     "b");
  // Opening a FIFO with no writer would block, so it must be reported as a failure with a message,
  // just as a missing file is.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const char *name : {"missing", "fifo"}) {
    const TViewerText failed = LoadViewerText(dir.file(name));
    EXPECT_FALSE(failed.Loaded) << name;
    EXPECT_FALSE(failed.Error.empty()) << name;
  }
}

} // namespace
} // namespace velmora::testing
