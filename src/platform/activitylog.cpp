#include "platform/activitylog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <atomic>
#include <cstdio>

namespace dc {

namespace {
ActivityLog *g_log = nullptr;
constexpr int kPurgeAgeDays = 30;
} // namespace

ActivityLog::ActivityLog(QString tempPath, const Clock &clock, QObject *parent)
    : QObject(parent), m_tempPath(std::move(tempPath)), m_clock(clock)
{
}

QString ActivityLog::dailyFileName(const QDate &day) const
{
    return QDir(m_tempPath).filePath(QStringLiteral("tvnDC-LOG-%1.log")
                                         .arg(day.toString(QStringLiteral("yyyy-MM-dd"))));
}

void ActivityLog::WriteLog(const QString &text, bool quiet)
{
    QString fileName;
    WriteLogFile(text, fileName, false);
    if (!quiet)
        Q_EMIT screenLine(formatScreenTimestamp(m_clock.now()) + QLatin1Char('\t') + text);
}

void ActivityLog::WriteLogFile(const QString &text, QString &fileName, bool overwrite)
{
    const QDateTime now = m_clock.now();
    if (fileName.isEmpty())
        fileName = dailyFileName(now.date());
    appendLogLine(fileName, text, overwrite, now);
}

namespace {
std::atomic<bool> g_troubled{false};
std::atomic<qint64> g_lostLines{0};

void noteLogTrouble(const QString &fileName, bool written, const QString &reason)
{
    // A full disk or a folder that cannot be written must not stop the
    // host, and must not stay unseen: standard error (the journal under
    // systemd) hears of it once when it starts and once when it is over.
    if (!written) {
        g_lostLines.fetch_add(1);
        if (!g_troubled.exchange(true))
            std::fprintf(stderr, "datacourier: cannot write the log %s: %s; log lines are lost until it can be written again\n",
                         qPrintable(QDir::toNativeSeparators(fileName)), qPrintable(reason));
        return;
    }
    if (g_troubled.exchange(false))
        std::fprintf(stderr, "datacourier: the log %s can be written again; %lld lines were lost\n",
                     qPrintable(QDir::toNativeSeparators(fileName)), static_cast<long long>(g_lostLines.exchange(0)));
}

} // namespace

void appendLogLine(const QString &fileName, const QString &text, bool overwrite, const QDateTime &now)
{
    const QByteArray line =
        (formatGeneralDate(now) + QLatin1Char('\t') + text + QLatin1Char('\n')).toUtf8();

    // Unbuffered so the whole line leaves in one write(); with O_APPEND the
    // kernel keeps concurrent appends from splitting it.
    QFile file(fileName);
    bool open = file.open(QIODevice::Append | QIODevice::Unbuffered | QIODevice::ExistingOnly);
    // The log names hosts, addresses and items: the owner's only.
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    if (!open && overwrite) {
        open = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered, ownerOnly);
    } else if (!open) {
        // Another process may create the day's file at the same moment:
        // whoever loses the creation appends to the winner's file, and the
        // creator appends too, so neither line lands on the other.
        open = file.open(QIODevice::Append | QIODevice::NewOnly | QIODevice::Unbuffered, ownerOnly)
            || file.open(QIODevice::Append | QIODevice::Unbuffered | QIODevice::ExistingOnly);
    }
    const bool written = open && file.write(line) == line.size();
    const QString reason = written ? QString() : file.errorString();
    file.close();
    noteLogTrouble(fileName, written, reason);
}


void installActivityLog(ActivityLog *log)
{
    g_log = log;
}

ActivityLog *activityLog()
{
    return g_log;
}

void WriteLog(const QString &text, bool quiet)
{
    if (g_log)
        g_log->WriteLog(text, quiet);
}

QString formatGeneralDate(const QDateTime &when)
{
    const QLocale locale = QLocale::system();
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + when.time().toString(QStringLiteral("HH:mm:ss"));
}

QString formatScreenTimestamp(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

Status PurgeTempFolder(const QString &tempPath, const Clock &clock)
{
    const QDateTime cutoff(clock.now().date().addDays(-kPurgeAgeDays), QTime(0, 0));
    const QFileInfoList files =
        QDir(tempPath).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &info : files) {
        if (info.lastModified() >= cutoff)
            continue;
        QFile file(info.filePath());
        if (!info.isWritable())
            file.setPermissions(file.permissions() | QFileDevice::WriteOwner | QFileDevice::WriteUser);
        if (!file.remove())
            return Status::failure(QStringLiteral("PurgeTempFolder: cannot delete %1: %2")
                                       .arg(info.filePath(), file.errorString()));
    }
    return {};
}

QString oneLine(const QString &text)
{
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out.replace(QLatin1Char('\r'), QLatin1String("\\n"));
    return out;
}

} // namespace dc
