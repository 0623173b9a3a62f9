/*
 * Shared helpers for the dialogs: translating a shown text with an English fallback, shortening a
 * button caption to its width, building an OK/Cancel row wired to accept and reject, and keeping
 * windows on a present screen and in front. KeepOnScreen collects the screens through
 * AvailableScreens and lets MakeSureFormIsOnScreen pick the position. BringToFront asks for the
 * foreground twice, the second time from a timer.
 */
#include "ui/DialogSupport.h"

#include "ui/ForegroundWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace velmora {

QString Translated(const TTranslate &translate, std::string_view english) {
  // An empty translator leaves the English text as it is.
  return QString::fromStdString(translate ? translate(english) : std::string(english));
}

void FitButtonCaption(QAbstractButton &button, const QString &caption, int margin) {
  const QFontMetrics metrics(button.font());
  // Candidate texts are measured with the button's current font against its current width, so the
  // width and font must be final before the caption is fitted.
  button.setText(QString::fromStdString(
      MakeTextFit(caption.toStdString(), button.width() - margin, [&](const std::string &text) {
        return metrics.horizontalAdvance(QString::fromStdString(text));
      })));
}

TOkCancelRow MakeOkCancelRow(QDialog &dialog, const TTranslate &translate) {
  constexpr int kWidth = 75;
  constexpr int kMargin = 8;
  TOkCancelRow row{new QHBoxLayout, new QPushButton(&dialog), new QPushButton(&dialog)};
  row.Row->addStretch();
  row.Ok->setObjectName("SpeedButton_OK");
  row.Cancel->setObjectName("SpeedButton_Cancel");
  for (QPushButton *button : {row.Ok, row.Cancel}) {
    button->setFixedWidth(kWidth);
    row.Row->addWidget(button);
  }
  // The captions are fitted only after the fixed width is set, so with 75 and 8 each caption gets
  // 67 pixels.
  FitButtonCaption(*row.Ok, Translated(translate, "OK"), kMargin);
  FitButtonCaption(*row.Cancel, Translated(translate, "Cancel"), kMargin);
  QObject::connect(row.Ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(row.Cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  return row;
}

std::vector<TScreenArea> AvailableScreens() {
  std::vector<TScreenArea> screens;
  QScreen *primary = QGuiApplication::primaryScreen();
  if (primary != nullptr) {
    const QRect area = primary->availableGeometry();
    screens.push_back({area.x(), area.y(), area.width(), area.height()});
  }
  for (QScreen *screen : QGuiApplication::screens())
    if (screen != primary) {
      const QRect area = screen->availableGeometry();
      screens.push_back({area.x(), area.y(), area.width(), area.height()});
    }
  return screens;
}

void KeepOnScreen(QWidget &window) {
  const TWindowGeometry here{window.x(), window.y(), window.width(), window.height()};
  const TWindowGeometry onScreen = MakeSureFormIsOnScreen(here, AvailableScreens());
  // The window is moved only when the chosen position differs from where it already is.
  if (!(onScreen == here))
    window.move(onScreen.Left, onScreen.Top);
}

void BringToFront(QWidget &window) {
  ForceForegroundWindow(window, {});
  // The QPointer lets the delayed call see that the window was destroyed within the 200 ms.
  QTimer::singleShot(200, &window, [target = QPointer<QWidget>(&window)] {
    // Only when another program still has the focus: a window of ours opened meanwhile keeps it.
    if (target && target->isVisible() && QApplication::activeWindow() == nullptr)
      ForceForegroundWindow(*target, {});
  });
}

} // namespace velmora
