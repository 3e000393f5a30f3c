#pragma once

#include <QString>

#include <functional>

namespace dc {

// Keeps account of the locks another program holds on the host's database
// (the accounting program's write transaction on the SQLite file, a table
// lock on the PostgreSQL server) and says what to log about them.
//
// A statement that gives up waiting starts a *spell*: until the database is
// found free again, statements that meet the lock give up at once instead
// of waiting each in turn, because the host does all its work on one event
// loop and every wait would hold up greetings, timers and windows. The
// spell is told once when it starts and once when it ends, however many
// statements met the lock meanwhile. A statement that waited and then got
// the lock is told at most once a minute.
class LockWatch {
public:
    // `nowMs`: a monotonic clock in milliseconds (tests pass their own).
    explicit LockWatch(std::function<qint64()> nowMs = {});

    // A statement of `routine` waited `waitedMs` for `what` and went on.
    // Returns the line to log, or nothing.
    QString waited(const QString &routine, const QString &what, qint64 waitedMs);
    // A statement of `routine` gave up after waiting `waitedMs` for `what`.
    // Returns the line to log when it starts a spell, otherwise nothing.
    QString gaveUp(const QString &routine, const QString &what, qint64 waitedMs);
    // The lock was found free. Returns the spell's closing line, or nothing
    // when there was no spell.
    QString freed();

    bool inSpell() const { return m_spellStart >= 0; }
    // In a spell: whether it is time to look whether the lock is free
    // (kProbeEveryMs after the last look).
    bool probeDue() const;
    void probed();

    static constexpr qint64 kProbeEveryMs = 1000;
    static constexpr qint64 kWaitLineEveryMs = 60 * 1000;

private:
    qint64 now() const;

    std::function<qint64()> m_nowMs;
    qint64 m_spellStart = -1;
    qint64 m_lastProbe = -1;
    QString m_spellWhat;
    int m_gaveUp = 0;
    qint64 m_lastWaitLine = -1;
    int m_waitsUntold = 0;
};

} // namespace dc
