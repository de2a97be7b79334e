#include "Sources/Windows/DictationKeyName.h"

#include <QRegularExpression>

namespace murmel {

QString dictationKeyDisplayName(const platform::DictationKey& key) {
  QString name = QString::fromStdString(key.name);
  // A name that is only "KEY_" ends up empty and is returned as it is.
  if (name.startsWith(QLatin1String("KEY_"))) name = name.mid(4);
  static const QRegularExpression functionKey(QStringLiteral("^F[0-9]+$"));
  if (name.isEmpty() || functionKey.match(name).hasMatch()) return name;
  // "KEY_PLAY_PAUSE" becomes "Play pause". "KEY_F9" matched the function-key pattern above and
  // stays "F9".
  return name.left(1) + name.mid(1).toLower().replace('_', ' ');
}

}  // namespace murmel
