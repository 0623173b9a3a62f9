#pragma once

#include "integration/SystemTrayProgress.h"
#include "shell/Constants.h"
#include "store/Translator.h"

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace velmora {

// The gauge of a progress icon at width x height pixels, with a transparent outside.
QImage PaintTrayGauge(const TTrayIconState &state, int width, int height);

// The information window's picture: the double frame, and with info the file name, the bars, the rate
// and the time left.
void PaintTrayInfo(QPainter &painter, const QFont &font, const TTrayInfo *info, const TThemeColors &theme,
                   const TTranslator &translator);

// The information window of a progress icon: the file name, the two bars of the download list,
// the rate and the time left, redrawn every 100 ms. It closes on Escape, when the pointer moves more
// than 16 pixels away from where the icon was clicked (where the desktop tells the pointer's
// place), and when the download ends.
class TTrayInfoWindow : public QWidget {
public:
  // clickedAt: none where the pointer's place is unknown (a Wayland desktop).
  TTrayInfoWindow(TTrayIconListItem &item, const TTranslator &translator, TThemeColors theme,
                  std::optional<QPoint> clickedAt);

  // One refresh: closes the window, or repaints it. Returns whether it is still open.
  bool OnInfoFormTimer();
  // What the last refresh showed.
  const std::optional<TTrayInfo> &Shown() const { return info_; }

protected:
  void paintEvent(QPaintEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  TTrayIconListItem &item_;
  const TTranslator &translator_;
  TThemeColors theme_;
  std::optional<QPoint> clickedAt_;
  std::optional<TTrayInfo> info_;
  QTimer timer_;
};

// One progress icon on the desktop's tray with its menu and information window.
class TTrayProgressIcon : public QObject, public ITrayIcon {
public:
  TTrayProgressIcon(TTrayIconListItem &item, const TTranslator &translator, const TSettingsStore &settings);
  ~TTrayProgressIcon() override;

  void Show(const TTrayIconState &state) override;
  // A click: the information window opens, or closes when it is open.
  void ToggleInfoForm();
  TTrayInfoWindow *InfoForm() const { return info_; }
  QSystemTrayIcon &TrayIcon() { return icon_; }
  QMenu &Menu() { return menu_; }
  // Fills the menu afresh, as before each opening.
  void RebuildMenu();

private:
  TTrayIconListItem &item_;
  const TTranslator &translator_;
  const TSettingsStore &settings_;
  QMenu menu_;
  QSystemTrayIcon icon_;
  QPointer<TTrayInfoWindow> info_;
  TTrayIconState shown_;
};

// Makes the progress icons for the presenter.
class TTrayProgressIconFactory : public ITrayIconFactory {
public:
  TTrayProgressIconFactory(const TTranslator &translator, const TSettingsStore &settings)
      : translator_(translator), settings_(settings) {}
  std::unique_ptr<ITrayIcon> CreateTrayIcon(TTrayIconListItem &item) override {
    return std::make_unique<TTrayProgressIcon>(item, translator_, settings_);
  }

private:
  const TTranslator &translator_;
  const TSettingsStore &settings_;
};

} // namespace velmora
