#pragma once

#include "platform/result.h"

#include <QString>
#include <QStringView>

#include <chrono>

namespace dc::systemd {

// What the host tells a supervising systemd (sd_notify). A start outside
// systemd, or a build without libsystemd, has nobody to tell: every call
// then does nothing and succeeds. A failure is a message from the socket
// that systemd named; the caller logs it, the host runs on regardless.

// READY=1 with a STATUS= line: the port is bound and the event loop runs.
Status notifyReady(const QString &status);
// STOPPING=1: a stop has begun, so a slow shut-down is not taken for a hang.
Status notifyStopping(const QString &status = QString());
// STATUS= alone, the line `systemctl status` shows.
Status notifyStatus(const QString &status);
// WATCHDOG=1: the event loop is still turning.
Status notifyWatchdog();

// How often to ping the watchdog: half of WatchdogSec= (so one late ping
// is not yet a kill), or zero when systemd asked for no pings.
std::chrono::milliseconds watchdogPingInterval();

// True when standard error is the journal's stream for this process
// (JOURNAL_STREAM names the device and inode of that very descriptor), so
// its lines may start with a "<N>" priority that journald reads and strips.
// A redirect inside the service (2>file) keeps the variable but changes the
// descriptor, and the prefix then stays out of the file.
bool standardErrorIsJournal();

// The syslog levels of sd-daemon.h that screen lines are given.
enum class JournalPriority { Error = 3, Warning = 4, Info = 6 };

// The priority of a log line, read from its words because the lines carry
// no level of their own: a line that reports an error or a failure
// ("error", "fail", "cannot", "unable", the "Sub Main:" of a failed start)
// is an error; a line about something refused, lost, ignored or set aside
// is a warning; everything else is information.
JournalPriority journalPriority(QStringView line);

// The text with "<N>" in front of each of its lines: journald makes one
// entry per line, and each must carry the priority.
QString withJournalPriority(const QString &text, JournalPriority priority);

} // namespace dc::systemd
