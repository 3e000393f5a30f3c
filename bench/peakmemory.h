#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The most memory a running process of this computer has held (VmHWM),
// in KiB; -1 when the system does not say.
inline qint64 peakKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}
