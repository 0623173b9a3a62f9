#include "ui/AboutBox.h"

#include "integration/RunFile.h"
#include "ui/DialogSupport.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace velmora {

TForm_AboutBox::TForm_AboutBox(QWidget *owner, const TTranslate &translate)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("Form_AboutBox");
  setWindowTitle(Translated(translate, "About") + " Velmora");
  auto *grid = new QGridLayout(this);
  const auto image = [&](QStyle::StandardPixmap kind, int row) {
    auto *picture = new QLabel(this);
    picture->setPixmap(QApplication::style()->standardIcon(kind).pixmap(32, 32));
    picture->setFixedSize(32, 32);
    grid->addWidget(picture, row, 0, 2, 1, Qt::AlignTop);
  };
  image(QStyle::SP_ArrowDown, 0);
  image(QStyle::SP_DriveNetIcon, 2);
  const auto label = [&](const char *name, const QString &text, int row) {
    auto *widget = new QLabel(text, this);
    widget->setObjectName(name);
    grid->addWidget(widget, row, 1);
    return widget;
  };
  QLabel *product = label("ProductName", QStringLiteral("Velmora"), 0);
  QFont bold = product->font();
  bold.setBold(true);
  product->setFont(bold);
  label("Version", QStringLiteral("v.1.41"), 1);
  label("Copyright", QStringLiteral("Copyright \u00A9 2026 the Velmora developers"), 2);
  QLabel *site = label("URL", QString(), 3);
  site->setTextFormat(Qt::RichText);
  site->setText(
      QStringLiteral("<a href=\"%1\">%1</a>").arg(QString::fromStdString(std::string(kProductWebSite))));
  site->setCursor(Qt::PointingHandCursor);
  // The user's own browser opens the site, through the shell.
  site->setOpenExternalLinks(false);
  connect(site, &QLabel::linkActivated, this, [](const QString &url) { Callbrowser(url.toStdString()); });
  label("Comments", Translated(translate, "Thank you for using") + " Velmora!", 4);
  auto *ok = new QPushButton(Translated(translate, "&OK"), this);
  ok->setObjectName("Button_OK");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto *row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addStretch();
  grid->addLayout(row, 5, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  const QSize hint = sizeHint();
  setFixedSize(std::max(298, hint.width()), std::max(165, hint.height()));
}

} // namespace velmora
