#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace murmel {

// The numbers of a version text such as "1.4.2": the pieces between dots, each read as a signed
// decimal (an optional "+" or "-", then digits 0 to 9 only) that fits 64 bits. Empty pieces and
// pieces of any other form are left out, and the rest close up ("1.beta.3" gives 1 and 3).
std::vector<qint64> versionNumbers(const QString& version);

// Whether `latest` names a later version than `current`: the numbers are compared position by
// position, a missing number counting as 0.
bool isNewerVersion(const QString& latest, const QString& current);

}  // namespace murmel
