#pragma once

#include "platform/clock.h"
#include "platform/result.h"

#include <QDateTime>
#include <QObject>
#include <QString>

namespace dc {

// The daily activity log in the temp folder. Every line is appended with
// its own open, single write and close, so a second process (the
// maintenance run) can write the same file without lines interleaving.
// Logging never fails towards the caller: a line that cannot be written is
// dropped.
class ActivityLog : public QObject {
    Q_OBJECT
public:
    explicit ActivityLog(QString tempPath, const Clock &clock = SystemClock::instance(),
                         QObject *parent = nullptr);

    // File line always; the screen line too unless quiet.
    void WriteLog(const QString &text, bool quiet = false);

    // Appends "<general date>\t<text>" to fileName, or to the day's log file
    // when fileName is empty (fileName then receives that name). A missing
    // file is created; an existing file that cannot be opened for appending
    // is replaced only when overwrite is true.
    void WriteLogFile(const QString &text, QString &fileName, bool overwrite);

    QString dailyFileName(const QDate &day) const;
    QString tempPath() const { return m_tempPath; }
    const Clock &clock() const { return m_clock; }

Q_SIGNALS:
    // "YYYY/MM/DD HH:NN:SS<TAB>text" for whoever shows the log: the window
    // or, headless, standard error.
    void screenLine(const QString &line);

private:
    QString m_tempPath;
    const Clock &m_clock;
};

// Appends "<general date>\t<text>" to the file as one write; creates it when
// missing, replacing an unwritable existing file only when overwrite is
// set. Never fails towards the caller.
void appendLogLine(const QString &fileName, const QString &text, bool overwrite, const QDateTime &now);

// The log every part of the program writes to. Start-up installs one; until
// then (and in code under test that installs none) lines go nowhere.
void installActivityLog(ActivityLog *log);
ActivityLog *activityLog();
void WriteLog(const QString &text, bool quiet = false);

// Date-time in the system's general format, as the file lines carry it.
QString formatGeneralDate(const QDateTime &when);
// Date-time of the screen line.
QString formatScreenTimestamp(const QDateTime &when);

// Deletes every file directly in tempPath whose modification time is before
// today 00:00 minus 30 days, read-only files included. Stops at the first
// file it cannot delete and reports it.
Status PurgeTempFolder(const QString &tempPath, const Clock &clock = SystemClock::instance());

// The text with its line breaks written as "\n", for texts that come from
// elsewhere (a database's error, a server's message) and go into a log
// entry that must stay one line.
QString oneLine(const QString &text);

} // namespace dc
