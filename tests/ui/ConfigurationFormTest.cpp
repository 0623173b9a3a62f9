/*
 * Tests the configuration dialog on an in-memory settings store. It covers the sections and
 * headlines, number fields that refuse letters, empty text and out-of-range numbers, the colour
 * pickers and theme against the reset button, the values OK writes, and whole German captions. A
 * last test checks that a translation's locale key picks Qt's own texts. The fixture opens the
 * form with fixed defaults and scripted questions that answer no and record every message, so
 * refusals are read from questions.messages instead of appearing in a dialog.
 */
#include "ui/ConfigurationForm.h"
#include "platform/SettingsDatabase.h"
#include "support/TempDir.h"
#include "ui/ColorPicker.h"
#include "ui/QtTranslation.h"

#include "ui/QtApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTranslator>
#include <QTreeWidget>
#include <QValidator>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace velmora {
namespace {

// Every yes/no question is answered no. Questions, errors and warnings are kept in order, so tests
// compare exact texts and can use messages.back() for the latest one.
class ScriptedQuestions : public IConfigurationQuestions {
public:
  bool AskYesNo(const std::string &question) override {
    asked.push_back(question);
    return false;
  }
  void ShowError(const std::string &text) override { messages.push_back(text); }
  void ShowWarning(const std::string &text) override { messages.push_back(text); }
  std::vector<std::string> asked, messages;
};

// Reports no busy downloads and moves nothing, returning an empty string.
class NoMove : public IPartialFolderMove {
public:
  bool DownloadsBusy() const override { return false; }
  std::string MovePartialDownloads(const std::string &, const std::string &) override { return {}; }
};

// The dialog on a store of its own, in English or with the shipped German.
class ConfigurationFormTest : public ::testing::Test {
protected:
  ConfigurationFormTest() { testing::QtApp(); }

  std::unique_ptr<TForm_Configuration> Open(const TTranslator *translator = nullptr) {
    // A null translator gives an empty TTranslate, which is the English text. The connection list
    // holds only "ppp0", which OK later stores as the modem entry.
    auto form = std::make_unique<TForm_Configuration>(
        TConfigurationContext{
            settings,
            translator != nullptr ? translator->AsFunction() : TTranslate{},
            std::string(VELMORA_SOURCE_DIR) + "/data/Translations",
            [](const std::string &) { return std::optional<std::string>(); },
            TConfigurationDefaults{"/home/u/Downloads", "/data/Partial Downloads", false, 40000},
            {"ppp0"},
            questions,
            move,
            "",
            "/usr/bin/velmora"},
        nullptr);
    // Shown and the event queue run once, so the widgets exist and are laid out before the tests
    // query them.
    form->show();
    QApplication::processEvents();
    return form;
  }

  // Each test gets a fresh in-memory database, so no test sees another's settings.
  std::unique_ptr<platform::SettingsDatabase> database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings{*database};
  ScriptedQuestions questions;
  NoMove move;
};

TEST_F(ConfigurationFormTest, ElevenSectionsEachWithItsPageAndHeadline) {
  auto form = Open();
  ASSERT_EQ(form->SectionsList()->topLevelItemCount(), 11);
  for (int section = 0; section < 11; ++section) {
    form->SelectSection(section);
    EXPECT_EQ(form->findChild<QStackedWidget *>()->currentIndex(), section);
    EXPECT_EQ(form->findChild<QLabel *>("Label_HeadLine")->text().toStdString(),
              kConfigurationSections[static_cast<std::size_t>(section)]);
  }
  // reject still stores the selected section, and a newly opened form starts on it.
  form->SelectSection(kSchedulerSection);
  form->reject();
  EXPECT_EQ(settings.ReadInteger("Options", "Options_SelectedItem", -1), kSchedulerSection);
  EXPECT_EQ(Open()->CurrentSection(), kSchedulerSection) << "the last section again";
}

TEST_F(ConfigurationFormTest, NumberFieldsTakeDigitsOnlyAndRefuseToBeLeftEmpty) {
  auto form = Open();
  form->SelectSection(kPerformanceSection);
  QLineEdit *retries = form->NumberField(TNumberField::nfRetryTimes);
  QString letters = "1a";
  // at is the cursor position after "1a". The validator refuses the letter outright, not as an
  // intermediate state.
  int at = 2;
  EXPECT_EQ(retries->validator()->validate(letters, at), QValidator::Invalid);
  // The form checks a field when focus leaves it, so focus in and out are sent by hand around the
  // edit. An empty field brings the error and restores the earlier 10.
  QFocusEvent in(QEvent::FocusIn);
  QApplication::sendEvent(retries, &in);
  retries->setText("");
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(retries, &out);
  EXPECT_EQ(questions.messages, std::vector<std::string>{"You have to enter a number."});
  EXPECT_EQ(retries->text(), "10") << "the value before";

  QApplication::sendEvent(retries, &in);
  retries->setText("20000");
  // setText does not emit textEdited, so the signal is sent by hand, as a user's typing would send
  // it.
  emit retries->textEdited("20000");
  QApplication::sendEvent(retries, &out);
  // 20000 is above the 10000 limit. OK refuses it too: the dialog stays open and no RetryTimes is
  // written.
  EXPECT_EQ(questions.messages.back(), "Please enter a number from 0 to 10000.");
  form->PressOk();
  EXPECT_TRUE(form->isVisible()) << "OK refuses the number too";
  EXPECT_FALSE(database->read("Options", "RetryTimes"));
}

TEST_F(ConfigurationFormTest, PickersAndThemeDriveReset) {
  settings.WriteInteger("Options", "ColorTheme", 1);
  auto form = Open();
  // With ColorTheme 1 stored and no colour changed, reset starts disabled.
  EXPECT_FALSE(form->ResetButton()->isEnabled()) << "Velm at its defaults";
  form->Picker(0)->SetColor(0x0000FF);
  // Both calls are made, setting the colour and announcing the change, as a pick by the user does
  // both.
  form->Picker(0)->OnChange(0x0000FF);
  EXPECT_TRUE(form->ResetButton()->isEnabled());
  form->ResetButton()->click();
  EXPECT_FALSE(form->ResetButton()->isEnabled());
  EXPECT_EQ(form->Picker(0)->Color(), kVelmTheme.Background);
  EXPECT_EQ(form->Picker(2)->currentText(), "Gray Text") << "a system colour by name";
  form->Picker(4)->SetColor(0x123456);
  // The shown value puts the low byte first: 0x123456 reads #563412.
  EXPECT_EQ(form->Picker(4)->currentText(), "#563412") << "a colour without a name shows its value";
  form->ThemeList()->setCurrentIndex(2);
  // setCurrentIndex does not emit activated, so the signal is sent by hand, as a user's choice
  // would send it.
  emit form->ThemeList()->activated(2);
  EXPECT_FALSE(form->ResetButton()->isEnabled());
}

TEST_F(ConfigurationFormTest, OkWritesWhatTheControlsShow) {
  auto form = Open();
  form->SelectSection(kPerformanceSection);
  // Every number but the hidden connection speed has its field in its section.
  for (std::size_t i = 0; i < kNumberFieldCount; ++i) {
    const auto which = static_cast<TNumberField>(i);
    if (which == TNumberField::nfConnectionSpeed)
      continue;
    ASSERT_NE(form->NumberField(which), nullptr) << i;
    EXPECT_TRUE(form->Page(SectionOf(which))->isAncestorOf(form->NumberField(which))) << i;
  }
  // These edited values are read back after OK: "90" becomes 90000 and "64" becomes 65536.
  const std::pair<TNumberField, const char *> edits[] = {{TNumberField::nfTimeOut, "90"},
                                                         {TNumberField::nfSpeedLimit, "64"}};
  for (const auto &[which, text] : edits) {
    QLineEdit *field = form->NumberField(which);
    field->setText(text);
    emit field->textEdited(text);
  }
  // The SOCKS5 proxy: read-only until its switch is on, the password hidden, a port out of range
  // refused by OK, which shows the field in its section.
  const auto &socks = form->SocksProxyFields();
  // The indexes 0 to 3 are address, port, user and password, as the edits below show.
  EXPECT_TRUE(socks[0]->isReadOnly() && socks[1]->isReadOnly() && !form->SocksRemoteDns()->isEnabled());
  EXPECT_EQ(socks[1]->text(), "1080");
  EXPECT_EQ(socks[3]->echoMode(), QLineEdit::Password);
  QCheckBox *useSocks = nullptr;
  for (QCheckBox *box : form->Page(kProxySection)->findChildren<QCheckBox *>())
    if (box->text() == "Use SOCKS5 proxy")
      useSocks = box;
  ASSERT_NE(useSocks, nullptr);
  useSocks->click();
  EXPECT_FALSE(socks[0]->isReadOnly() || socks[3]->isReadOnly());
  EXPECT_TRUE(form->SocksRemoteDns()->isEnabled());
  // Clicked once, which turns remote DNS off; it reads back false at the end, against a default of
  // true.
  form->SocksRemoteDns()->click();
  for (const auto &[field, text] : std::initializer_list<std::pair<QLineEdit *, const char *>>{
           {socks[0], "socks.lan"}, {socks[1], "70000"}, {socks[2], "me"}, {socks[3], "pw"}}) {
    field->setText(text);
    emit field->textEdited(text);
  }
  // Port 70000 exceeds 65535, so OK stops, shows the error and switches to the proxy section. No
  // proxy value is written.
  form->PressOk();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(questions.messages.back(), "Please enter a number from 1 to 65535.");
  EXPECT_EQ(form->CurrentSection(), kProxySection);
  EXPECT_FALSE(database->read("Options", "SOCKSProxyAddress"));
  socks[1]->setText("1081");
  emit socks[1]->textEdited("1081");

  auto *caFile = form->findChild<QLineEdit *>("Edit_CaCertificateFile");
  ASSERT_NE(caFile, nullptr);
  caFile->setText("/etc/ssl/lan.pem");
  emit caFile->textEdited(caFile->text());
  // The button's click takes the same path as PressOk; with all values valid, the dialog closes
  // and writes.
  form->OkButton()->click();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(settings.ReadInteger("Options", "TimeOutTime", 0), 90000);
  EXPECT_EQ(settings.ReadInteger("Options", "SpeedLimit", 0), 64 * 1024) << "kilobytes per second";
  EXPECT_EQ(settings.ReadString("Options", "HTTPSCACertificateFile", ""), "/etc/ssl/lan.pem");
  // The proxy section was current when OK was pressed, so its name is stored.
  EXPECT_EQ(settings.ReadString("Options", "Configuration_ActivePage", ""), "Proxy/Firewall");
  EXPECT_TRUE(settings.ReadBool("Options", "UseSOCKSProxy", false));
  EXPECT_FALSE(settings.ReadBool("Options", "SOCKSProxyRemoteDNS", true));
  for (const auto &[key, value] :
       std::initializer_list<std::pair<const char *, const char *>>{{"SOCKSProxyAddress", "socks.lan"},
                                                                    {"SOCKSProxyPort", "1081"},
                                                                    {"SOCKSProxyUser", "me"},
                                                                    {"SOCKSProxyPass", "pw"}})
    EXPECT_EQ(settings.ReadString("Options", key, ""), value) << key;
  EXPECT_EQ(settings.ReadString("Options", "ModemConnectionEntry", ""), "ppp0") << "the first entry";
}

// Every caption in German; none cut short with "..." (only the choosers' "..." buttons are meant).
TEST_F(ConfigurationFormTest, GermanCaptionsAreWholeAndScreenshotsCanBeTaken) {
  TTranslator translator(std::string(VELMORA_SOURCE_DIR) + "/data/Translations");
  ASSERT_TRUE(translator.LoadTranslation("de.vmt"));
  // Turned on so the scheduler's page shows all its controls in the captions check and
  // screenshots.
  settings.WriteBool("Options", "UseSchedule", true); // the scheduler's page with all it holds
  const TTranslator *german = &translator;
  // English first, with a null translator, then German, on one settings store.
  for (const TTranslator *language : {static_cast<const TTranslator *>(nullptr), german}) {
    auto form = Open(language);
    form->resize(640, 480);
    const char *folder = std::getenv("VELMORA_SCREENSHOT_DIR");
    for (int section = 0; section < 11; ++section) {
      form->SelectSection(section);
      QApplication::processEvents();
      for (QAbstractButton *button : form->findChildren<QAbstractButton *>())
        EXPECT_TRUE(button->text() == "..." || !button->text().endsWith("...") ||
                    button->text() == QString::fromStdString(translator.Translate("Custom...")))
            << button->text().toStdString();
      if (folder != nullptr)
        form->grab().save(QString("%1/options-%2-%3.png").arg(folder, language ? "de" : "en").arg(section));
    }
    if (language != nullptr) {
      EXPECT_EQ(form->windowTitle(), "Einstellungen");
      EXPECT_EQ(form->SectionsList()->topLevelItem(kSchedulerSection)->text(0), "Zeitplaner");
    }
  }
}

TEST(QtTranslationTest, TheLocaleKeyChoosesQtsOwnTexts) {
  testing::QtApp();
  testing::TempDir folder;
  testing::WriteWholeFile(folder.path() / "de.vmt", "language=Deutsch\nlocale=de\n# FILE INFO END\n");
  // A locale that climbs out of the translations folder must be refused, not loaded.
  testing::WriteWholeFile(folder.path() / "xx.vmt", "language=X\nlocale=../../etc/passwd\n# FILE INFO END\n");
  TTranslator translator(folder.path().string());
  EXPECT_FALSE(InstallQtTranslation(translator)) << "nothing loaded";
  ASSERT_TRUE(translator.LoadTranslation("xx.vmt"));
  EXPECT_FALSE(InstallQtTranslation(translator)) << "a locale that is no locale";
  ASSERT_TRUE(translator.LoadTranslation("de.vmt"));
  // Debian's qt6-translations-l10n; a test machine without it fails here rather than pass blind.
  ASSERT_TRUE(InstallQtTranslation(translator));
  EXPECT_EQ(QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text().toStdString(),
            "Abbrechen");
  // The other tests of this binary see Qt in English again.
  for (QTranslator *installed : QCoreApplication::instance()->findChildren<QTranslator *>()) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
}

} // namespace
} // namespace velmora
