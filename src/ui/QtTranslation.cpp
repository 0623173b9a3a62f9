#include "ui/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>

namespace velmora {

bool InstallQtTranslation(const TTranslator &translator, const QString &folder) {
  const TTranslation *translation = translator.Translation();
  if (translation == nullptr)
    return false;
  QString locale = QString::fromStdString(translation->Locale).trimmed();
  // A locale is letters, digits and "_" only: the name becomes part of a file name.
  static const QRegularExpression valid("^[A-Za-z]{2,3}(_[A-Za-z0-9]{2,8})?$");
  if (!valid.match(locale).hasMatch())
    return false;
  const QString where = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  // Owned by the application, which keeps it for the whole run.
  auto *qt = new QTranslator(QCoreApplication::instance());
  if (!qt->load("qtbase_" + locale, where)) {
    delete qt;
    return false;
  }
  QCoreApplication::installTranslator(qt);
  return true;
}

} // namespace velmora
