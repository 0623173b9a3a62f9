/*
 * Fills a combo box with the named colours, a hex entry for an unnamed current colour and a
 * "Custom..." entry, and rebuilds the whole list on each SetColor. User choices go through Chosen.
 * For the custom entry, Chosen opens the colour dialog, and it reports the final colour through
 * OnChange. filling_ blocks reactions while the list is being rebuilt.
 */
#include "ui/ColorPicker.h"

#include "management/ColorNames.h"
#include "ui/ThemeColors.h"

#include <QColorDialog>
#include <QPainter>
#include <QPixmap>

namespace velmora {

namespace {

constexpr int kSwatch = 14;
// Item data of -1 marks the "Custom..." entry; every other entry carries its colour value.
constexpr int kCustomEntry = -1; // item data of "Custom..."

// In the stored form red is the lowest byte, green the next and blue the third, so the stored
// value 0xFF is pure red.
QColor FromStored(TColor color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

TColor ToStored(const QColor &color) {
  return static_cast<TColor>(color.red()) | static_cast<TColor>(color.green()) << 8 |
         static_cast<TColor>(color.blue()) << 16;
}

} // namespace

TColorPicker::TColorPicker(const TTranslate &translate, QWidget *parent)
    : QComboBox(parent), translate_(translate) {
  setMaxVisibleItems(20);
  connect(this, &QComboBox::activated, this, [this](int index) { Chosen(index); });
  SetColor(0);
}

void TColorPicker::AddEntry(const QString &caption, TColor color) {
  QPixmap swatch(kSwatch, kSwatch);
  swatch.fill(ToQColor(color, palette()));
  // The painter is a temporary destroyed at the end of this statement, so painting ends before the
  // pixmap goes into the icon. The outline is drawn with the painter's default pen.
  QPainter(&swatch).drawRect(0, 0, kSwatch - 1, kSwatch - 1);
  addItem(QIcon(swatch), caption, QVariant::fromValue(static_cast<qlonglong>(color)));
}

void TColorPicker::SetColor(TColor color) {
  filling_ = true;
  color_ = color;
  clear();
  // Without a translator, the English captions are used as they are.
  const auto tr = [&](const char *english) {
    return QString::fromStdString(translate_ ? translate_(english) : std::string(english));
  };
  int selected = -1;
  for (const TNamedColor &named : kNamedColors) {
    // count() before adding is the index the entry will get. If several names share a value, the
    // last one is selected.
    if (named.Value == color)
      selected = count();
    AddEntry(tr(named.Name), named.Value);
  }
  if (selected < 0) {
    // A colour without a name is shown as its value, first, so it stays selectable.
    selected = 0;
    // The hex text is in the usual RGB order: the stored value 0xFF becomes "#FF0000".
    const QString hex = QString("#%1").arg(FromStored(color).rgb() & 0xFFFFFF, 6, 16, QChar('0')).toUpper();
    QPixmap swatch(kSwatch, kSwatch);
    swatch.fill(ToQColor(color, palette()));
    // The hex entry is inserted at index 0, ahead of the named colours. Its swatch has no outline,
    // unlike the ones AddEntry draws.
    insertItem(0, QIcon(swatch), hex, QVariant::fromValue(static_cast<qlonglong>(color)));
  }
  addItem(tr("Custom..."), QVariant::fromValue(static_cast<qlonglong>(kCustomEntry)));
  setCurrentIndex(selected);
  filling_ = false;
}

void TColorPicker::Chosen(int index) {
  if (filling_)
    return;
  const qlonglong value = itemData(index).toLongLong();
  // For the custom entry this value is -1 until a picked colour replaces it below.
  TColor chosen = static_cast<TColor>(value);
  if (value == kCustomEntry) {
    const QColor picked = QColorDialog::getColor(ToQColor(color_, palette()), this);
    if (!picked.isValid()) {
      // Rebuilding reselects the old colour, because the custom entry itself had become current.
      // OnChange is not called.
      SetColor(color_); // cancelled: the old colour stays selected
      return;
    }
    chosen = ToStored(picked);
  }
  // The list is rebuilt first, so it already shows the choice, as a named or hex entry, when
  // OnChange runs.
  SetColor(chosen);
  if (OnChange)
    OnChange(chosen);
}

} // namespace velmora
