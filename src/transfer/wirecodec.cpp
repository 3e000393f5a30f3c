/*
 * Converts between the protocol's bytes and program values. An arrival is split at its first comma
 * into tag and body, the body is decoded from the wire code page, and an item announcement is read
 * as eleven semicolon-separated fields; sending runs the other way through toBody, encodeText and
 * buildMessage. Dates, path slashes and numbers from peers are normalised here too.
 */
#include "transfer/wirecodec.h"

#include "platform/ansicodec.h"
#include "platform/conversions.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dc::wire {

bool isKnownTag(const QByteArray &tag)
{
    // The list holds the comma-form tags and FastOffer; the frame tags from OpenStream to
    // EntryHashes are not in it, so this returns false for them.
    static const QByteArray tags[] = {Greeting,   Introduction, Admitted,      Refused,      WantToSend,
                                      ReadyToReceive, NotReady, OpenFile,      FileOpened,   FileOpenError,
                                      DataReceived, CloseFile,  FileReceived,  FileReceiveError, Command,
                                      CommandRan, CommandFailed, FastOffer};
    for (const QByteArray &t : tags)
        if (t == tag)
            return true;
    return false;
}

QString EvalData(const QString &text, int part, const QString &separator)
{
    const QString sep = separator.isEmpty() ? QStringLiteral(",") : separator;
    // Only the first separator splits: for "a,b,c" part 1 is "a" and part 2 is "b,c"; any part
    // other than 1 is treated as part 2.
    const qsizetype at = text.indexOf(sep);
    if (part == 1)
        return at < 0 ? text : text.left(at);
    return at < 0 ? QString() : text.mid(at + sep.size());
}

Message splitMessage(const QByteArray &arrival)
{
    // The body keeps any later commas: "TAG,a,b" gives tag "TAG" and body "a,b"; without a comma
    // the whole arrival is the tag and the body is empty.
    const qsizetype at = arrival.indexOf(',');
    if (at < 0)
        return {arrival, {}};
    return {arrival.left(at), arrival.mid(at + 1)};
}

QByteArray buildMessage(const QByteArray &tag, const QByteArray &body)
{
    if (tag.isEmpty())
        return body;
    return tag + ',' + body;
}

namespace {
bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar ch) { return ch.unicode() < 0x80; });
}
bool isAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
}
} // namespace

QByteArray encodeText(const QString &text, const QByteArray &codePage)
{
    // Tags, numbers and most paths are ASCII, which every code page of the
    // wire holds as it is: no converter needed.
    if (isAscii(text))
        return text.toLatin1();
    if (!isKnownCodePage(codePage.constData()))
        return text.toLatin1();
    // The whole text is tried first; only when that fails is each character encoded alone, so one
    // character the code page lacks costs a single '?' rather than the whole text.
    if (const auto whole = ansiEncode(text, codePage.constData()))
        return *whole;
    // Characters the code page cannot hold travel as '?', as they did.
    QByteArray out;
    out.reserve(text.size());
    for (const QChar ch : text)
        out += ansiEncode(QString(ch), codePage.constData()).value_or(QByteArray("?"));
    return out;
}

QString decodeText(const QByteArray &bytes, const QByteArray &codePage)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    return ansiDecode(bytes, codePage.constData());
}

QString formatDateTime(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

std::optional<QDateTime> parseDateTime(const QString &text)
{
    const QString t = text.trimmed();
    // Formats are tried in order and the first valid parse wins; the second accepts a one-digit
    // month, day and hour, and the last a date with no time.
    for (const char *format : {"yyyy/MM/dd HH:mm:ss", "yyyy/M/d H:mm:ss", "yyyy-MM-dd HH:mm:ss", "yyyy/MM/dd"}) {
        QDateTime dt = QDateTime::fromString(t, QLatin1String(format));
        if (dt.isValid())
            return dt;
    }
    return std::nullopt;
}

QString toWirePath(const QString &localPath)
{
    return QString(localPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString fromWirePath(const QString &wirePath)
{
    return QString(wirePath).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

std::optional<qint64> parseWholeNumber(const QString &field)
{
    const QString t = field.trimmed();
    bool ok = false;
    // Plain integers are taken as they are; otherwise C-locale decimal text such as "12.0" is
    // parsed, NaN and infinity are refused, and the value goes through roundHalfEven with the
    // qint64 limits.
    const qint64 n = t.toLongLong(&ok);
    if (ok)
        return n;
    const double d = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return roundHalfEven(d, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
}

QString ItemInfo::toBody() const
{
    // Only FileName and Desc have ';' replaced; the other text fields are joined as they are, so a
    // ';' in them would add fields.
    const QStringList fields{QString::number(SenderFileID),
                             QString::number(CollID),
                             QString::number(CollCount),
                             DataType,
                             Actions,
                             QString(FileName).replace(QLatin1Char(';'), QLatin1Char('|')),
                             QString::number(FileSize),
                             formatDateTime(SendTime),
                             LocalPath,
                             RemotePath,
                             QString(Desc).replace(QLatin1Char(';'), QStringLiteral(".,"))};
    return fields.join(QLatin1Char(';'));
}

Result<ItemInfo> ItemInfo::parse(const QString &body)
{
    using R = Result<ItemInfo>;
    const QStringList f = body.split(QLatin1Char(';'));
    // More than eleven fields are accepted and the extras ignored; fewer fail with code 9, while
    // unreadable numbers, dates or a negative size fail with code 13.
    if (f.size() < 11)
        return R::failure(QStringLiteral("Subscript out of range: the item has %1 fields, 11 are needed").arg(f.size()), 9);
    ItemInfo info;
    const auto id = parseWholeNumber(f[0]);
    const auto coll = parseWholeNumber(f[1]);
    const auto count = parseWholeNumber(f[2]);
    const auto size = parseWholeNumber(f[6]);
    const auto sent = parseDateTime(f[7]);
    if (!id || !coll || !count || !size)
        return R::failure(QStringLiteral("Type mismatch: a number field of the item is not a number"), 13);
    if (!sent)
        return R::failure(QStringLiteral("Type mismatch: '%1' is not a date and time").arg(f[7]), 13);
    // Negative IDs and counts are accepted; only the size must be zero or more.
    if (*size < 0)
        return R::failure(QStringLiteral("Type mismatch: the size %1 is negative").arg(*size), 13);
    info.SenderFileID = *id;
    info.CollID = *coll;
    info.CollCount = *count;
    info.DataType = f[3];
    info.Actions = f[4];
    info.FileName = f[5];
    info.FileSize = *size;
    info.SendTime = *sent;
    info.LocalPath = f[8];
    info.RemotePath = f[9];
    info.Desc = f[10];
    return info;
}

} // namespace dc::wire
