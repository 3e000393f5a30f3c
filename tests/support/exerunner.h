#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

namespace dc::test {

// Runs the real datacourier executable and collects what it printed.
struct ExeResult {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

QString datacourierPath();
ExeResult runDatacourier(const QStringList &args, const QByteArray &stdinData = {},
                         int timeoutMs = 60000,
                         const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

} // namespace dc::test
