#pragma once

#include "app/commands/jsonoutput.h"

#include <QList>
#include <QStringList>
#include <QTextStream>

#include <optional>

namespace dc {

// Rows printed in columns under a header.
class TextTable {
public:
    explicit TextTable(QStringList header) : m_header(std::move(header)) {}
    void add(QStringList row) { m_rows.append(std::move(row)); }
    void print(QTextStream &out) const;
    bool isEmpty() const { return m_rows.isEmpty(); }

private:
    QStringList m_header;
    QList<QStringList> m_rows;
};

// A table printed while it is read, a page at a time under one header, so
// the first lines of a long list come at once. Columns widen as wider
// values come. At most `limit` rows (0: no limit); when the limit cuts the
// list short, finish() says so on the error stream. With `json` the rows
// go out as a JSON array of the objects given with them instead.
class PagedTable {
public:
    PagedTable(QTextStream &out, QTextStream &err, int limit, bool json = false)
        : m_out(out), m_err(err), m_limit(limit), m_json(json) {}
    void start(QStringList header);
    // How many rows to read next: a page, or one more than the limit
    // leaves, to learn whether the list goes on.
    int nextRead(int page) const;
    void add(QStringList row, QJsonObject object = {});
    // Prints the page's rows; `full` when the read returned all it asked
    // for (so more may follow).
    void endPage(bool full);
    bool wantsMore() const { return !m_done; }
    void finish(const QString &what);

private:
    void line(const QStringList &cells);

    QTextStream &m_out;
    QTextStream &m_err;
    int m_limit;
    bool m_json;
    std::optional<JsonArrayWriter> m_writer;
    QList<QJsonObject> m_objects;
    int m_printed = 0;
    bool m_cut = false;
    bool m_done = false;
    bool m_headerPending = false;
    QStringList m_header;
    QList<qsizetype> m_widths;
    QList<QStringList> m_page;
};

} // namespace dc
