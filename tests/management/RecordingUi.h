#pragma once

#include "engine/Downloader.h"
#include "management/DownloadSystemUi.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

// The windows and boxes of the download system, recording what they were asked to show. Each
// window removes itself from the lists when the download system destroys it.
class RecordingUi : public IDownloadSystemUi {
public:
  struct FileInfoWindow : IFileInfoWindow {
    FileInfoWindow(RecordingUi &owner, TDownloader &d) : ui(owner), downloader(&d) {}
    ~FileInfoWindow() override { std::erase(ui.fileInfoWindows, this); }
    bool Visible() const override { return visible; }
    void ShowSize(const std::string &text) override { size = text; }
    void ShowError(const std::string &text, TColor) override {
      // An error replaces the size text and disables the start choice, so a test can see both in
      // the window.
      size = text;
      startEnabled = false;
    }
    RecordingUi &ui;
    TDownloader *downloader;
    bool visible = true;
    bool startEnabled = true;
    std::string size;
  };

  struct DownloadWindow : IDownloadWindow {
    DownloadWindow(RecordingUi &owner, TDownloader &d) : ui(owner), downloader(&d) {}
    ~DownloadWindow() override { std::erase(ui.downloadWindows, this); }
    bool Visible() const override { return visible; }
    void Show() override { visible = true; }
    void Hide() override { visible = false; }
    void Refresh() override { ++refreshes; }
    void SlotChanged(TPartDownloadSlot &) override {}
    void SlotDeleted(TPartDownloadSlot &) override {}
    void SetCaption(const std::string &text) override { caption = text; }
    void ShowStatus(const std::string &text, TColor) override { status = text; }
    // A test sets questionOpen to make the system believe a question is up in this window and keep
    // it alive.
    bool QuestionOpen() const override { return questionOpen; }
    RecordingUi &ui;
    TDownloader *downloader;
    bool visible = false;
    bool questionOpen = false;
    int refreshes = 0;
    std::string caption;
    std::string status;
  };

  struct CompleteWindow : ICompleteWindow {
    // The save path is copied when the window opens, so it still holds that value if the
    // downloader's record changes later.
    CompleteWindow(RecordingUi &owner, TDownloader &d)
        : ui(owner), downloader(&d), localFileName(d.Info.LocalFileName) {}
    ~CompleteWindow() override { std::erase(ui.completeWindows, this); }
    bool Visible() const override { return visible; }
    void Show() override { visible = true; }
    RecordingUi &ui;
    TDownloader *downloader;
    std::string localFileName;
    bool visible = false;
  };

  std::unique_ptr<IFileInfoWindow> CreateFileInfoWindow(TDownloader &downloader) override {
    // Returning no window stands for a front end that cannot ask. Nothing is logged and the list
    // stays empty.
    if (!offerSaveAs)
      return nullptr;
    auto window = std::make_unique<FileInfoWindow>(*this, downloader);
    fileInfoWindows.push_back(window.get());
    log.push_back("save-as " + downloader.Info.Url.FileName);
    return window;
  }
  std::unique_ptr<IDownloadWindow> CreateDownloadWindow(TDownloader &downloader) override {
    auto window = std::make_unique<DownloadWindow>(*this, downloader);
    downloadWindows.push_back(window.get());
    return window;
  }
  std::unique_ptr<ICompleteWindow> CreateCompleteWindow(TDownloader &downloader) override {
    auto window = std::make_unique<CompleteWindow>(*this, downloader);
    completeWindows.push_back(window.get());
    log.push_back("complete " + downloader.Info.LocalFileName);
    return window;
  }
  // Repeated updates overwrite the entry, so only the last status shown for each TempFileName
  // remains.
  void UpdateRow(TLocalDownloadinfo &record) override { rows[record.TempFileName] = record.Status; }
  void ShowAuthForm(TDownloader &downloader, TPartDownloadSlot &) override {
    log.push_back("auth " + downloader.Info.Url.FileName);
  }
  bool AskYesNo(const std::string &question) override {
    log.push_back("ask " + question);
    // The hook runs before the answer is returned, letting a test drive the event loop as if a
    // modal question were open.
    if (whileAsking) // what happens on the loop while a question is open
      whileAsking();
    return answer;
  }
  void ShowMessage(const std::string &text) override { log.push_back("message " + text); }
  void ExitProgram() override { log.push_back("exit"); }

  // Compares whole lines only; a prefix or substring of a logged line is not found.
  bool Logged(const std::string &line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

  std::vector<std::string> log;
  std::map<std::string, std::string> rows; // last status shown, by the record's TempFileName
  bool answer = true;
  std::function<void()> whileAsking;
  bool offerSaveAs = true; // false: like a terminal, which cannot ask
  std::vector<FileInfoWindow *> fileInfoWindows;
  std::vector<DownloadWindow *> downloadWindows;
  std::vector<CompleteWindow *> completeWindows;
};

} // namespace velmora::testing
