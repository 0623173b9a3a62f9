#pragma once

#include "shell/Constants.h"

#include <QComboBox>
#include <functional>

namespace velmora {

// A colour list: the named and system colours with a swatch, the current colour when it has no
// name, and "Custom..." for any other through the colour dialog. Values keep the stored form.
class TColorPicker : public QComboBox {
public:
  TColorPicker(const TTranslate &translate, QWidget *parent);

  TColor Color() const { return color_; }
  void SetColor(TColor color);
  std::function<void(TColor)> OnChange; // a colour chosen by the user

private:
  void Chosen(int index);
  void AddEntry(const QString &caption, TColor color);

  TTranslate translate_;
  TColor color_ = 0;
  bool filling_ = false;
};

} // namespace velmora
