/*
 * Helpers turn values into JSON for the --json listings and print it, either as one indented
 * document or as an array streamed row by row. JsonArrayWriter's constructor opens the bracket,
 * add appends one compact object per line, and finish closes it once; the destructor also calls
 * finish.
 */
#include "app/commands/jsonoutput.h"

#include <QJsonDocument>

namespace dc {

QCommandLineOption jsonOption()
{
    return QCommandLineOption(QStringLiteral("json"),
                              QStringLiteral("Print JSON instead of text (the fields are listed in docs/json.md)."));
}

QJsonValue jsonTime(const QDateTime &t)
{
    if (!t.isValid())
        return QJsonValue::Null;
    // A fixed offset always prints it, whatever zone the time came in.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

QJsonValue jsonText(const QString &text)
{
    // An empty string becomes null, so a consumer can tell an absent text only by null, never by
    // "".
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

void printJson(QTextStream &out, const QJsonObject &object)
{
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
    out.flush();
}

void printJson(QTextStream &out, const QJsonArray &array)
{
    out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    out.flush();
}

JsonArrayWriter::JsonArrayWriter(QTextStream &out) : m_out(out)
{
    m_out << "[";
}

JsonArrayWriter::~JsonArrayWriter()
{
    finish();
}

void JsonArrayWriter::add(const QJsonObject &object)
{
    // The first row gets no comma and every later row is prefixed by one, so the output stays a
    // valid array however many rows come.
    m_out << (m_first ? "\n  " : ",\n  ") << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    m_first = false;
}

void JsonArrayWriter::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // With no rows the output is "[]" on one line; otherwise the bracket closes on its own line.
    // m_finished turns a second call, such as the destructor after an explicit finish, into a
    // no-op.
    m_out << (m_first ? "]\n" : "\n]\n");
    m_out.flush();
}

} // namespace dc
