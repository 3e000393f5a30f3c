#pragma once

#include <QString>
#include <QStringList>

namespace dc {

// Starts a program that lives on independently of this process. Returns
// false (and the reason) when it could not be started.
bool launchDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                    QString *error = nullptr);

} // namespace dc
