/*
 * Runs downloads against a local nginx whose /auth/ files demand a login, and answers the login
 * dialogs the download system opens. Each demand reaches DialogUi::ShowAuthForm, which records it
 * and keeps a TAuthFormPresenter bound to the site manager, the system's answer interface and the
 * waiting slot. The test then calls Ok on a presenter and runs the loop until the downloads finish
 * or fail. The fixture's constructor wires the UI to the site manager and the system before any
 * download is added, and SetUp starts nginx before each test.
 */
#include "management/AuthFormPresenter.h"
#include "management/NginxDownloadSystem.h"
#include "support/LoopRunner.h"
#include "support/PeerServers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

// Opens a dialog for every demand, as the GUI does; the test answers them.
struct DialogUi : RecordingUi {
  void ShowAuthForm(TDownloader &downloader, TPartDownloadSlot &slot) override {
    RecordingUi::ShowAuthForm(downloader, slot);
    // The presenter is given *sites and *answers, so both pointers must be set before the first
    // demand arrives, as the fixture constructor does; dialogs owns each presenter for the rest of
    // the test.
    dialogs.push_back(std::make_unique<TAuthFormPresenter>(*sites, *answers, slot));
  }
  TSiteManager *sites = nullptr;
  IAuthAnswers *answers = nullptr;
  std::vector<std::unique_ptr<TAuthFormPresenter>> dialogs;
};

// Each byte is seed plus i * 131 % 251, where the modulo binds before the addition, cast to char.
// For i = 2 that is 262 % 251 = 11, so the byte is seed + 11.
std::string Content(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(seed + i * 131 % 251);
  return bytes;
}

// Downloads from nginx's /auth/ through the download system, with the site manager as the
// credentials of every HTTP part.
class SiteAuthenticationNginxTest : public NginxDownloadSystemTest<DialogUi> {
protected:
  SiteAuthenticationNginxTest() {
    // RetryTimes is written as 0; the wrong-password test expects the download to end in
    // CouldntLogin after a single dialog.
    settings.WriteInteger("Options", "RetryTimes", 0);
    ui.sites = &sites;
    ui.answers = system.get();
  }
  void SetUp() override {
    try {
      nginx = std::make_unique<NginxPeer>();
    } catch (const std::exception &error) {
      // NginxPeer's constructor may throw. FAIL() turns that into a fatal failure of SetUp, after
      // which Google Test does not run the test body, so nginx is never used while null.
      FAIL() << error.what();
    }
  }
  // Writes the content where nginx serves it, then adds a download of /auth/<name>; the returned
  // reference points into what the system holds.
  TLocalDownloadinfo &Add(const std::string &name, const std::string &content) {
    WriteWholeFile(nginx->filesFolder() / name, content);
    return system->AddDownload(
        std::make_unique<TLocalDownloadinfo>(TUrl(nginx->url("/auth/" + name)), "", records));
  }
  std::string Saved(const std::string &name) { return ReadWholeFile(dir.file("save") + "/" + name); }

  std::unique_ptr<NginxPeer> nginx;
};

TEST_F(SiteAuthenticationNginxTest, OneAnswerRestartsBothWaitingPartsAndTheFilesAreExact) {
  const std::string first = Content(300000, 'a');
  const std::string second = Content(120000, 'q');
  TLocalDownloadinfo &a = Add("first.bin", first);
  TLocalDownloadinfo &b = Add("second.bin", second);
  // Waits until both downloads have raised a demand, so both are waiting when the single answer is
  // given.
  ASSERT_TRUE(RunUntil(loop, [&] { return ui.dialogs.size() == 2; }));
  EXPECT_EQ(ui.dialogs[0]->Realm(), "Files");
  EXPECT_EQ(ui.dialogs[0]->Host(), "127.0.0.1");

  // Only the first dialog is answered; the second download completing as well shows that one
  // answer reached every part waiting on the same site.
  ui.dialogs[0]->Ok(NginxPeer::kUser, NginxPeer::kPassword);
  ASSERT_TRUE(RunUntil(
      loop, [&] { return a.IsDone() && b.IsDone(); }, 20000))
      << a.Status << " " << b.Status;
  EXPECT_EQ(Saved("first.bin"), first);
  EXPECT_EQ(Saved("second.bin"), second);
  // The later parts of the split sent the credentials with their first request.
  EXPECT_EQ(ui.dialogs.size(), 2u);
  ui.dialogs[1]->Ok(NginxPeer::kUser, NginxPeer::kPassword); // only stores them again
}

TEST_F(SiteAuthenticationNginxTest, AWrongPasswordEndsInCouldntLogin) {
  TLocalDownloadinfo &a = Add("file.bin", Content(50000, 'z'));
  ASSERT_TRUE(RunUntil(loop, [&] { return ui.dialogs.size() == 1; }));
  ui.dialogs[0]->Ok(NginxPeer::kUser, "wrong");
  // The wrong password ends the download; a second dialog would show as a second entry in dialogs.
  ASSERT_TRUE(RunUntil(loop, [&] { return a.Status == words.CouldntLogin; })) << a.Status;
  EXPECT_EQ(ui.dialogs.size(), 1u);
  // Nothing is left in the save folder after the failed login.
  EXPECT_FALSE(std::filesystem::exists(dir.file("save") + "/file.bin"));
}

} // namespace
} // namespace velmora::testing
