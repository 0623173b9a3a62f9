/*
 * Tests RestorePosition and StorePosition on a plain widget against a fresh in-memory settings
 * store for each case. Each case writes its stored fields under PositionSection("Form_Test") and
 * restores them onto a window placed at 10,20 with a size of 300x200. It then compares the
 * resulting geometry, stores the geometry back, and reads the keys again.
 */
#include "ui/WindowPlacement.h"
#include "platform/SettingsDatabase.h"
#include "store/Registry.h"
#include "store/WindowGeometry.h"
#include "ui/QtApp.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmora::testing {
namespace {

// Windows and dialogs share one way of keeping their place; what older versions stored still reads.
TEST(WindowPlacement, RestoresWhatWasStoredKeepsItOnScreenAndLeavesANewWindowAlone) {
  QtApp();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char *name;
    std::string stored; // "Left,Top,Width,Height", a key missing where a field is empty
    QRect expected;
  } cases[] = {
      {"never stored", "", QRect(10, 20, 300, 200)},
      {"stored", "40,50,320,240", QRect(40, 50, 320, 240)},
      {"dialog of an older version: Height and Width only", ",,320,240", QRect(10, 20, 320, 240)},
      {"on a screen that is gone", "-5000,-5000,320,240",
       QRect(screen.left() + 1, screen.top() + 1, 320, 240)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case keeps values written by one case from reaching the next.
    const auto database = platform::SettingsDatabase::OpenInMemory();
    TSettingsStore settings(*database);
    const std::string section = PositionSection("Form_Test");
    const char *keys[] = {"Left", "Top", "Width", "Height"};
    std::string rest = c.stored;
    // Each field is taken up to the next comma, and an empty field writes no key. For ",,320,240"
    // only Width and Height are written, so Left and Top keep 10 and 20. An empty string skips the
    // loop and writes nothing.
    for (int i = 0; i < 4 && !c.stored.empty(); ++i) {
      const std::string field = rest.substr(0, rest.find(','));
      // When no comma is left, rest becomes empty, and the fields after it are read as empty.
      rest = rest.find(',') == std::string::npos ? "" : rest.substr(rest.find(',') + 1);
      if (!field.empty())
        settings.WriteInteger(section, keys[i], std::stoi(field));
    }
    QWidget window;
    window.setGeometry(10, 20, 300, 200);
    // A stored place of -5000,-5000 is off every screen, so the window is expected one pixel
    // inside the available area's top-left corner, keeping the stored size.
    RestorePosition(window, settings, "Form_Test");
    EXPECT_EQ(window.geometry(), c.expected);
    // Stored back as it is, with the window's state.
    StorePosition(window, settings, "Form_Test");
    EXPECT_EQ(settings.ReadInteger(section, "Width", -1), c.expected.width());
    EXPECT_EQ(settings.ReadInteger(section, "Left", -1), c.expected.left());
    // The default is true, so the check passes only if the key was written as false.
    EXPECT_FALSE(settings.ReadBool(section, "Maximized", true));
    EXPECT_FALSE(settings.ReadBool(section, "Minimized", true));
  }
}

} // namespace
} // namespace velmora::testing
