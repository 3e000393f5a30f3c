#pragma once

#include <QCommandLineOption>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QTextStream>

namespace dc {

// --json on the listing commands. The field names are part of the
// command's interface (docs/json.md lists them): scripts and monitoring
// read them, so a name, once printed, stays.
QCommandLineOption jsonOption();

// A time as ISO 8601 with its offset from UTC ("2026-12-13T15:58:50+03:30"),
// or null when there is none.
QJsonValue jsonTime(const QDateTime &t);

// A text that may be absent: null instead of "".
QJsonValue jsonText(const QString &text);

// One JSON document, indented, with a final line break.
void printJson(QTextStream &out, const QJsonObject &object);
void printJson(QTextStream &out, const QJsonArray &array);

// A JSON array written while its rows are read, one compact object per
// line, so a list of a million rows is never held whole.
class JsonArrayWriter {
public:
    explicit JsonArrayWriter(QTextStream &out);
    ~JsonArrayWriter();
    void add(const QJsonObject &object);
    void finish();

private:
    QTextStream &m_out;
    bool m_first = true;
    bool m_finished = false;
};

} // namespace dc
