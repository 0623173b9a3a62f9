#include "ui/ViewerForm.h"

#include "management/ViewerText.h"
#include "shell/ReportError.h"
#include "ui/DialogSupport.h"
#include "ui/WindowPlacement.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>
#include <memory>
#include <utility>

namespace velmora {

namespace {
constexpr const char *kFormName = "Form_Viewer";
constexpr const char *kWhere = "procedure TForm_Main.ViewFile(ldi : TLocalDownloadinfo)";
} // namespace

// What the reading thread hands over: the document, made there and moved to the window's thread.
// A document nobody took (the viewer closed first) is deleted on that thread.
struct TForm_Viewer::TLoaded {
  TLoaded() = default;
  TLoaded(const TLoaded &) = delete;
  TLoaded &operator=(const TLoaded &) = delete;
  ~TLoaded() {
    if (Document != nullptr)
      Document->deleteLater();
  }
  QTextDocument *Document = nullptr;
  bool Cut = false;
  std::string Error; // when there is no document
};

TForm_Viewer::TForm_Viewer(QWidget *owner, platform::EventLoop &loop, TSettingsStore &settings,
                           TTranslate translate)
    : QWidget(owner, Qt::Window), settings_(settings), translate_(std::move(translate)),
      editor_(new QPlainTextEdit(this)), reader_(loop) {
  setObjectName(kFormName);
  setAttribute(Qt::WA_DeleteOnClose);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  editor_->setObjectName("RichEdit_Viewer");
  editor_->setReadOnly(true);
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
  editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(12);
  editor_->setFont(font);
  layout->addWidget(editor_);
  resize(582, 382);
}

bool TForm_Viewer::Load(const std::string &path, const QColor &background) {
  if (const std::string problem = ViewerFileProblem(path); !problem.empty()) {
    ReportError(kWhere, problem);
    return false;
  }
  QPalette palette = editor_->palette();
  palette.setColor(QPalette::Base, background);
  editor_->setPalette(palette);
  setWindowTitle(QString::fromStdString(std::filesystem::path(path).filename().string()));
  editor_->setPlaceholderText(Translated(translate_, "Loading..."));
  loading_ = true;
  // Reading, decoding and splitting 4 MiB into lines takes seconds on a busy machine: the thread
  // does all of it, so the window's thread only swaps the finished document in.
  reader_.Run<std::shared_ptr<TLoaded>>(
      [path, font = editor_->font(), target = thread()](const std::atomic<bool> &stopping) {
        auto loaded = std::make_shared<TLoaded>();
        TViewerText text = LoadViewerText(path);
        // A viewer closed meanwhile (or the program ending) takes nothing: each step below takes
        // hundreds of milliseconds on 4 MiB.
        if (stopping)
          return loaded;
        if (!text.Loaded) {
          loaded->Error = std::move(text.Error);
          return loaded;
        }
        loaded->Cut = text.Cut;
        auto document = std::make_unique<QTextDocument>();
        document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
        document->setDefaultFont(font);
        // Plain text in every case: a rich text file shows its markup rather than running a
        // renderer over whatever a server sent.
        document->setPlainText(QString::fromUtf8(text.Text.data(), static_cast<qsizetype>(text.Text.size())));
        // Makes every line's (still empty) layout here: the editor walks them all when it takes
        // the document, and then finds them made.
        for (QTextBlock line = document->begin(); line.isValid() && !stopping; line = line.next())
          (void)line.layout();
        if (stopping)
          return loaded;
        document->moveToThread(target);
        loaded->Document = document.release();
        return loaded;
      },
      [this, path](const std::shared_ptr<TLoaded> &loaded) { Loaded(*loaded, path); });
  return true;
}

void TForm_Viewer::Loaded(TLoaded &loaded, const std::string &path) {
  GuardedVoid(kWhere, [&] {
    loading_ = false;
    editor_->setPlaceholderText(QString());
    if (loaded.Document == nullptr) {
      ReportError(kWhere, loaded.Error);
      close();
      return;
    }
    QTextDocument *document = std::exchange(loaded.Document, nullptr);
    document->setParent(editor_);
    editor_->setDocument(document);
    if (loaded.Cut)
      setWindowTitle(QString::fromStdString(std::filesystem::path(path).filename().string()) + " (" +
                     Translated(translate_, "only the first 4 MiB are shown") + ")");
  });
}

void TForm_Viewer::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (placed_)
    return;
  placed_ = true;
  RestorePosition(*this, settings_, kFormName);
}

void TForm_Viewer::closeEvent(QCloseEvent *event) {
  StorePosition(*this, settings_, kFormName);
  QWidget::closeEvent(event);
}

void TForm_Viewer::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

} // namespace velmora
