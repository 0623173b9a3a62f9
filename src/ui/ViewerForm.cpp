#include "ui/ViewerForm.h"

#include "management/ViewerText.h"
#include "shell/ReportError.h"
#include "ui/DialogSupport.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <filesystem>

namespace velmora {

namespace {
constexpr const char *kFormName = "Form_Viewer";
}

TForm_Viewer::TForm_Viewer(QWidget *owner, TSettingsStore &settings, TTranslate translate)
    : QWidget(owner, Qt::Window), settings_(settings), translate_(std::move(translate)),
      editor_(new QPlainTextEdit(this)) {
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
  const TViewerText loaded = LoadViewerText(path);
  if (!loaded.Loaded) {
    ReportError("procedure TForm_Main.ViewFile(ldi : TLocalDownloadinfo)", loaded.Error);
    return false;
  }
  // Plain text in every case: a rich text file shows its markup rather than running a renderer
  // over whatever a server sent.
  editor_->setPlainText(QString::fromUtf8(loaded.Text.data(), static_cast<qsizetype>(loaded.Text.size())));
  QPalette palette = editor_->palette();
  palette.setColor(QPalette::Base, background);
  editor_->setPalette(palette);
  QString caption = QString::fromStdString(std::filesystem::path(path).filename().string());
  if (loaded.Cut)
    caption += " (" + Translated(translate_, "only the first 4 MiB are shown") + ")";
  setWindowTitle(caption);
  return true;
}

void TForm_Viewer::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (placed_)
    return;
  placed_ = true;
  RestorePlace(settings_, kFormName, *this);
}

void TForm_Viewer::closeEvent(QCloseEvent *event) {
  StorePlace(settings_, kFormName, *this);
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
