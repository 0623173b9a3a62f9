/*
 * Tests the three forms of TMessageBox. Create builds a box without showing it; the first test
 * checks its title, the stay-on-top flag, the translated Yes and No buttons, and that a warning
 * has one button and plain text. AskYesNo shows the box and reports the answer later through a
 * callback, while AskYesNoNow blocks until the box is answered and returns the answer. The tests
 * find the shown box through OpenBox and answer it by clicking a button or closing the box.
 */
#include "ui/MessageBox.h"

#include "ui/QtApp.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace velmora {
namespace {

// Only "Yes" and "No" are translated and any other text comes back unchanged, so "Sure?" stays as
// it is and only the button labels differ.
const TTranslate kGerman = [](std::string_view text) {
  if (text == "Yes")
    return std::string("Ja");
  if (text == "No")
    return std::string("Nein");
  return std::string(text);
};

QMessageBox *OpenBox() {
  // Only a visible message box counts, so a box that is closed but not yet deleted is skipped. The
  // first match is returned, or null when there is none.
  for (QWidget *widget : QApplication::topLevelWidgets())
    if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
      return box;
  return nullptr;
}

TEST(MessageBoxTest, QuestionIsTitledOnTopAndTranslated) {
  testing::QtApp();
  std::unique_ptr<QMessageBox> box(
      TMessageBox::Create(nullptr, kGerman, "Sure?", TMessageBox::TKind::Question));
  EXPECT_EQ(box->windowTitle(), "Velmora");
  EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(box->button(QMessageBox::Yes)->text(), "Ja");
  EXPECT_EQ(box->button(QMessageBox::No)->text(), "Nein");
  EXPECT_EQ(box->button(QMessageBox::Ok), nullptr);
  std::unique_ptr<QMessageBox> warning(
      TMessageBox::Create(nullptr, kGerman, "<b>x</b>", TMessageBox::TKind::Warning));
  EXPECT_EQ(warning->buttons().size(), 1);
  // The warning's text is markup, and the plain-text format means it is shown as written rather
  // than rendered.
  EXPECT_EQ(warning->textFormat(), Qt::PlainText);
}

// The open form returns before the answer; the answer arrives once, Yes as true and a closed box as No.
TEST(MessageBoxTest, OpenFormAnswersLater) {
  testing::QtApp();
  for (const bool clickYes : {true, false}) {
    std::vector<bool> answers;
    TMessageBox::AskYesNo(nullptr, kGerman, "Sure?", [&](bool yes) { answers.push_back(yes); });
    EXPECT_TRUE(answers.empty());
    QPointer<QMessageBox> box = OpenBox();
    ASSERT_TRUE(box);
    if (clickYes)
      box->button(QMessageBox::Yes)->click();
    else
      box->close();
    // A deferred delete runs only when the event loop handles it, so it is sent here to let the
    // QPointer become null before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(answers, std::vector<bool>{clickYes});
    EXPECT_FALSE(box); // deleted once answered
  }
}

TEST(MessageBoxTest, NowFormReturnsTheAnswer) {
  testing::QtApp();
  // AskYesNoNow does not return until the box is answered, so the click is queued first; the timer
  // fires only once the blocking call runs events, when the box is already open.
  QTimer::singleShot(0, [] {
    if (QMessageBox *box = OpenBox())
      box->button(QMessageBox::No)->click();
  });
  EXPECT_FALSE(TMessageBox::AskYesNoNow(nullptr, kGerman, "Sure?"));
  QTimer::singleShot(0, [] {
    if (QMessageBox *box = OpenBox())
      box->button(QMessageBox::Yes)->click();
  });
  EXPECT_TRUE(TMessageBox::AskYesNoNow(nullptr, kGerman, "Sure?"));
}

} // namespace
} // namespace velmora
