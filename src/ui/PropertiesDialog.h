#pragma once

#include "management/PropertiesPresenter.h"
#include "store/Registry.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

namespace velmora {

class TDownloadSystem;
class TLocalDownloadinfo;

// A download's address, save path, description, category, status, size and own speed limit; the
// save path, the description and the limit can be changed, and the address of a paused or failed
// download (checked first, while the dialog says so and stays responsive). Opened without waiting
// (open()), so the window that asks for it goes on; the fields follow the record every 50 ms while
// the dialog is shown.
class TForm_Properties : public QDialog {
public:
  TForm_Properties(TDownloadSystem &system, TSettingsStore &settings, const TConstants &words,
                   TTranslate translate, TThemeColors theme, QWidget *parent);

  void ShowFor(TLocalDownloadinfo &record);
  TPropertiesPresenter &Presenter() { return presenter_; }

protected:
  void accept() override;
  void done(int result) override;

private:
  QString Tr(const char *english) const;
  void ShowFields();
  void ChooseSaveTo();
  void AddressChecked(bool taken, const std::string &message);

  TSettingsStore &settings_;
  TTranslate translate_;
  TPropertiesPresenter presenter_;
  QLineEdit *url_ = nullptr, *saveTo_ = nullptr, *description_ = nullptr, *category_ = nullptr;
  QLabel *status_ = nullptr, *size_ = nullptr;
  QLabel *checking_ = nullptr; // "Checking the new address..." while it is asked
  QPushButton *change_ = nullptr, *ok_ = nullptr;
  QSpinBox *speedLimit_ = nullptr; // kB/s (1024 bytes), 0: none
  int shownLimit_ = 0;             // what it showed when opened: unchanged, the record keeps its own
  QTimer timer2_;
};

} // namespace velmora
