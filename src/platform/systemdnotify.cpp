#include "platform/systemdnotify.h"

#include <QByteArray>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstring>

#ifdef DATACOURIER_HAS_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dc::systemd {

namespace {

Status send([[maybe_unused]] const QByteArray &state)
{
#ifdef DATACOURIER_HAS_SYSTEMD
    // The environment is kept: the same socket takes STOPPING=1 and the
    // watchdog pings later. Children that inherit it cannot speak for the
    // service, since the unit listens to the main process only.
    const int rc = sd_notify(0, state.constData());
    if (rc < 0)
        return Status::failure(QStringLiteral("systemd: cannot send %1: %2")
                                   .arg(QString::fromLatin1(state.left(state.indexOf('='))),
                                        QString::fromLocal8Bit(std::strerror(-rc))),
                               -rc);
#endif
    return {};
}

QByteArray statusLine(const QString &status)
{
    // One line: systemd takes a newline as the start of the next field.
    QString text = status;
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return "STATUS=" + text.toUtf8();
}

} // namespace

Status notifyReady(const QString &status)
{
    return send("READY=1\n" + statusLine(status));
}

Status notifyStopping(const QString &status)
{
    return send(status.isEmpty() ? QByteArray("STOPPING=1") : "STOPPING=1\n" + statusLine(status));
}

Status notifyStatus(const QString &status)
{
    return send(statusLine(status));
}

Status notifyWatchdog()
{
    return send("WATCHDOG=1");
}

std::chrono::milliseconds watchdogPingInterval()
{
#ifdef DATACOURIER_HAS_SYSTEMD
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        return std::chrono::milliseconds(std::max<uint64_t>(1, usec / 2000));
#endif
    return std::chrono::milliseconds(0);
}

bool standardErrorIsJournal()
{
#ifdef Q_OS_WIN
    return false;
#else
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    if (colon <= 0)
        return false;
    bool devOk = false;
    bool inoOk = false;
    const qulonglong dev = stream.left(colon).toULongLong(&devOk);
    const qulonglong ino = stream.mid(colon + 1).toULongLong(&inoOk);
    struct stat st {};
    if (!devOk || !inoOk || ::fstat(STDERR_FILENO, &st) != 0)
        return false;
    return qulonglong(st.st_dev) == dev && qulonglong(st.st_ino) == ino;
#endif
}

JournalPriority journalPriority(QStringView line)
{
    // Word stems, matched without regard to case. The error words come
    // first: "cannot be recorded; it is ignored" is still an error.
    static constexpr std::array<QStringView, 5> errorWords = {
        u"error", u"fail", u"cannot", u"unable", u"sub main:"};
    static constexpr std::array<QStringView, 6> warningWords = {
        u"refus", u"lost", u"ignored", u"set aside", u"warning", u"problem"};
    for (QStringView word : errorWords)
        if (line.contains(word, Qt::CaseInsensitive))
            return JournalPriority::Error;
    for (QStringView word : warningWords)
        if (line.contains(word, Qt::CaseInsensitive))
            return JournalPriority::Warning;
    return JournalPriority::Info;
}

QString withJournalPriority(const QString &text, JournalPriority priority)
{
    const QString prefix = QLatin1Char('<') + QString::number(int(priority)) + QLatin1Char('>');
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    for (QString &line : lines)
        line.prepend(prefix);
    return lines.join(QLatin1Char('\n'));
}

} // namespace dc::systemd
