#pragma once

#include "store/Translator.h"

#include <QString>

namespace velmora {

// Qt's own texts (standard buttons, the file and colour choosers) in the language of the loaded
// translation, from the "locale=" key of its header: the toolkit's qtbase_<locale>.qm of the
// folder given (the system's Qt translations when empty). Nothing changes when the translation
// names no locale or the system has no such file; returns whether one was installed.
bool InstallQtTranslation(const TTranslator &translator, const QString &folder = {});

} // namespace velmora
