#pragma once

#include <QString>

namespace dc {

// Status codes of FileOut rows.
namespace OutStatus {
inline const QString ReadyToSend = QStringLiteral("RTS");
inline const QString RegisteredAtReceiver = QStringLiteral("RGS");
inline const QString SentSuccessfully = QStringLiteral("SSS");
inline const QString SentWithError = QStringLiteral("SSE");
inline const QString FileNotFound = QStringLiteral("FNF");
// Refused by its receiver MaxRefusals times: set aside until `queue retry`.
inline const QString SetAside = QStringLiteral("RJT");
} // namespace OutStatus

// Status codes of FileIn rows. RTR and APS are set by other programs.
namespace InStatus {
inline const QString ReceivedSuccessfully = QStringLiteral("RDS");
inline const QString ReceivedWithError = QStringLiteral("RDE");
inline const QString ReadyToRemove = QStringLiteral("RTR");
inline const QString Applied = QStringLiteral("APS");
} // namespace InStatus

namespace DataType {
inline const QString Data = QStringLiteral("DATA");
inline const QString Folder = QStringLiteral("FOLDER");
inline const QString Command = QStringLiteral("COMMAND");
} // namespace DataType

namespace Direction {
inline const QString Out = QStringLiteral("OUT");
inline const QString In = QStringLiteral("IN");
} // namespace Direction

// A LocalPath of exactly this marks content stored in FileContent.
inline const QString kStoredContentMarker = QStringLiteral("DB");
inline const QString kCommandAction = QStringLiteral("RUN");

inline constexpr int kDefaultPriority = 100;
inline constexpr int kUrgentPriorityLimit = 5;
// A port lock row counts as live this long after its last sign of life.
inline constexpr int kPortLockLifetimeSeconds = 24000;

} // namespace dc
