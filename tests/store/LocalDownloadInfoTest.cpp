/*
 * Checks TLocalDownloadinfo, one download's record kept in a file named by a base name plus ".dat"
 * with an [Options] section, and TLDIList, which here holds pointers to records the test owns.
 * Each record gets a TRecordContext supplying the German vocabulary, the translator, the category
 * list, the partial-downloads folder and a fixed clock, so shown statuses are German while the
 * file keeps English words. Loading reads the file if present and marks the record damaged when it
 * is unusable. SaveDatFile writes the fields back in a fixed order and refuses damaged records and
 * values holding line breaks. The delete methods remove part files and the .dat file by base name.
 */
#include "store/LocalDownloadInfo.h"
#include "store/Categories.h"

#include "platform/EventLoop.h"
#include "support/ChildProcess.h"
#include "support/ExpectReports.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace velmora;
using velmora::testing::ExpectSavingSurvivesKill;
using velmora::testing::ReadWholeFile;
using velmora::testing::TempDir;
using velmora::testing::WriteWholeFile;

namespace {

// A record in the stored format, kept in the test data folder and copied under a base name before
// loading.
const std::string kFixture = std::string(VELMORA_TESTDATA_DIR) + "/store/record.dat";

// Only the words listed translate. Any other English word, such as "Combining files" or "File not
// found", comes back unchanged and so is its own translation.
std::string German(std::string_view english) {
  static const std::map<std::string, std::string, std::less<>> words{
      {"Paused", "Angehalten"},
      {"Queued", "Wartet"},
      {"Done", "Fertig"},
      {"Downloading", "Lädt"},
      {"Timeout", "Zeitüberschreitung"},
      {"Getting file info", "Frage Dateiinfo"},
      {"Contacting host", "Verbinde"},
      {"Unknown", "Unbekannt"},
  };
  const auto found = words.find(english);
  return found == words.end() ? std::string(english) : found->second;
}

class RecordTest : public ::testing::Test {
protected:
  RecordTest() {
    // Two categories, tab-separated with CRLF line ends; the tests look them up by name.
    WriteWholeFile(dir.file("cat.dat"), "Archives\tzip rar\tNo\t/a/\tYes\r\nMusic\tmp3\tNo\t/m/\tYes\r\n");
    categories = std::make_unique<TCategoryList>(dir.file("cat.dat"), TCategoryDefaults{});
  }

  // baseName is a path without extension, and the record reads baseName + ".dat". The url stays
  // only when the file gives none, or for a new record.
  std::unique_ptr<TLocalDownloadinfo> Load(const std::string &baseName, const std::string &url = "") {
    return std::make_unique<TLocalDownloadinfo>(TUrl(url), dir.file(baseName), context);
  }
  std::string Partial() const { return dir.file("Partial Downloads"); }

  TempDir dir;
  TConstants words = InitTranslatedConstants(German);
  TDateTime now = EncodeDateTime(2024, 5, 6, 7, 8, 9);
  std::unique_ptr<TCategoryList> categories;
  // Categories is nullptr here because categories is only created in the constructor body, which
  // runs after the members are initialised. SetUp fills it in before any test body runs.
  TRecordContext context{words,
                         German,
                         nullptr,
                         [this] { return Partial(); },
                         [this] { return now; },
                         TDateOrder::doDayMonthYear};

  void SetUp() override { context.Categories = categories.get(); }
};

TEST_F(RecordTest, ReadsAFileInTheStoredFormat) {
  // The fixture stores the English "Queued"; loading shows its German text and the paused image.
  // It also keeps a size of 3221225472, past the 32-bit range.
  std::filesystem::copy_file(kFixture, dir.file("AB12CD34.dat"));
  const auto record = Load("AB12CD34");
  EXPECT_FALSE(record->Damaged()) << record->LoadError;
  EXPECT_EQ(record->Url.Url, "http://host/pub/a.zip");
  EXPECT_EQ(record->Url.FileName, "a.zip");
  EXPECT_EQ(record->LocalFileName, "/home/me/Downloads/a.zip");
  EXPECT_EQ(record->Status, "Wartet");
  EXPECT_EQ(record->StatusImage, kStatusCodePaused);
  EXPECT_EQ(record->FileSize, 3221225472LL);
  EXPECT_EQ(record->NumOfParts, 4);
  EXPECT_EQ(record->Category, categories->GetByName("Archives"));
  EXPECT_DOUBLE_EQ(record->LastActivity, EncodeDateTime(2004, 3, 5, 14, 30, 0));
  EXPECT_DOUBLE_EQ(record->Created, EncodeDateTime(2004, 3, 5));
  EXPECT_EQ(record->Description, "  two blanks before, a tab\tinside");
  EXPECT_EQ(record->RetryTimer, nullptr);
}

TEST_F(RecordTest, UnreadableValuesTakeTheirDefaults) {
  struct Case {
    std::string line;
    std::function<void(const TLocalDownloadinfo &)> check;
  };
  // FileSize takes decimal, "0x" and "$" hexadecimal, and negative values; a unit suffix, an
  // overflowing number or a bare prefix gives 0. NumOfParts falls back to -1 and holds 64-bit
  // counts, and Category matches names without case. An unreadable Created becomes the context's
  // now. LastActivity also accepts a month-first 12-hour time, although the context orders dates
  // day first.
  const Case cases[] = {
      {"FileSize=0x1F", [](auto &r) { EXPECT_EQ(r.FileSize, 31); }},
      {"FileSize=$10", [](auto &r) { EXPECT_EQ(r.FileSize, 16); }},
      {"FileSize=-1", [](auto &r) { EXPECT_EQ(r.FileSize, -1); }},
      {"FileSize=12kB", [](auto &r) { EXPECT_EQ(r.FileSize, 0); }},
      {"FileSize=99999999999999999999", [](auto &r) { EXPECT_EQ(r.FileSize, 0); }},
      {"FileSize=0x", [](auto &r) { EXPECT_EQ(r.FileSize, 0); }},
      {"NumOfParts=many", [](auto &r) { EXPECT_EQ(r.NumOfParts, -1); }},
      {"NumOfParts=", [](auto &r) { EXPECT_EQ(r.NumOfParts, -1); }},
      {"NumOfParts=5000000000", [](auto &r) { EXPECT_EQ(r.NumOfParts, 5000000000LL); }},
      {"Category=Nowhere", [](auto &r) { EXPECT_EQ(r.Category, nullptr); }},
      {"Category=MUSIC", [this](auto &r) { EXPECT_EQ(r.Category, categories->GetByName("Music")); }},
      {"Created=soon", [this](auto &r) { EXPECT_DOUBLE_EQ(r.Created, now); }},
      {"LastActivity=3/25/2004 2:30:00 PM",
       [](auto &r) { EXPECT_DOUBLE_EQ(r.LastActivity, EncodeDateTime(2004, 3, 25, 14, 30, 0)); }},
      {"Status=Timeout",
       [](auto &r) {
         EXPECT_EQ(r.Status, "Zeitüberschreitung");
         EXPECT_EQ(r.StatusImage, kStatusCodeError);
       }},
      {"Status=Downloading", [](auto &r) { EXPECT_EQ(r.StatusImage, kStatusCodeDownloading); }},
      {"Status=Gone fishing", [](auto &r) { EXPECT_EQ(r.StatusImage, kStatusCodeError); }},
      {"status=Done", [](auto &r) { EXPECT_EQ(r.Status, "Fertig"); }}, // keys match without case
  };
  int n = 0;
  for (const Case &c : cases) {
    // Each case gets its own base name, so no case loads a file left by an earlier one.
    const std::string base = "CASE" + std::to_string(n++);
    WriteWholeFile(dir.file(base + ".dat"), "[options]\nURL=http://host/f.bin\n" + c.line + "\n");
    const auto record = Load(base);
    SCOPED_TRACE(c.line);
    EXPECT_FALSE(record->Damaged());
    c.check(*record);
  }
}

TEST_F(RecordTest, NewRecordGetsAFreshNameAndDefaults) {
  // An empty base name asks for a new record. It creates the partial-downloads folder and picks an
  // 8-character base name there. It starts with an empty status, the error image, -1 parts, and
  // both dates at now.
  const TLocalDownloadinfo record(TUrl("http://host/a.zip"), "", context);
  EXPECT_TRUE(std::filesystem::is_directory(Partial())) << "the folder is created";
  EXPECT_EQ(std::filesystem::path(record.TempFileName).parent_path(), Partial());
  EXPECT_EQ(std::filesystem::path(record.TempFileName).filename().string().size(), 8u);
  EXPECT_FALSE(record.Damaged());
  EXPECT_EQ(record.Url.Host, "host");
  EXPECT_EQ(record.Status, "");
  EXPECT_EQ(record.StatusImage, kStatusCodeError);
  EXPECT_EQ(record.NumOfParts, -1);
  EXPECT_EQ(record.FileSize, 0);
  EXPECT_DOUBLE_EQ(record.Created, now);
  EXPECT_DOUBLE_EQ(record.LastActivity, now);
  EXPECT_FALSE(std::filesystem::exists(record.DatFileName())) << "nothing is written back by loading";
}

TEST_F(RecordTest, RoundTripsThroughItsFile) {
  struct Case {
    std::string url, localFile, status, description;
    int64_t fileSize, parts;
    std::string category;
  };
  // 5LL << 32 is 21474836480, above 32 bits. The second URL has an "@" inside its password, and
  // its description starts with blanks and holds a tab, "=" and brackets; all must come back
  // unchanged.
  const Case cases[] = {
      {"http://host/pub/a.zip", "/home/me/a.zip", "Angehalten", "", 5LL << 32, 12, "Archives"},
      {"ftp://u:p@ss@host/big.iso", "/x/big.iso", "Fertig", "  blanks, \ttab, = and [brackets] ", -1, -1, ""},
      {"www.host/get.php?f=a.zip", "", "Wartet", "Ünïcödé ✓", 0, 0, "Music"},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string base = "RT" + std::to_string(n++);
    TLocalDownloadinfo record(TUrl(c.url), dir.file(base), context);
    record.LocalFileName = c.localFile;
    record.SetStatus(c.status);
    record.Description = c.description;
    record.FileSize = c.fileSize;
    record.NumOfParts = c.parts;
    record.Category = categories->GetByName(c.category);
    record.LastActivity = EncodeDateTime(2023, 1, 2, 3, 4, 5);
    record.Created = EncodeDateTime(2022, 6, 7);
    ASSERT_TRUE(record.SaveDatFile());

    // Loading with another URL shows that the stored URL wins over the one passed in.
    const auto back = Load(base, "http://other/");
    SCOPED_TRACE(c.url);
    EXPECT_EQ(back->Url.Url, c.url);
    EXPECT_EQ(back->LocalFileName, c.localFile);
    EXPECT_EQ(back->Status, c.status);
    EXPECT_EQ(back->Description, c.description);
    EXPECT_EQ(back->FileSize, c.fileSize);
    EXPECT_EQ(back->NumOfParts, c.parts);
    EXPECT_EQ(back->Category, record.Category);
    EXPECT_DOUBLE_EQ(back->LastActivity, record.LastActivity);
    EXPECT_DOUBLE_EQ(back->Created, record.Created);
  }
}

TEST_F(RecordTest, WritesTheKeysInOrderWithEnglishStatusWords) {
  struct Case {
    std::string status, stored;
  };
  // Stored words are English. German texts map back; timeout and connection errors are stored as
  // Paused; getting file info and contacting host are stored as Downloading; a combining progress
  // loses its percentage. "Resume is not supported" stays as it is.
  const Case cases[] = {
      {"Angehalten", "Paused"},
      {"Zeitüberschreitung", "Paused"},
      {"File not found", "Paused"},
      {"Filesize mismatch", "Paused"},
      {"Couldn't connect to host", "Paused"},
      {"Lost connection to server", "Paused"},
      {"Couldn't login", "Paused"},
      {"Frage Dateiinfo", "Downloading"},
      {"Verbinde", "Downloading"},
      {"Resume is not supported", "Resume is not supported"},
      {"Wartet", "Queued"},
      {"Fertig", "Done"},
      {"Combining files (40%)", "Combining files"},
      // A text outside the vocabulary is stored as the download showed it: a server's own
      // phrase, a join's message, the English word under a German vocabulary.
      {"Forbidden", "Forbidden"},
      {"Service Unavailable", "Service Unavailable"},
      {"Couldn't write /d/a.zip: No space left on device",
       "Couldn't write /d/a.zip: No space left on device"},
      {"Paused", "Paused"},
  };
  for (const Case &c : cases) {
    TLocalDownloadinfo record(TUrl("http://host/a.zip"), dir.file("ORDER"), context);
    record.SetStatus(c.status);
    record.LastActivity = EncodeDateTime(2004, 3, 5, 14, 30, 0);
    record.Created = EncodeDateTime(2004, 3, 5);
    record.Category = categories->GetByName("Music");
    // Every case uses the same ORDER base name, so the old file is removed first. Save keeps keys
    // already in the file, so a leftover file could make the exact text below fail to match.
    std::filesystem::remove(record.DatFileName());
    ASSERT_TRUE(record.SaveDatFile());
    // Keys come in a fixed order with LF line ends. Dates are in year-month-day form with seconds,
    // and empty values are still written as the key and "=".
    EXPECT_EQ(ReadWholeFile(record.DatFileName()), "[Options]\n"
                                                   "URL=http://host/a.zip\n"
                                                   "LocalFileName=\n"
                                                   "Status=" +
                                                       c.stored +
                                                       "\n"
                                                       "FileSize=0\n"
                                                       "NumOfParts=-1\n"
                                                       "Category=Music\n"
                                                       "LastActivity=2004-03-05 14:30:00\n"
                                                       "Created=2004-03-05 00:00:00\n"
                                                       "Description=\n")
        << c.status;
  }
}

TEST_F(RecordTest, SaveKeepsOtherSectionsAndKeys) {
  // CRLF line ends, an unknown key and an unknown section all survive a save that changes one
  // field.
  WriteWholeFile(dir.file("KEEP.dat"), "[Options]\r\nURL=http://host/a\r\nExtra=1\r\n[Other]\r\nx=y\r\n");
  auto record = Load("KEEP");
  record->Description = "new";
  ASSERT_TRUE(record->SaveDatFile());
  const std::string text = ReadWholeFile(dir.file("KEEP.dat"));
  EXPECT_NE(text.find("Extra=1"), std::string::npos);
  EXPECT_NE(text.find("[Other]"), std::string::npos);
  EXPECT_NE(text.find("x=y"), std::string::npos);
  EXPECT_EQ(Load("KEEP")->Description, "new");
}

TEST_F(RecordTest, ADamagedRecordFileIsKeptAndReported) {
  struct Case {
    std::string contents, problem;
  };
  // A missing, empty or unreadable URL, a non-downloadable scheme, or a control byte in the URL
  // each mark the record damaged. LoadError holds the reason and the .dat path.
  const Case cases[] = {
      {"[Options]\r\nLocalFileName=/x/a.zip\r\nStatus=Paused\r\n", "holds no URL"},
      {"[Options]\r\nURL=\r\n", "holds no URL"},
      {"just some text\n", "holds no URL"},
      {"[Options]\nURL=mailto:me@host\n", "no address that can be downloaded"},
      {"[Options]\nURL=http://host/a\x01\n", "no address that can be downloaded"},
  };
  for (const Case &c : cases) {
    WriteWholeFile(dir.file("BAD.dat"), c.contents);
    // A part file beside the damaged record must survive as well.
    WriteWholeFile(dir.file("BAD.0"), "part");
    auto record = Load("BAD", "http://given/x.zip");
    SCOPED_TRACE(c.contents);
    EXPECT_TRUE(record->Damaged());
    EXPECT_NE(record->LoadError.find(c.problem), std::string::npos) << record->LoadError;
    EXPECT_NE(record->LoadError.find(dir.file("BAD.dat")), std::string::npos);
    // Saving a damaged record is refused, so neither the .dat contents nor the part file change.
    const platform::FileResult saved = record->SaveDatFile();
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadWholeFile(dir.file("BAD.dat")), c.contents);
    EXPECT_TRUE(std::filesystem::exists(dir.file("BAD.0")));
  }
  // Without a URL key the URL given to the constructor stays.
  WriteWholeFile(dir.file("NOURL.dat"), "[Options]\nLocalFileName=/x/a.zip\n");
  const auto record = Load("NOURL", "http://given/x.zip");
  EXPECT_EQ(record->Url.Host, "given");
  EXPECT_EQ(record->LocalFileName, "/x/a.zip");
}

TEST_F(RecordTest, SaveRefusesLineBreaksAndKeepsTheOldFile) {
  auto record = Load("LINES", "http://host/a.zip");
  // Saves a good file first so each refused save can be compared against it.
  ASSERT_TRUE(record->SaveDatFile());
  const std::string before = ReadWholeFile(record->DatFileName());
  struct Case {
    std::function<void(TLocalDownloadinfo &)> spoil;
    std::string what;
  };
  // A line feed, carriage return or NUL byte in the description, local file name or URL makes
  // SaveDatFile fail with an error naming that field.
  const Case cases[] = {
      {[](auto &r) { r.Description = "two\nlines"; }, "description"},
      {[](auto &r) { r.Description = std::string("nul\0byte", 8); }, "description"},
      {[](auto &r) { r.LocalFileName = "/x/a\rb"; }, "local file name"},
      {[](auto &r) { r.Url = TUrl("http://host/a\r\nInjected: 1"); }, "URL"},
  };
  for (const Case &c : cases) {
    auto spoilt = Load("LINES");
    c.spoil(*spoilt);
    const platform::FileResult saved = spoilt->SaveDatFile();
    EXPECT_FALSE(saved) << c.what;
    EXPECT_NE(saved.error.find(c.what), std::string::npos) << saved.error;
    EXPECT_EQ(ReadWholeFile(record->DatFileName()), before);
  }
  // A record without a folder has no temporary name to make: reported, and nothing is saved.
  const velmora::testing::ExpectReports noFolder;
  // The fourth argument, the partial-folder callback, is nullptr, so the record has no folder to
  // put a temporary name in.
  TLocalDownloadinfo nameless(TUrl("http://host/a"), "", TRecordContext{words, German, nullptr, nullptr});
  EXPECT_EQ(nameless.TempFileName, "");
  EXPECT_FALSE(nameless.SaveDatFile());
}

// Logic asks the state, so it holds whatever language the text is in; the file keeps English.
TEST_F(RecordTest, AStoredStatusLoadsAsItsStateWithTheTextShown) {
  struct Case {
    std::string stored;
    TStatusState state;
    std::string shown;
  };
  // The stored word decides the state. The shown text is its German translation, or the word
  // itself when the translator lacks it, as with "Combining files". An unknown word such as
  // "Forbidden" gives OtherError, and an empty one gives Idle.
  const Case cases[] = {
      {"Done", TStatusState::Done, "Fertig"},
      {"Paused", TStatusState::Paused, "Angehalten"},
      {"Downloading", TStatusState::Downloading, "Lädt"},
      {"Combining files", TStatusState::CombiningFiles, "Combining files"},
      {"Forbidden", TStatusState::OtherError, "Forbidden"},
      {"", TStatusState::Idle, ""},
  };
  for (const Case &c : cases) {
    WriteWholeFile(dir.file("STATE.dat"), "[Options]\nURL=http://host/a\nStatus=" + c.stored + "\n");
    auto record = Load("STATE");
    EXPECT_EQ(record->StatusState, c.state) << c.stored;
    EXPECT_EQ(record->Status, c.shown) << c.stored;
    // Saving writes back exactly the stored word, including an unknown one and the empty status.
    ASSERT_TRUE(record->SaveDatFile());
    EXPECT_NE(ReadWholeFile(dir.file("STATE.dat")).find("\nStatus=" + c.stored + "\n"), std::string::npos)
        << c.stored;
  }
  auto record = Load("STATE");
  // The state overload of SetStatus also sets the shown text from the vocabulary.
  record->SetStatus(TStatusState::Queued);
  EXPECT_EQ(record->Status, "Wartet");
  EXPECT_EQ(record->StatusState, TStatusState::Queued);
}

TEST_F(RecordTest, SetStatusStampsTheEndOfActivity) {
  struct Case {
    std::string from, to;
    bool stamped;
  };
  // LastActivity becomes now only when an active status (downloading, contacting host or getting
  // file info) changes to a different one. Staying in the same status or leaving an inactive one
  // keeps the old value.
  const Case cases[] = {
      {"Lädt", "Angehalten", true},      {"Verbinde", "Frage Dateiinfo", true},
      {"Frage Dateiinfo", "Lädt", true}, {"Lädt", "Lädt", false},
      {"Angehalten", "Lädt", false},     {"Wartet", "Fertig", false},
      {"Downloading", "Paused", false}, // English words are no statuses here
  };
  for (const Case &c : cases) {
    auto record = Load("STATUS", "http://host/a");
    record->SetStatus(c.from);
    // 1.0 is a marker, so the check can tell whether the second SetStatus stamped the time.
    record->LastActivity = 1.0;
    record->SetStatus(c.to);
    EXPECT_EQ(record->Status, c.to);
    EXPECT_DOUBLE_EQ(record->LastActivity, c.stamped ? now : 1.0) << c.from << " -> " << c.to;
  }
}

TEST_F(RecordTest, DeletesItsFilesOnly) {
  const std::string base = "K3Y4BASE";
  // DeletePartFiles removes the bare base, its numbered parts, and the .tmp and .dat.old files. It
  // keeps the .dat and .lock files, a folder named like a part, names with a longer base, and
  // names in another letter case.
  for (const char *name : {"K3Y4BASE.dat", "K3Y4BASE.0", "K3Y4BASE.1048576", "K3Y4BASE", "K3Y4BASE.tmp",
                           "K3Y4BASE.dat.old", "K3Y4BASEX.0", "OTHER.0", "k3y4base.0", "K3Y4BASE.lock"})
    WriteWholeFile(dir.file(name), "x");
  std::filesystem::create_directory(dir.file("K3Y4BASE.d"));
  auto record = Load(base, "http://host/a");
  EXPECT_TRUE(record->DeletePartFiles());
  std::set<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"cat.dat", "K3Y4BASE.dat", "K3Y4BASEX.0", "OTHER.0", "k3y4base.0",
                                         "K3Y4BASE.d", "K3Y4BASE.lock"}))
      << "the lock file is its holder's to remove";
  EXPECT_TRUE(record->DeleteDatFile());
  EXPECT_FALSE(std::filesystem::exists(dir.file("K3Y4BASE.dat")));
  EXPECT_TRUE(record->DeleteDatFile()) << "deleting what is gone is no error";
  // Deleting parts again when none are left also reports success.
  EXPECT_TRUE(record->DeletePartFiles());
}

TEST(TempFileName, NeverReusesATakenBaseName) {
  TempDir dir;
  const std::string folder = dir.file("deep/er/folder");
  std::set<std::string> seen;
  // Each of the 300 rounds marks the new base name as taken by a file with that base and an
  // extension, alternately .dat and .0, so every later call must avoid it.
  for (int i = 0; i < 300; ++i) {
    const std::string name = GetTempFileName(folder);
    ASSERT_EQ(std::filesystem::path(name).parent_path(), folder);
    const std::string base = std::filesystem::path(name).filename().string();
    EXPECT_TRUE(seen.insert(base).second) << base;
    // Any extension, and another letter case, takes the base name.
    WriteWholeFile(name + (i % 2 == 0 ? ".dat" : ".0"), "");
    std::string lower = base;
    for (char &c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    WriteWholeFile(std::filesystem::path(folder) / (lower + "x.1"), "");
  }
  // With a trailing slash on the folder, the name still lies under that folder.
  EXPECT_EQ(GetTempFileName(folder + "/").substr(0, folder.size() + 1), folder + "/");
}

TEST(TempFileName, RandomAlphaNumsKeepTheirAlphabetAndWeighting) {
  // Zero and negative lengths both give an empty string.
  EXPECT_EQ(GenerateRandomAlphaNums(0), "");
  EXPECT_EQ(GenerateRandomAlphaNums(-3), "");
  std::map<char, int> counts;
  const std::string text = GenerateRandomAlphaNums(420000);
  ASSERT_EQ(text.size(), 420000u);
  for (char c : text)
    ++counts[c];
  // Only 0-9 and A-Y may appear, 35 characters in all.
  for (const auto &[c, count] : counts)
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Y')) << c;
  EXPECT_EQ(counts.count('Z'), 0u);
  // 42 draws a character: "A"-"G" twice, every other one once; 10000 per draw expected.
  for (char c = '0'; c <= '9'; ++c)
    EXPECT_NEAR(counts[c], 10000, 600) << c;
  // The tolerances are about six standard deviations. That is near 99 for an expected 10000
  // (sqrt(10000*41/42)) and near 138 for 20000 (sqrt(20000*40/42)).
  for (char c = 'A'; c <= 'G'; ++c)
    EXPECT_NEAR(counts[c], 20000, 900) << c;
  for (char c = 'H'; c <= 'Y'; ++c)
    EXPECT_NEAR(counts[c], 10000, 600) << c;
  EXPECT_NE(GenerateRandomAlphaNums(8), GenerateRandomAlphaNums(8)) << "names in a row differ";
}

class RecordListTest : public RecordTest {
protected:
  // Loads a new record under base L0, L1 and so on, then sets its status, time, category and file.
  // Ownership stays in owned and only the pointer goes into list, so owned must outlive every use
  // of list.
  TLocalDownloadinfo &Make(const std::string &status, TDateTime lastActivity, TCategory *category,
                           const std::string &localFile = "") {
    owned.push_back(Load("L" + std::to_string(owned.size()), "http://host/a"));
    owned.back()->SetStatus(status);
    owned.back()->LastActivity = lastActivity;
    owned.back()->Category = category;
    owned.back()->LocalFileName = localFile;
    list.Add(owned.back().get());
    return *owned.back();
  }
  // Copies the list's records in order, so whole results compare as vectors.
  static std::vector<const TLocalDownloadinfo *> Of(const TLDIList &l) {
    return std::vector<const TLocalDownloadinfo *>(l.begin(), l.end());
  }

  std::vector<std::unique_ptr<TLocalDownloadinfo>> owned;
  TLDIList list;
};

TEST_F(RecordListTest, Filters) {
  TCategory *archives = categories->GetByName("Archives");
  TCategory *music = categories->GetByName("Music");
  // doneEnglish holds the English "Done", which is not the done status under the German
  // vocabulary.
  auto &doneOld = Make("Fertig", 100.0, archives, "C:/Download/A.ZIP");
  auto &paused = Make("Angehalten", 300.0, nullptr, "/x/b");
  auto &doneNew = Make("Fertig", 200.0, music);
  auto &doneEnglish = Make("Done", 250.0, archives);

  EXPECT_EQ(Of(list.GetByCategory(archives)),
            (std::vector<const TLocalDownloadinfo *>{&doneOld, &doneEnglish}));
  EXPECT_EQ(Of(list.GetByCategory(nullptr)), std::vector<const TLocalDownloadinfo *>{&paused});
  EXPECT_EQ(Of(list.GetWithCategory()),
            (std::vector<const TLocalDownloadinfo *>{&doneOld, &doneNew, &doneEnglish}));
  // GetNotDone therefore includes doneEnglish. GetByStatus with text compares exactly and with
  // case; with a state it matches the two German done records.
  EXPECT_EQ(Of(list.GetNotDone()), (std::vector<const TLocalDownloadinfo *>{&paused, &doneEnglish}));
  EXPECT_EQ(Of(list.GetByStatus("Fertig")), (std::vector<const TLocalDownloadinfo *>{&doneOld, &doneNew}));
  EXPECT_EQ(Of(list.GetByStatus("fertig")), std::vector<const TLocalDownloadinfo *>{});
  EXPECT_EQ(Of(list.GetByStatus(TStatusState::Done)),
            (std::vector<const TLocalDownloadinfo *>{&doneOld, &doneNew}));
  // GetDoneSince includes a record whose LastActivity equals the bound (200.0), and leaves out
  // doneEnglish.
  EXPECT_EQ(Of(list.GetDoneSince(200.0)), std::vector<const TLocalDownloadinfo *>{&doneNew});
  EXPECT_EQ(Of(list.GetDoneSince(50.0)), (std::vector<const TLocalDownloadinfo *>{&doneOld, &doneNew}));

  // FileInUse compares names without case, and a record with an empty file name never matches.
  EXPECT_TRUE(list.FileInUse("c:/download/a.zip"));
  EXPECT_TRUE(list.FileInUse("/X/B"));
  EXPECT_FALSE(list.FileInUse("/x/b2"));
  EXPECT_FALSE(list.FileInUse("")) << "records without a file name use no file";

  platform::EventLoop loop;
  platform::LoopTimer first(loop), second(loop);
  // Two records share the first timer, and GetByTimer returns the later one in the list. It gives
  // nullptr for an unused timer or for nullptr.
  paused.RetryTimer = &first;
  doneNew.RetryTimer = &first;
  EXPECT_EQ(list.GetByTimer(&first), &doneNew) << "the last record with that timer";
  EXPECT_EQ(list.GetByTimer(&second), nullptr);
  EXPECT_EQ(list.GetByTimer(nullptr), nullptr);

  // Get is zero-based and gives nullptr past the end. Remove shifts later records down and ignores
  // a record not in the list.
  EXPECT_EQ(list.Get(1), &paused);
  EXPECT_EQ(list.Get(4), nullptr);
  list.Remove(&paused);
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.Get(1), &doneNew);
  list.Remove(&paused);
  EXPECT_EQ(list.Count(), 3u);
}

TEST_F(RecordTest, KilledInTheMiddleOfSavingLeavesOldOrNewFile) {
  auto record = Load("CRASH", "http://host/a.zip");
  // Saves alternate between a short and a 5000-byte description, so the check can tell which of
  // the two complete files a killed save left.
  ExpectSavingSurvivesKill(record->DatFileName(), [&](int version) {
    record->Description = version == 0 ? "short" : std::string(5000, 'x');
    return record->SaveDatFile().ok;
  });
}

} // namespace

// The optional keys of headers, cookies, checksum and validators: kept, private when they hold a
// session, absent from a record that has none, and refused when they hold a line break.
TEST_F(RecordTest, ExtrasRoundTripPrivatelyAndStayOptional) {
  // A record with no extras writes none of the optional keys and loads back with empty extras.
  TLocalDownloadinfo plain(TUrl("http://host/a.bin"), dir.file("plain"), context);
  plain.LocalFileName = "/x/a.bin";
  ASSERT_TRUE(plain.SaveDatFile());
  const std::string plainText = ReadWholeFile(dir.file("plain.dat"));
  for (const char *key : {"Checksum", "Header", "Cookie", "Referer", "ETag", "SpeedLimit"})
    EXPECT_EQ(plainText.find(key), std::string::npos) << key;
  EXPECT_EQ(Load("plain")->Extras, TDownloadExtras{});

  TLocalDownloadinfo record(TUrl("http://host/a.bin"), dir.file("extras"), context);
  record.LocalFileName = "/x/a.bin";
  // The status is the vocabulary's checksum-mismatch word, so it loads as that state, which IsDone
  // does not count as done.
  record.SetStatus(words.ChecksumMismatch);
  record.Extras.Checksum = "sha256=" + std::string(64, 'a');
  record.Extras.Referer = "http://host/page";
  record.Extras.UserAgent = "Agent/1";
  record.Extras.Headers = {"X-A: 1", "X-B: two words"};
  // One cookie line in tab-separated fields, stored as a single value.
  record.Extras.Cookies = {"host\tFALSE\t/\tFALSE\t0\tsid\tabc"};
  record.Extras.ETag = "\"v1\"";
  record.Extras.SpeedLimit = int64_t{5} << 32; // 64-bit, kept as decimal text
  ASSERT_TRUE(record.SaveDatFile());
  struct stat status {};
  ASSERT_EQ(stat(dir.file("extras.dat").c_str(), &status), 0);
  // Once extras are saved, the file mode is 0600: read and write for the owner only.
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  const auto back = Load("extras");
  EXPECT_EQ(back->Extras, record.Extras);
  EXPECT_EQ(back->StatusState, TStatusState::ChecksumMismatch);
  EXPECT_FALSE(back->IsDone());

  // Fewer headers than before: the old numbered keys go.
  record.Extras.Headers = {"X-C: 3"};
  ASSERT_TRUE(record.SaveDatFile());
  // Only the one header loads back, so the keys left from the two earlier headers were removed.
  EXPECT_EQ(Load("extras")->Extras.Headers, record.Extras.Headers);

  // A speed limit written by hand that cannot be read, or is not above 0, is no limit.
  const std::string stored = ReadWholeFile(dir.file("extras.dat"));
  // Finds the saved line, 21474836480 as decimal text, so each edit replaces only its value.
  const std::size_t limit = stored.find("SpeedLimit=" + std::to_string(int64_t{5} << 32) + "\n");
  ASSERT_NE(limit, std::string::npos) << stored;
  // Unreadable, negative, zero, empty and overflowing limits all load as 0.
  for (const char *text : {"12k", "-5", "0", "", "99999999999999999999"}) {
    std::string edited = stored;
    edited.replace(limit, stored.find('\n', limit) - limit, std::string("SpeedLimit=") + text);
    WriteWholeFile(dir.file("edited.dat"), edited);
    EXPECT_EQ(Load("edited")->Extras.SpeedLimit, 0) << text;
  }

  const std::string before = ReadWholeFile(dir.file("extras.dat"));
  // A header holding CRLF would add a line to the file, so the save fails and the earlier file
  // stays as it was.
  record.Extras.Headers = {"X-D: 1\r\nX-E: 2"};
  EXPECT_FALSE(record.SaveDatFile());
  EXPECT_EQ(ReadWholeFile(dir.file("extras.dat")), before);
}
